// SPDX-License-Identifier: MIT
// changes.cpp - the difference between a frame and what a terminal shows:
// only the cells that changed are sent, to the host's terminal by its writer
// and to the test devices' in-memory terminal alike.
#include "video/frame.h"

#include <cstddef>

namespace plat {

namespace {

// A cell as the shown screens hold it; never that of a cell not yet shown.
uint32_t Packed(VCell c) { return c.ch | (uint32_t(c.attr) << 8); }
constexpr uint32_t kUnknownCell = 0xFFFFFFFFu;

}  // namespace

// The changed cells of a frame, handed to the terminal.
unsigned SendChanges(const VFrame& frame, ShownScreen& shown, CellSink sink, void* ctx) {
    if (shown.rows != frame.rows || shown.cols != frame.cols) {
        shown.rows = frame.rows;
        shown.cols = frame.cols;
        shown.cells.assign(size_t(frame.rows) * frame.cols, kUnknownCell);
    }
    unsigned sent = 0;
    for (USHORT r = 0; r < frame.rows; ++r) {
        for (USHORT c = 0; c < frame.cols; ++c) {
            const size_t i = size_t(r) * frame.cols + c;
            const uint32_t now = Packed(frame.cells[i]);
            // If no change, do not draw.
            if (shown.cells[i] == now) continue;
            if (sink) sink(ctx, r, c, frame.cells[i]);
            shown.cells[i] = now;
            ++sent;
        }
    }
    return sent;
}

}  // namespace plat
