// SPDX-License-Identifier: MIT
// display.cpp - which display the frames go to, and the entry points that
// ask it: VideoOpen, VideoAttached, VideoBell.
#include "video/private.h"

#include "internal.h"

namespace plat {
namespace video {

std::atomic<const Display*> gDisplay{&kHostDisplay};

void InstallDisplay(const Display* display) { gDisplay.store(display, std::memory_order_relaxed); }

}  // namespace video

// Whether video and keyboard have a terminal.
bool VideoAttached() { return video::DisplayInUse().attached(); }

// Opens the terminal once; the session screen takes its size.
void VideoOpen() { video::DisplayInUse().open(); }

// One bell, rung by the writer.
void VideoBell() { video::DisplayInUse().bell(); }

}  // namespace plat
