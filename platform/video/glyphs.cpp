// SPDX-License-Identifier: MIT
// glyphs.cpp - the glyph of each code page 437 byte for the locale and the
// terminal: Unicode, the locale's own character, the terminal's alternate
// character set, a reverse-video blank, or the ASCII look-alike.
#include "video/glyphs.h"

#include "cp437.h"

#include <climits>
#include <cstring>
#include <cwchar>

#include <wchar.h>

namespace plat {

namespace {

// The alternate character set's letter for each byte from 0xB0 to 0xDF (the
// shades, box pieces and blocks), by the letters terminfo's acsc uses: l
// upper left, k upper right, m lower left, j lower right, q horizontal, x
// vertical, t tee pointing right, u left, w down, v up, n cross, a checker
// board, 0 block; a blank where there is none (the half blocks).  Double
// and mixed lines take the single piece of the same shape.
// Laid out by hand as a table.
// clang-format off
const char kAcsRows[3][17] = {
    "aaaxuuukkuxkjjjk",  // 0xB0: shades, verticals, right tees, corners
    "mvwtqnttmlvwtqnv",  // 0xC0
    "vwwmmllnnjl0    ",  // 0xD0: the full block, then the half blocks
};
// clang-format on

char AcsLetter(uint8_t b) {
    if (b < 0xB0 || b > 0xDF) return 0;
    const char c = kAcsRows[(b - 0xB0) >> 4][b & 15];
    return c == ' ' ? 0 : c;
}

// The letters an acsc string maps: the first of each pair.
bool AcscHas(const char* acsc, char letter) {
    if (acsc == nullptr) return false;
    const size_t n = std::strlen(acsc);
    for (size_t i = 0; i + 1 < n; i += 2)
        if (acsc[i] == letter) return true;
    return false;
}

}  // namespace

void BuildGlyphs(Glyph glyphs[256], bool utf8, const char* acsc, bool reverse, Encodable encodable) {
    for (int b = 0; b < 256; ++b) {
        const wchar_t uni = static_cast<wchar_t>(kCp437Unicode[b]);
        Glyph& g = glyphs[b];
        g = Glyph{uni, false, false};
        if (utf8 || (b >= 0x20 && b < 0x7F)) continue;
        if (encodable != nullptr && encodable(uni)) continue;
        // The full block is a reverse-video blank wherever the terminal has
        // reverse video: the block a description names may not be one the
        // terminal outside it can draw (a multiplexer passes the letter on).
        const char letter = AcsLetter(static_cast<uint8_t>(b));
        if (b == 0xDB && reverse) {
            g = Glyph{L' ', false, true};
        } else if (letter != 0 && AcscHas(acsc, letter)) {
            g = Glyph{static_cast<wchar_t>(letter), true, false};
        } else {
            g = Glyph{static_cast<wchar_t>(static_cast<unsigned char>(Cp437Ascii(static_cast<uint8_t>(b)))),
                      false, false};
        }
    }
}

bool LocaleEncodes(wchar_t ch) {
    char buf[MB_LEN_MAX];
    std::mbstate_t st;
    std::memset(&st, 0, sizeof st);
    if (std::wcrtomb(buf, ch, &st) == static_cast<size_t>(-1)) return false;
    return wcwidth(ch) == 1;
}

}  // namespace plat
