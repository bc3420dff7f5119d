// SPDX-License-Identifier: MIT
// video/glyphs.h - what the terminal is sent for each code page 437 byte in
// the locale and on the terminal at hand.
//
// In a UTF-8 locale every byte is its Unicode glyph.  In any other, a glyph
// the locale's character set holds (one cell wide) is sent as it is; the
// full block is a reverse-video blank where the terminal has reverse video;
// the box pieces and blocks it lacks otherwise are drawn with the terminal's
// alternate character set where its acsc string has them (double lines as
// single ones); the rest is the ASCII look-alike.
#ifndef TRELVO_PLATFORM_VIDEO_GLYPHS_H
#define TRELVO_PLATFORM_VIDEO_GLYPHS_H

#include <cstdint>

namespace plat {

struct Glyph {
    wchar_t ch;         // the character, or the acsc letter when altCharset
    bool altCharset;    // sent in the alternate character set
    bool reverseBlank;  // a blank with reverse video toggled: a solid cell
};

// Whether the locale's character set can show a code point in one cell.
using Encodable = bool (*)(wchar_t ch);

// Fills glyphs[256].  acsc is the terminal's acsc string (nullptr when it
// has none or cannot switch to its alternate set), reverse whether it has
// reverse video.  Example: with utf8 false, acsc "lqkx", reverse video and
// nothing encodable, 0xDA gives 'l' in the alternate set, 0xC9 (a double
// corner) 'l' too, 0xDB a reverse blank, 0xC3 (a tee, not in acsc) '+'.
void BuildGlyphs(Glyph glyphs[256], bool utf8, const char* acsc, bool reverse, Encodable encodable);

// The host's locale (LC_CTYPE as set): the code point has a multibyte form
// and is one cell wide.
bool LocaleEncodes(wchar_t ch);

}  // namespace plat

#endif  // TRELVO_PLATFORM_VIDEO_GLYPHS_H
