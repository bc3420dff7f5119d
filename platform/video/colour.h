// SPDX-License-Identifier: MIT
// colour.h - from a PC attribute byte to what the terminal can show.
//
// Attribute byte: bits 0-3 the foreground (PC order: 0 black, 1 blue,
// 2 green, 3 cyan, 4 red, 5 magenta, 6 brown, 7 white; 8-15 bright), bits
// 4-6 the background, bit 7 blink or bright background.
#ifndef TRELVO_PLATFORM_VIDEO_COLOUR_H
#define TRELVO_PLATFORM_VIDEO_COLOUR_H

namespace plat {

enum : unsigned {
    kTermBold = 1,
    kTermReverse = 2,
    kTermBlink = 4,
};

// Terminal colours (ANSI order, 0-15; -1 when the terminal has none) and
// kTerm* attributes.
struct TermColour {
    short fg;
    short bg;
    unsigned attrs;
};

// Maps an attribute byte for a terminal of `colours` colours (16 or more,
// 8, or fewer meaning none).  Example: 0x1F (white+ on blue) gives fg 15,
// bg 4 on 16 colours; fg 7 bold, bg 4 on 8; bold alone on none.
TermColour ColourForAttr(unsigned char attr, int colours);

// Whether the user asked for no colours: NO_COLOR set and not empty, and
// TAVCOLOR, the user's own colours, not set at all.  Each argument is the
// variable's value, nullptr when it is not set.  Example: ("1", nullptr)
// gives true; ("1", "") and ("", nullptr) give false.
bool ColourRefused(const char* noColor, const char* tavColor);

}  // namespace plat

#endif  // TRELVO_PLATFORM_VIDEO_COLOUR_H
