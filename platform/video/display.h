// video/display.h - the display the frames go to: the host's terminal, or
// the test devices' in-memory terminal.
//
// Owned by video/display.cpp, which chooses one of the two once per call
// (the video family's one look at which devices are in use); the host's
// is video/hostdisplay.cpp, the test devices' testdev/screen.cpp.  The
// rest of the family never asks which it is.
#ifndef TRELVO_PLATFORM_VIDEO_DISPLAY_H
#define TRELVO_PLATFORM_VIDEO_DISPLAY_H

#include "video/screens.h"

namespace plat {
namespace video {

struct Display {
    // Opens the display once, if there is one to open.
    void (*open)();
    // Whether there is a display to draw on.
    bool (*attached)();
    // The first change since the last frame (screen lock held).
    void (*firstChange)(VideoState& v);
    // A settled frame differs from the last one handed: it goes now
    // (screen lock held; v.scratch is the display's to cut it into).
    void (*deliver)(VideoState& v);
    // One bell (takes the screen lock itself).
    void (*bell)();
};

extern const Display kHostDisplay;  // video/hostdisplay.cpp
extern const Display kTestDisplay;  // testdev/screen.cpp

// The display in use.
const Display& TheDisplay();

}  // namespace video
}  // namespace plat

#endif  // TRELVO_PLATFORM_VIDEO_DISPLAY_H
