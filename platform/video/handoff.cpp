// handoff.cpp - when a frame goes from the cell screens to the display.
//
// A thread that changed a screen is mid-update until it is about to block
// (VideoBeforeBlock) or ends.  The display gets a frame once no thread is
// mid-update, so that two threads redrawing their rows at once (blank, then
// write) never show a blanked row; a pop-up's owner is only waited for by
// itself, since nobody else draws on its screen.  A frame that equals the
// last one sent wakes nobody.  40 ms after the first unflushed change the
// frame goes whatever the threads are doing, so a thread that writes and
// never blocks cannot hold output back for long.  Where a frame goes is the
// display's business (the display in use): the terminal writer on the host,
// the in-memory terminal on the test devices.  The kernel runs
// VideoBeforeBlock and VideoThreadBegins as hooks this file gives it.
#include "video/private.h"

#include <poll.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

namespace plat {
namespace video {

namespace {

// Something visible changed.  The first change arms the display's
// fallback; it wakes nobody.  Screen lock held.
void MarkDirty(VideoState& v) {
    if (v.dirty.load(std::memory_order_relaxed)) return;
    v.dirty = true;
    TheDisplay().firstChange(v);
}

// What a thread knows of its own redraw: the generation in which it is
// mid-update (0: it is not).  A thread that ends is done with its redraw.
struct UpdateMark {
    uint64_t generation = 0;
    ~UpdateMark();
};
thread_local UpdateMark tMark;

// The calling thread's redraw is done.  Screen lock held.
void Finished(VideoState& v) {
    if (tMark.generation == v.generation && v.midUpdate > 0) --v.midUpdate;
    tMark.generation = 0;
}

// Flushes once nobody is mid-update, or at once for the holder of the
// visible pop-up, whose screen nobody else draws on.  Screen lock held.
void FlushWhenSettled(VideoState& v) {
    if (!v.dirty) return;
    if (v.midUpdate > 0 && !OwnsVisiblePopup(v)) return;
    Flush(v);
}

// A thread that ends is done with its redraw, whatever it did last.
UpdateMark::~UpdateMark() {
    if (generation == 0) return;
    VideoState& v = Screens();
    std::lock_guard<Lock> lock(v.lock);
    Finished(v);
    FlushWhenSettled(v);
}

}  // namespace

void SetAlarm(VideoState& v, int64_t atNs) {
    if (v.alarmFd < 0) return;
    struct itimerspec it;
    std::memset(&it, 0, sizeof it);
    int flags = 0;
    if (atNs < 0) {
        it.it_value.tv_nsec = 1;
    } else if (atNs > 0) {
        it.it_value.tv_sec = atNs / kSecNs;
        it.it_value.tv_nsec = atNs % kSecNs;
        flags = TFD_TIMER_ABSTIME;
    }
    timerfd_settime(v.alarmFd, flags, &it, nullptr);
}

void Changed(VideoState& v, bool visible) {
    if (tMark.generation != v.generation) {
        tMark.generation = v.generation;
        ++v.midUpdate;
    }
    if (visible) MarkDirty(v);
}

void Flush(VideoState& v) {
    if (ShowsFrame(v, v.handed)) {
        // A redraw that ended as it began: nothing to send, nobody to wake.
        v.dirty = false;
        v.kick = false;
        SetAlarm(v, 0);
        return;
    }
    TheDisplay().deliver(v);
}

void Repaint(VideoState& v) {
    v.handed.rows = v.handed.cols = 0;
    MarkDirty(v);
    v.kick = true;
    SetAlarm(v, -1);
}

}  // namespace video

using namespace video;

// The caller's changes are done: they reach the terminal together with
// every other thread's once none has an unfinished redraw.
void VideoBeforeBlock() {
    VideoState& v = Screens();
    if (tMark.generation == 0 && !v.dirty.load(std::memory_order_relaxed)) return;
    std::lock_guard<Lock> lock(v.lock);
    Finished(v);
    FlushWhenSettled(v);
}

void VideoThreadBegins() {
    // The first use of tMark in a thread registers its destructor.
    static_cast<void>(*static_cast<volatile uint64_t*>(&tMark.generation));
}

namespace {

// What the kernel has the video family do, from before main.
const KernelHooks kVideoHooks = {VideoBeforeBlock, VideoThreadBegins, VideoBell};
struct SetVideoHooks {
    SetVideoHooks() { SetKernelHooks(&kVideoHooks); }
} gSetVideoHooks;

}  // namespace

// The writer's wait for something to send.
bool VideoWaitFrame(VFrame& frame) {
    VideoState& v = Screens();
    for (;;) {
        {
            std::lock_guard<Lock> lock(v.lock);
            const int64_t due = v.firstDirtyNs + kFlushFallbackNs;
            const bool send = v.dirty && (v.kick || v.stop || WriterClockNs() >= due);
            if (send || v.bells > 0) {
                if (send) {
                    Snapshot(v, frame);
                    v.handed = frame;
                    v.dirty = false;
                    v.kick = false;
                    SetAlarm(v, 0);
                } else {
                    // Only the bells: the cells are mid-update, and the
                    // fallback that this wake-up took the place of stands.
                    frame.screen = false;
                    if (v.dirty) SetAlarm(v, due);
                }
                frame.bells = v.bells;
                v.bells = 0;
                return true;
            }
            if (v.stop) return false;
            // Woken early (an alarm that fired as it was being moved): the
            // fallback stays armed while something waits for it.
            if (v.dirty) SetAlarm(v, due);
        }
        if (v.alarmFd >= 0) {
            uint64_t expired;
            ssize_t n = read(v.alarmFd, &expired, sizeof expired);
            (void)n;  // interrupted or not, the state is looked at again
        } else {
            // No timer to be had: look every 40 ms instead.
            poll(nullptr, 0, static_cast<int>(kFlushFallbackNs / kMsNs));
        }
    }
}

// The writer sends what is left and stops.
void VideoStopWriter() {
    VideoState& v = Screens();
    std::lock_guard<Lock> lock(v.lock);
    v.stop = true;
    SetAlarm(v, -1);
}

// The terminal's new size; everything is shown again.
void VideoTerminalSize(USHORT rows, USHORT cols) {
    VideoState& v = Screens();
    std::lock_guard<Lock> lock(v.lock);
    v.termRows = std::max<USHORT>(rows, 1);
    v.termCols = std::max<USHORT>(cols, 1);
    GrowToTerminal(v);
    Repaint(v);
}

}  // namespace plat
