// SPDX-License-Identifier: MIT
// clock.cpp - the settable clock, the idle share over it, and the timed
// signals and hang-ups it delivers.
//
// The clock counts nanoseconds from 0 at Reset; the wall clock of the
// information segment stands at 2026-12-22 10:00:00.000 local time then.
// Time moves tick by tick (31.25 ms).  After each tick every OS/2 thread of
// the simulated process runs until it is blocked in a platform wait again
// (the count kept in kerneldevices.cpp).
#include "internal.h"
#include "kernel/private.h"
#include "testdev.h"
#include "testdev/private.h"

#include <time.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>

namespace plat {
namespace kern {

// The settable clock.
int64_t VirtNow() { return TestKernelState().virtNs.load(std::memory_order_acquire); }

// The idle clock over the settable clock: idle ns at idleBaseNs, then the
// idle share of each nanosecond since.
double TestIdleClock(int64_t now) {
    TestKernel& tk = TestKernelState();
    return tk.idleBase + tk.idleShare * double(now - tk.idleBaseNs);
}

namespace {

// The process that the timed events and Hangup go to.
Proc* EventTarget() {
    Kernel& k = KernelState();
    Proc* sim = k.sim.load();
    if (sim && !sim->ended.load()) return sim;
    return k.outside;
}

// Delivers the events due at the clock's present time (no lock held).
void FireDueEvents() {
    Kernel& k = KernelState();
    TestKernel& tk = TestKernelState();
    if (!(k.gateArmed.load() & Kernel::kGateEvents)) return;
    std::vector<TestKernel::Event> due;
    {
        std::lock_guard<Lock> g(k.m);
        const int64_t now = VirtNow();
        for (size_t i = 0; i < tk.events.size();) {
            if (tk.events[i].atNs <= now) {
                due.push_back(tk.events[i]);
                tk.events.erase(tk.events.begin() + long(i));
            } else {
                ++i;
            }
        }
        if (tk.events.empty()) SetGateArmed(Kernel::kGateEvents, false);
    }
    for (const TestKernel::Event& e : due) {
        Proc* p = EventTarget();
        if (!p) continue;
        if (e.os2Signal == 0) {
            Hangup(p);
        } else {
            DeliverSignal(p, e.os2Signal, HostSignalOf(e.os2Signal));
        }
    }
}

}  // namespace

// Lets the threads of the simulated process run until each is blocked.
void SettleSim() {
    Kernel& k = KernelState();
    FireDueEvents();
    Proc* p = k.sim.load();
    if (!p) return;
    const auto limit = std::chrono::steady_clock::now() + kSettleLimit;
    std::unique_lock<Lock> lk(k.m);
    for (;;) {
        if (p->alive.load() == 0) return;
        bool settled = p->running.load() == 0;
        const uint64_t act = k.activity.load();
        for (auto& t : p->threads) {
            ThreadRec* r = t.second;
            if (r->foreignBlocked.load() && r->ack.load() != act) {
                settled = false;
                if (std::condition_variable_any* cv = r->foreignCv.load()) cv->notify_all();
            }
        }
        if (settled) return;
        k.settleCv.wait_for(lk, std::chrono::milliseconds(1));
        if (std::chrono::steady_clock::now() > limit) {
            std::fprintf(stderr,
                         "testdev: %d thread(s) of the process did not block within 10 s of real "
                         "time (a thread running without ever calling a blocking service?)\n",
                         p->running.load());
            std::abort();
        }
    }
}

// Sets the clock to t and wakes whoever is due, then lets the threads run.
void StepTo(int64_t t) {
    Kernel& k = KernelState();
    TestKernel& tk = TestKernelState();
    {
        std::lock_guard<Lock> g(k.m);
        tk.virtNs.store(t, std::memory_order_release);
        for (ThreadRec* r : k.waiters)
            if (r->deadline >= 0 && r->deadline <= t) MarkAwakeLocked(r);
        for (ThreadRec* r : k.foreign)
            if (std::condition_variable_any* cv = r->foreignCv.load()) cv->notify_all();
        k.activity.fetch_add(1);
    }
    RefreshInfoSeg();
    SettleSim();
}

// The next tick of the clock after now.
int64_t NextTick(int64_t now) { return (now / kTickNs + 1) * kTickNs; }

// 2026-12-22 10:00:00 local time, in ms since 1970.
int64_t ResetWallMs() {
    struct tm tm = {};
    tm.tm_year = 2026 - 1900;
    tm.tm_mon = 11;
    tm.tm_mday = 22;
    tm.tm_hour = 10;
    tm.tm_isdst = -1;
    return int64_t(mktime(&tm)) * 1000;
}

// Delivers due events from a service of the test's own thread.
void FireDueEventsLocked(std::unique_lock<Lock>& lk) {
    lk.unlock();
    FireDueEvents();
    lk.lock();
}

// The test's own thread waits: the clock moves one tick.  KernelState().m held.
void OutsideTick(std::unique_lock<Lock>& lk) {
    lk.unlock();
    StepTo(NextTick(VirtNow()));
    lk.lock();
}

}  // namespace kern
}  // namespace plat

using namespace plat;
using namespace plat::kern;

namespace testdev {

// The clock moves tick by tick; the threads run after each tick.
void Advance(uint32_t ms) {
    SettleSim();
    const int64_t target = VirtNow() + int64_t(ms) * kMsNs;
    while (VirtNow() < target && !Ended()) {
        int64_t next = NextTick(VirtNow());
        if (next > target) next = target;
        StepTo(next);
    }
}

// The threads run until each is blocked.
void Settle() { SettleSim(); }

// Clock time since Reset.
uint32_t ElapsedMs() { return static_cast<uint32_t>(VirtNow() / kMsNs); }

// The wall clock stands at that local time now.
void SetLocalTime(int year, int month, int day, int hour, int minute, int second) {
    struct tm tm = {};
    tm.tm_year = year - 1900;
    tm.tm_mon = month - 1;
    tm.tm_mday = day;
    tm.tm_hour = hour;
    tm.tm_min = minute;
    tm.tm_sec = second;
    tm.tm_isdst = -1;
    const int64_t t = int64_t(mktime(&tm));
    TestKernelState().wallBaseMs = t * 1000 - VirtNow() / kMsNs;
    InfoSegClockSet();
}

// The idle clock cannot be read from now on (rc), or can again (0).
void SetIdleClockFault(USHORT rc) {
    Kernel& k = KernelState();
    std::lock_guard<Lock> g(k.m);
    TestKernelState().idleFault = rc;
    for (ThreadRec* r : k.waiters)
        if (r->idleWait) MarkAwakeLocked(r);
}

// The idle clock runs at this rate from now on.
void SetIdleShare(double share) {
    Kernel& k = KernelState();
    TestKernel& tk = TestKernelState();
    if (!(share >= 0)) share = 0;  // also NaN
    if (share > 1) share = 1;
    std::lock_guard<Lock> g(k.m);
    const int64_t now = VirtNow();
    tk.idleBase = TestIdleClock(now);
    tk.idleBaseNs = now;
    tk.idleShare = share;
    for (ThreadRec* r : k.waiters)
        if (r->idleWait) MarkAwakeLocked(r);
}

// A signal for the process at that clock time.
void RaiseSignal(USHORT os2Signal, uint32_t atMs) {
    Kernel& k = KernelState();
    TestKernel& tk = TestKernelState();
    std::lock_guard<Lock> g(k.m);
    tk.events.push_back({int64_t(atMs) * kMsNs, os2Signal});
    SetGateArmed(Kernel::kGateEvents, true);
}

// A hang-up at that clock time.
void Hangup(uint32_t atMs) {
    Kernel& k = KernelState();
    TestKernel& tk = TestKernelState();
    std::lock_guard<Lock> g(k.m);
    tk.events.push_back({int64_t(atMs) * kMsNs, 0});
    SetGateArmed(Kernel::kGateEvents, true);
}

}  // namespace testdev
