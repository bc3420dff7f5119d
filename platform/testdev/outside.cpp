// SPDX-License-Identifier: MIT
// outside.cpp - the test's own thread: it waits by moving the settable
// clock itself, tick by tick, until what it waits for is there.
//
// A wait that nothing could end (no simulated process runs, no deadline)
// stops the test at once, and so does one that took a day of clock time.
#include "internal.h"
#include "kernel/private.h"
#include "testdev/private.h"

#include <cstdio>
#include <cstdlib>

namespace plat {
namespace kern {

namespace {

// The simulated process runs and could end the wait.
bool OthersRun() {
    Proc* sim = KernelState().sim.load();
    return sim && !sim->ended.load();
}

// A wait that began at start has gone on for a day of clock time: the
// test would never end.
void AbortIfWaitedADay(int64_t start, int64_t now) {
    if (now - start > kDayNs) {
        std::fprintf(stderr, "testdev: the test's own thread waited a day of clock time\n");
        std::abort();
    }
}

}  // namespace

// The kernel's own wait (a sleep, a semaphore) of the test's own thread.
// KernelState().m held on entry and exit.
bool OutsideWait(std::unique_lock<Lock>& lk, ThreadRec* me, WaitFor& w) {
    const int64_t start = VirtNow();
    for (;;) {
        if (SignalDue(me)) {
            lk.unlock();
            RunSignals(me);
            lk.lock();
            continue;
        }
        if (w.ready && w.ready(w.ctx)) return true;
        const int64_t now = VirtNow();
        if (w.idle) {
            w.failed = TestKernelState().idleFault;
            if (w.failed || TestIdleClock(now) - w.idleStart >= w.idleNeed - kIdleSlackNs) return false;
        } else if (w.deadline >= 0 && now >= w.deadline) {
            return false;
        }
        if (!OthersRun() && w.deadline < 0 && !(w.idle && TestKernelState().idleShare > 0)) {
            std::fprintf(stderr,
                         "testdev: the test's own thread would wait for ever (nothing runs that "
                         "could wake it)\n");
            std::abort();
        }
        AbortIfWaitedADay(start, now);
        OutsideTick(lk);
    }
}

// Another family's wait (WaitUntil) of the test's own thread: the caller's
// lock is let go while the clock moves.
bool OutsideWaitUntil(std::unique_lock<Lock>& lock, int64_t deadlineNs, bool (*pred)(void*), void* ctx) {
    Kernel& k = KernelState();
    const int64_t start = VirtNow();
    for (;;) {
        if (pred(ctx)) return true;
        const int64_t now = VirtNow();
        if (deadlineNs >= 0 && now >= deadlineNs) return false;
        if (deadlineNs < 0 && !OthersRun()) {
            std::fprintf(stderr, "testdev: the test's own thread would wait for ever\n");
            std::abort();
        }
        AbortIfWaitedADay(start, now);
        lock.unlock();
        {
            std::unique_lock<Lock> lk(k.m);
            OutsideTick(lk);
        }
        lock.lock();
    }
}

}  // namespace kern
}  // namespace plat
