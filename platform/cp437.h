// SPDX-License-Identifier: MIT
// cp437.h - code page 437 and what the terminal can show of it, shared by
// the screen and the keyboard.
//
// The screen cells hold code page 437 bytes.  The terminal writer shows each
// byte as its Unicode glyph in a UTF-8 locale and as an ASCII look-alike in
// any other; the keyboard maps typed Unicode characters back to a byte.
#ifndef TRELVO_PLATFORM_CP437_H
#define TRELVO_PLATFORM_CP437_H

#include <cstdint>

namespace plat {

// The Unicode glyph of each byte: 0x01-0x1F and 0x7F as the PC shows them
// (U+263A ... U+25BC, U+2302), 0x00 as a blank.  Example: 0xDA -> U+250C.
extern const uint16_t kCp437Unicode[256];

// A printable ASCII character for each byte: box pieces as + - | =, blocks
// and shades as #, accented letters as their base letter, the rest as '?'.
// Example: 0xDA -> '+', 0xC4 -> '-', 0xDB -> '#', 0x82 (e acute) -> 'e'.
char Cp437Ascii(uint8_t byte);

// The byte whose glyph is the code point, or -1 when code page 437 has none.
// Printable ASCII maps to itself; control characters and the PC's glyphs
// for them (U+263A ...) have no byte here.
int Cp437FromUnicode(uint32_t codePoint);

}  // namespace plat

#endif  // TRELVO_PLATFORM_CP437_H
