// hostdisplay.cpp - the host's display: the terminal on standard output,
// opened once, and the alarm that wakes its writer (video/writer.cpp).
#include "video/private.h"

#include <sys/timerfd.h>
#include <unistd.h>

#include <mutex>

namespace plat {
namespace video {

namespace {

// Opens the terminal once; the session screen takes its size.
void HostOpen() {
    VideoState& v = Screens();
    std::call_once(v.openOnce, [&v] {
        // The writer's alarm exists before the writer does.
        v.alarmFd = timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC);
        USHORT rows = kDefaultRows, cols = kDefaultCols;
        if (!TermOpen(&rows, &cols)) {
            if (v.alarmFd >= 0) close(v.alarmFd);
            v.alarmFd = -1;
            return;
        }
        {
            std::lock_guard<Lock> lock(v.lock);
            v.termRows = rows;
            v.termCols = cols;
            v.session = BlankScreen(rows, cols);
            Repaint(v);
        }
        v.attached = true;
    });
}

// The terminal opened.
bool HostAttached() { return Screens().attached.load(); }

// The first change arms the writer's fallback flush.
void HostFirstChange(VideoState& v) {
    v.firstDirtyNs = WriterClockNs();
    SetAlarm(v, v.firstDirtyNs + kFlushFallbackNs);
}

// The writer is woken to take the frame.
void HostDeliver(VideoState& v) {
    v.kick = true;
    SetAlarm(v, -1);
}

// One bell, rung by the writer.
void HostBell() {
    VideoState& v = Screens();
    if (!v.attached) return;
    std::lock_guard<Lock> lock(v.lock);
    ++v.bells;
    SetAlarm(v, -1);
}

}  // namespace

const Display kHostDisplay = {HostOpen, HostAttached, HostFirstChange, HostDeliver, HostBell};

}  // namespace video
}  // namespace plat
