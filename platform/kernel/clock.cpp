// SPDX-License-Identifier: MIT
// clock.cpp - the host's clocks, NowNs and the tick grid of sleeps and time-outs.
//
// Counting: times are nanoseconds on NowNs()'s scale; services take
// milliseconds.  The kernel clock ticks 32 times a second (31.25 ms).  A
// sleep of ms lasts n = ceil(ms / 31.25) ticks and ends at the n-th tick
// after the call, so a thread that comes straight back from a wake-up sleeps
// exactly n ticks and never drifts: DosSleep(32) 62.5 ms, 250 ms 250 ms.
// Semaphore time-outs are counted the same way.
//
// On the host every wake-up of a sleep or time-out falls on a grid of ticks
// set half a tick off the whole seconds of CLOCK_REALTIME (tick k at
// k * 31.25 ms + 15.625 ms into the second).  A wake-up therefore never
// coincides with a change of the seconds counter, which keeps the CPU
// gauge's count of 16 idle cycles between two changes of the seconds exact
// on an idle machine.  On the test devices the grid is the settable clock's
// own: k * 31.25 ms from Reset.
#include "kernel/private.h"

#include <time.h>

namespace plat {

// A host clock in nanoseconds.
int64_t HostClockNs(clockid_t id) {
    struct timespec ts;
    clock_gettime(id, &ts);
    return int64_t(ts.tv_sec) * kSecNs + ts.tv_nsec;
}

// The host's monotonic clock, or the settable clock.
int64_t NowNs() { return kern::KernelDevicesInUse().now(); }

int64_t WallMs() { return kern::KernelDevicesInUse().wallMs(); }

namespace kern {

// Whole ticks for ms, rounded up.
int64_t TicksFor(uint32_t ms) { return (int64_t(ms) * kMsNs + kTickNs - 1) / kTickNs; }

namespace {

// x mod m, from 0 to m - 1.
int64_t Mod(int64_t x, int64_t m) {
    const int64_t r = x % m;
    return r < 0 ? r + m : r;
}

}  // namespace

// The n-th tick after now.  The devices' grid offset, added to a time on
// NowNs()'s scale, puts the grid's ticks on the multiples of kTickNs.
int64_t TickDeadline(int64_t now, int64_t ticks) {
    const int64_t off = KernelDevicesInUse().gridOffset();
    int64_t g = now + ticks * kTickNs + off;
    g -= Mod(g, kTickNs);
    return g - off;
}

}  // namespace kern
}  // namespace plat
