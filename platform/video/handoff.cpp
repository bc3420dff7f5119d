// SPDX-License-Identifier: MIT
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

#include <algorithm>

namespace plat {
namespace video {

namespace {

// Something visible changed.  The first change arms the display's
// fallback; it wakes nobody.  Screen lock held.
void MarkDirty(HandOff& h) {
    if (h.dirty.load(std::memory_order_relaxed)) return;
    h.dirty = true;
    DisplayInUse().firstChange(h);
}

// What a thread knows of its own redraw: the generation in which it is
// mid-update (0: it is not).  A thread that ends is done with its redraw.
struct UpdateMark {
    uint64_t generation = 0;
    ~UpdateMark();
};
thread_local UpdateMark tMark;

// The calling thread's redraw is done.  Screen lock held.
void Finished(HandOff& h) {
    if (tMark.generation == h.generation && h.midUpdate > 0) --h.midUpdate;
    tMark.generation = 0;
}

// Flushes once nobody is mid-update, or at once for the holder of the
// visible pop-up, whose screen nobody else draws on.  Screen lock held.
void FlushWhenSettled(CellScreens& v, HandOff& h) {
    if (!h.dirty) return;
    if (h.midUpdate > 0 && !OwnsVisiblePopup(v)) return;
    Flush(v);
}

// A thread that ends is done with its redraw, whatever it did last.
UpdateMark::~UpdateMark() {
    if (generation == 0) return;
    CellScreens& v = Screens();
    HandOff& h = TheHandOff();
    std::lock_guard<Lock> lock(v.lock);
    Finished(h);
    FlushWhenSettled(v, h);
}

// The hand-off at load: the last frame handed shows the screens as they
// start (default-size blanks), whatever they hold by the first use.
HandOff& MakeHandOff() {
    HandOff* h = new HandOff;
    CellScreens start;
    start.session = BlankScreen(kDefaultRows, kDefaultCols);
    Snapshot(start, h->handed);
    return *h;
}

}  // namespace

HandOff& TheHandOff() {
    static HandOff& h = MakeHandOff();
    return h;
}

void Changed(CellScreens&, bool visible) {
    HandOff& h = TheHandOff();
    if (tMark.generation != h.generation) {
        tMark.generation = h.generation;
        ++h.midUpdate;
    }
    if (visible) MarkDirty(h);
}

void Flush(CellScreens& v) {
    HandOff& h = TheHandOff();
    if (ShowsFrame(v, h.handed)) {
        // A redraw that ended as it began: nothing to send, nobody to wake.
        h.dirty = false;
        h.kick = false;
        SetAlarm(0);
        return;
    }
    DisplayInUse().deliver(v, h);
}

void Repaint(CellScreens&) {
    HandOff& h = TheHandOff();
    h.handed.rows = h.handed.cols = 0;
    MarkDirty(h);
    h.kick = true;
    SetAlarm(-1);
}

}  // namespace video

using namespace video;

// The caller's changes are done: they reach the terminal together with
// every other thread's once none has an unfinished redraw.
void VideoBeforeBlock() {
    HandOff& h = TheHandOff();
    if (tMark.generation == 0 && !h.dirty.load(std::memory_order_relaxed)) return;
    CellScreens& v = Screens();
    std::lock_guard<Lock> lock(v.lock);
    Finished(h);
    FlushWhenSettled(v, h);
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
    CellScreens& v = Screens();
    HandOff& h = TheHandOff();
    for (;;) {
        {
            std::lock_guard<Lock> lock(v.lock);
            const int64_t due = h.firstDirtyNs + kFlushFallbackNs;
            const bool send = h.dirty && (h.kick || h.stop || WriterClockNs() >= due);
            if (send || h.bells > 0) {
                if (send) {
                    Snapshot(v, frame);
                    h.handed = frame;
                    h.dirty = false;
                    h.kick = false;
                    SetAlarm(0);
                } else {
                    // Only the bells: the cells are mid-update, and the
                    // fallback that this wake-up took the place of stands.
                    frame.screen = false;
                    if (h.dirty) SetAlarm(due);
                }
                frame.bells = h.bells;
                h.bells = 0;
                return true;
            }
            if (h.stop) return false;
            // Woken early (an alarm that fired as it was being moved): the
            // fallback stays armed while something waits for it.
            if (h.dirty) SetAlarm(due);
        }
        WaitAlarm();
    }
}

// The writer sends what is left and stops.
void VideoStopWriter() {
    CellScreens& v = Screens();
    HandOff& h = TheHandOff();
    std::lock_guard<Lock> lock(v.lock);
    h.stop = true;
    SetAlarm(-1);
}

// The terminal's new size; everything is shown again.
void VideoTerminalSize(USHORT rows, USHORT cols) {
    CellScreens& v = Screens();
    std::lock_guard<Lock> lock(v.lock);
    v.termRows = std::max<USHORT>(rows, 1);
    v.termCols = std::max<USHORT>(cols, 1);
    GrowToTerminal(v);
    Repaint(v);
}

}  // namespace plat
