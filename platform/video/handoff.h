// video/handoff.h - when the cells go to the display: who is mid-update,
// when a frame is settled, the writer's alarm.
//
// Owned by video/handoff.cpp; included by the video family and the test
// devices' screen.  The routines below run with the screen lock held.
#ifndef TRELVO_PLATFORM_VIDEO_HANDOFF_H
#define TRELVO_PLATFORM_VIDEO_HANDOFF_H

#include "kernel/kernel.h"
#include "numbers.h"
#include "video/screens.h"

#include <cstdint>

namespace plat {
namespace video {

// However busy the threads are, a change reaches the terminal this long
// after the first one that was not sent.
constexpr int64_t kFlushFallbackNs = 40 * kMsNs;

// The host's monotonic clock in nanoseconds: the writer's time, never the
// settable clock.
inline int64_t WriterClockNs() { return HostMonoNs(); }

// The writer's alarm: at the monotonic time atNs, 0 = off, -1 = now.  Set
// under the screen lock, in the order of the state it serves.
void SetAlarm(VideoState& v, int64_t atNs);

// The calling thread changed a screen (visible or not: what it draws under
// a pop-up shows when the pop-up ends).
void Changed(VideoState& v, bool visible);

// The visible screen goes to the display unless it looks as last sent.
void Flush(VideoState& v);

// The terminal shows everything anew (a resize, a resume, a new terminal):
// the next frame goes whatever the last one was.
void Repaint(VideoState& v);

}  // namespace video
}  // namespace plat

#endif  // TRELVO_PLATFORM_VIDEO_HANDOFF_H
