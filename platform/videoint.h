// videoint.h - what the keyboard and the video tests take from the video
// family: the frame and its hand-off (video/frame.h), the entry points
// (video/video.h), and the in-memory terminal's readers (testdev/screen.cpp).
//
// Rows and columns count from 0, as in the video services.
#ifndef TRELVO_PLATFORM_VIDEOINT_H
#define TRELVO_PLATFORM_VIDEOINT_H

#include "os2.h"
#include "video/frame.h"
#include "video/video.h"

#include <string>

namespace plat {

// ---- testdev/screen.cpp, for the video tests ---------------------------

// Test devices: a row of the in-memory terminal as last sent to it (code
// page 437 bytes; empty outside it), and how many frames it was sent since
// the last call (a redraw that ends as it began sends none).
std::string VideoTestShownRow(USHORT row);
unsigned VideoTestTakeFrames();

}  // namespace plat

#endif  // TRELVO_PLATFORM_VIDEOINT_H
