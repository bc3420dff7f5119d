// SPDX-License-Identifier: MIT
// capabilities.cpp - what the open terminal can show, decided once while it
// is opened: how many colours (none where NO_COLOR asks for none), whether
// the cursor can be hidden, and what each code page 437 byte is sent as for
// the locale, the terminal's description and the width it draws the line
// pieces in.
#include "video/colour.h"
#include "video/glyphs.h"
#include "video/tty.h"

#include <cstdlib>

namespace plat {
namespace video {

void DecideCapabilities(Term& t, WideLines wide) {
    // NO_COLOR: drawn as on a terminal without colours, no colour sent.
    if (!ColourRefused(std::getenv("NO_COLOR"), std::getenv("TAVCOLOR")) && has_colors() &&
        start_color() == OK) {
        t.colours = COLORS >= 16 ? 16 : COLORS >= 8 ? 8 : 0;
        // Every cell has a pair of its own colours; the terminal's own ones
        // between updates make ncurses's reset after each a short one.
        assume_default_colors(-1, -1);
    }

    t.cursorHideable = Cap("civis") != nullptr;
    // The alternate character set where the terminal can switch to it;
    // ncurses sends enacs once at the start.
    if (wide != WideLines::None) {
        const bool acs = wide == WideLines::Unicode && Cap("smacs") != nullptr;
        BuildGlyphs(t.glyphs, false, acs ? Cap("acsc") : nullptr, Cap("rev") != nullptr,
                    [](wchar_t ch) { return ch < 0x80; });
    } else {
        BuildGlyphs(t.glyphs, t.utf8, Cap("smacs") != nullptr ? Cap("acsc") : nullptr, Cap("rev") != nullptr,
                    LocaleEncodes);
    }
}

}  // namespace video
}  // namespace plat
