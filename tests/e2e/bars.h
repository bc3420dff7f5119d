// SPDX-License-Identifier: MIT
// bars.h - the gauge bars as the end-to-end tests, the bench and the soak
// read them from the driver's screen.
//
// Rows and columns count from 1, as in vtdriver.h.
#ifndef TRELVO_TESTS_E2E_BARS_H
#define TRELVO_TESTS_E2E_BARS_H

#include "vtdriver.h"

namespace e2e {

// A gauge's bar starts at column 25 and is at most 51 cells long.
constexpr int kBarColumn = 25;
constexpr int kBarCells = 51;

// How far a bar is read, and what counts as one of its cells.
struct BarReading {
    int lastCol = kBarColumn + kBarCells - 1;  // read up to this column
    bool hashToo = false;                      // the ASCII look-alike '#' counts as a block
};

// The cells of full blocks (U+2588) from column 25 of a row, up to the
// first other cell.
int BarCells(const Terminal& t, int row, BarReading how = {});

}  // namespace e2e

#endif  // TRELVO_TESTS_E2E_BARS_H
