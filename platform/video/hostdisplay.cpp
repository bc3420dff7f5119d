// SPDX-License-Identifier: MIT
// hostdisplay.cpp - the host's display: the terminal on standard output,
// opened once, and the alarm that wakes its writer (video/writer.cpp).
#include "video/private.h"

#include <poll.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <cstring>
#include <mutex>

namespace plat {
namespace video {

namespace {

std::once_flag gOpenOnce;
std::atomic<bool> gAttached{false};  // the terminal opened
// The writer's alarm: a timer armed for the fallback flush and fired at
// once to wake it; the writer sleeps in a read of it.  -1: none.
int gAlarmFd = -1;

// Opens the terminal once; the session screen takes its size.
void HostOpen() {
    std::call_once(gOpenOnce, [] {
        // The screens and the hand-off are made before the terminal's
        // description is read, so that a tight address-space limit finds
        // them in place and fails, if at all, where a failure is told.
        CellScreens& v = Screens();
        TheHandOff();
        // The writer's alarm exists before the writer does.
        gAlarmFd = timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC);
        USHORT rows = kDefaultRows, cols = kDefaultCols;
        if (!TermOpen(&rows, &cols)) {
            if (gAlarmFd >= 0) close(gAlarmFd);
            gAlarmFd = -1;
            return;
        }
        {
            std::lock_guard<Lock> lock(v.lock);
            v.termRows = rows;
            v.termCols = cols;
            // Nothing is painted before the program's first change: the
            // first frame the terminal sees is the program's own.
            v.session = BlankScreen(rows, cols);
        }
        gAttached = true;
    });
}

// The terminal opened.
bool HostAttached() { return gAttached.load(); }

// The first change arms the writer's fallback flush.
void HostFirstChange(HandOff& h) {
    h.firstDirtyNs = WriterClockNs();
    SetAlarm(h.firstDirtyNs + kFlushFallbackNs);
}

// The writer is woken to take the frame.
void HostDeliver(CellScreens&, HandOff& h) {
    h.kick = true;
    SetAlarm(-1);
}

// One bell, rung by the writer.
void HostBell() {
    if (!gAttached) return;
    CellScreens& v = Screens();
    std::lock_guard<Lock> lock(v.lock);
    ++TheHandOff().bells;
    SetAlarm(-1);
}

}  // namespace

const Display kHostDisplay = {HostOpen, HostAttached, HostFirstChange, HostDeliver, HostBell};

void SetAlarm(int64_t atNs) {
    if (gAlarmFd < 0) return;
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
    timerfd_settime(gAlarmFd, flags, &it, nullptr);
}

void WaitAlarm() {
    if (gAlarmFd >= 0) {
        uint64_t expired;
        ssize_t n = read(gAlarmFd, &expired, sizeof expired);
        (void)n;  // interrupted or not, the state is looked at again
    } else {
        // No timer to be had: look every 40 ms instead.
        poll(nullptr, 0, static_cast<int>(kFlushFallbackNs / kMsNs));
    }
}

}  // namespace video
}  // namespace plat
