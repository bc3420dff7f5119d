// SPDX-License-Identifier: MIT
// video/frame.h - a frame of the visible screen and its way from the cell
// screens to a terminal.
//
// Rows and columns count from 0, as in the video services.
#ifndef TRELVO_PLATFORM_VIDEO_FRAME_H
#define TRELVO_PLATFORM_VIDEO_FRAME_H

#include "os2.h"

#include <cstdint>
#include <vector>

namespace plat {

// One screen cell: a code page 437 character and a PC attribute byte.
struct VCell {
    unsigned char ch;
    unsigned char attr;
};

// What the terminal is to show: the visible screen cut to the terminal's
// size (blanks where the screen is smaller), the cursor, bells to ring.
// Without `screen` the frame only rings bells: the cells are mid-update.
struct VFrame {
    bool screen = true;
    USHORT rows = 0;
    USHORT cols = 0;
    std::vector<VCell> cells;  // rows * cols, row by row
    USHORT curRow = 0;
    USHORT curCol = 0;
    bool curVisible = false;
    unsigned bells = 0;
};

// The cells a terminal shows, as last sent to it.  Forget() makes the next
// SendChanges send every cell (after a resize, a resume, a new terminal).
struct ShownScreen {
    USHORT rows = 0;
    USHORT cols = 0;
    std::vector<uint32_t> cells;
    void Forget() {
        rows = cols = 0;
        cells.clear();
    }
};

// Hands the cells of frame that differ from shown to sink, records them as
// shown, and returns how many there were.
using CellSink = void (*)(void* ctx, USHORT row, USHORT col, VCell cell);
unsigned SendChanges(const VFrame& frame, ShownScreen& shown, CellSink sink, void* ctx);

// ---- video/handoff.cpp, for the terminal writer ------------------------

// The writer's wait: blocks with no time-out while nothing changed; returns
// with a copy of the visible screen once no thread has an unfinished redraw
// (each thread's writes count as one until it is about to block or ends)
// and the screen differs from the last frame, 40 ms after the first
// unflushed change at the latest, or at once for a bell.  Returns false once
// the writer is to stop (after a last frame).
bool VideoWaitFrame(VFrame& frame);
void VideoStopWriter();

// The terminal now has this size: the session screen grows to cover it and
// everything is shown again.
void VideoTerminalSize(USHORT rows, USHORT cols);

// ---- video/tty.cpp, for the host's display -----------------------------

// Opens the terminal on standard output and starts the writer; false when
// there is none.  Gives the terminal's size.
bool TermOpen(USHORT* rows, USHORT* cols);

}  // namespace plat

#endif  // TRELVO_PLATFORM_VIDEO_FRAME_H
