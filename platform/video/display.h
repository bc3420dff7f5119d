// video/display.h - the video family's seam: the display the frames go to,
// as one table.  The family never asks which display it is.
#ifndef TRELVO_PLATFORM_VIDEO_DISPLAY_H
#define TRELVO_PLATFORM_VIDEO_DISPLAY_H

#include "video/screens.h"

#include <atomic>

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

// The host's terminal.
extern const Display kHostDisplay;

// The display in use: the host's until InstallDisplay puts another in place
// (before any service runs on it).
extern std::atomic<const Display*> gDisplay;
inline const Display& TheDisplay() { return *gDisplay.load(std::memory_order_relaxed); }
void InstallDisplay(const Display* display);

}  // namespace video
}  // namespace plat

#endif  // TRELVO_PLATFORM_VIDEO_DISPLAY_H
