// SPDX-License-Identifier: MIT
// bars.cpp - the gauge bars read from the driver's screen.
#include "bars.h"

namespace e2e {

int BarCells(const Terminal& t, int row, BarReading how) {
    int n = 0;
    for (int col = kBarColumn; col <= how.lastCol; ++col) {
        const char32_t c = t.At(row, col).ch;
        if (c != U'\u2588' && !(how.hashToo && c == U'#')) break;
        ++n;
    }
    return n;
}

}  // namespace e2e
