// SPDX-License-Identifier: MIT
// colour.cpp - the colour downgrade: one attribute byte in, the terminal's
// colours and attributes out, for 16, 8 or no colours; and whether the user
// asked for none.
#include "video/colour.h"

namespace plat {

// PC colour order to ANSI order: blue and red trade places (bits 0 and 2).
static short AnsiColour(unsigned pc) {
    return static_cast<short>((pc & 2) | ((pc & 1) << 2) | ((pc & 4) >> 2));
}

// The terminal's rendering of an attribute byte.
TermColour ColourForAttr(unsigned char attr, int colours) {
    const unsigned fg = attr & 0x0F;
    const unsigned bg = (attr >> 4) & 0x07;
    const bool bright = (fg & 8) != 0;
    const bool bit7 = (attr & 0x80) != 0;
    TermColour out = {-1, -1, 0};
    if (colours >= 16) {
        out.fg = static_cast<short>(AnsiColour(fg & 7) + (bright ? 8 : 0));
        out.bg = static_cast<short>(AnsiColour(bg) + (bit7 ? 8 : 0));
    } else if (colours >= 8) {
        out.fg = AnsiColour(fg & 7);
        out.bg = AnsiColour(bg);
        if (bright) out.attrs |= kTermBold;
        if (bit7) out.attrs |= kTermBlink;
    } else {
        // Without colours the normal text (on black or blue) stays plain and
        // everything on another background, the pop-ups and highlights,
        // turns reverse, so the two stay apart.
        if (bright) out.attrs |= kTermBold;
        if (bg != 0 && bg != 1) out.attrs |= kTermReverse;
        if (bit7) out.attrs |= kTermBlink;
    }
    return out;
}

// NO_COLOR asks every program for no colours; TAVCOLOR names this one's.
bool ColourRefused(const char* noColor, const char* tavColor) {
    return noColor != nullptr && noColor[0] != '\0' && tavColor == nullptr;
}

}  // namespace plat
