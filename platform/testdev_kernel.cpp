// testdev_kernel.cpp - the kernel half of the test devices: the simulated
// process, the settable clock, fault injection, timed signals and hang-ups.
//
// The clock counts nanoseconds from 0 at Reset; the wall clock of the
// information segment stands at 2026-12-22 10:00:00.000 local time then.
// Time moves tick by tick (31.25 ms).  After each tick every OS/2 thread of
// the simulated process runs until it is blocked in a platform wait again:
// the process keeps a count of its running threads; a thread woken for a
// reason counts as running at once, and a thread in another family's wait
// (WaitUntil) confirms each change of the activity counter by looking at its
// condition again, so nothing is missed between two ticks.
#include "kernel_private.h"
#include "testdev.h"

#include <time.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>

namespace plat {
namespace kern {

namespace {

constexpr auto kSettleLimit = std::chrono::seconds(10);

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
    if (!k.eventsArmed.load()) return;
    std::vector<Kernel::Event> due;
    {
        std::lock_guard<Lock> g(k.m);
        const int64_t now = VirtNow();
        for (size_t i = 0; i < k.events.size();) {
            if (k.events[i].atNs <= now) {
                due.push_back(k.events[i]);
                k.events.erase(k.events.begin() + long(i));
            } else {
                ++i;
            }
        }
        if (k.events.empty()) k.eventsArmed = false;
    }
    for (const Kernel::Event& e : due) {
        Proc* p = EventTarget();
        if (!p) continue;
        if (e.os2Signal == 0) {
            Hangup(p);
        } else {
            DeliverSignal(p, e.os2Signal, HostSignalOf(e.os2Signal));
        }
    }
}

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
                if (std::condition_variable* cv = r->foreignCv.load()) cv->notify_all();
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
    {
        std::lock_guard<Lock> g(k.m);
        k.virtNs.store(t, std::memory_order_release);
        for (ThreadRec* r : k.waiters)
            if (r->deadline >= 0 && r->deadline <= t) MarkAwakeLocked(r);
        for (ThreadRec* r : k.foreign)
            if (std::condition_variable* cv = r->foreignCv.load()) cv->notify_all();
        k.activity.fetch_add(1);
    }
    RefreshInfoSeg();
    SettleSim();
}

// The next tick of the clock after now.
int64_t NextTick(int64_t now) { return (now / kTickNs + 1) * kTickNs; }

// Waits (real time) until every host thread of p is gone.
void AwaitGone(Proc* p) {
    Kernel& k = KernelState();
    const auto limit = std::chrono::steady_clock::now() + kSettleLimit;
    std::unique_lock<Lock> lk(k.m);
    while (p->alive.load() > 0) {
        WakeLocked(p);
        k.settleCv.wait_for(lk, std::chrono::milliseconds(1));
        if (std::chrono::steady_clock::now() > limit) {
            std::fprintf(stderr,
                         "testdev: %d thread(s) of the process did not end within 10 s of real "
                         "time (a thread running without ever calling a service?)\n",
                         p->alive.load());
            std::abort();
        }
    }
}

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

// Thread 1 of the simulated process.
void Tid1Body(ThreadRec* r) {
    std::function<void()>* fn = static_cast<std::function<void()>*>(r->startArg);
    try {
        (*fn)();
        EndProcess(r, TC_EXIT, 0, 0);  // the routine returned: DosExit(1, 0)
    } catch (ThreadUnwind&) {
    }
    ThreadDone(r);
}

}  // namespace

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

// The test devices from now on; a fresh state.
void Use(USHORT rows, USHORT cols) {
    MarkTestThread();
    Self();
    Reset();
    if (rows != 25 || cols != 80) SetMode(rows, cols);
}

// No process, clock at 0, every device fresh.
void Reset() {
    Kill();
    Kernel& k = KernelState();
    ThreadRec* me = Self();
    {
        std::lock_guard<Lock> g(k.m);
        Proc* o = new Proc;
        if (k.outside) k.deadProcs.push_back(k.outside);
        k.outside = o;
        if (me->outside) {
            o->threads[1] = me;
            me->proc = o;
            me->prtyClass = me->hostClass = PRTYC_REGULAR;
            me->prtyLevel = me->hostLevel = 0;
            me->idleLastWakeNs = INT64_MIN;
        }
        if (Proc* s = k.sim.load()) k.deadProcs.push_back(s);
        k.sim = nullptr;
        k.virtNs.store(0);
        k.wallBaseMs = ResetWallMs();
        k.idleShare = 1.0;
        k.idleBase = 0;
        k.idleBaseNs = 0;
        k.events.clear();
        k.eventsArmed = false;
    }
    {
        std::lock_guard<std::mutex> g(k.faultM);
        k.faults.clear();
        k.faultsArmed = false;
    }
    {
        std::lock_guard<std::mutex> g(k.beepM);
        k.beeps.clear();
    }
    InfoSegClockSet();
    VideoTestReset();
    KeyboardTestReset();
    MemoryTestReset();
    FilesTestReset();
}

// A new simulated process; returns when its threads are blocked.
void Start(std::function<void()> routine) {
    Kernel& k = KernelState();
    if (k.sim.load()) Kill();
    Proc* p = new Proc;
    p->simulated = true;
    ThreadRec* r = new ThreadRec;
    r->tid = 1;
    r->proc = p;
    r->startArg = new std::function<void()>(std::move(routine));
    {
        std::lock_guard<Lock> g(k.m);
        if (Proc* old = k.sim.load()) k.deadProcs.push_back(old);
        p->threads[1] = r;
        p->running = 1;
        p->alive = 1;
        k.sim = p;
    }
    if (!LaunchThread(r, Tid1Body, 0)) {
        std::fprintf(stderr, "testdev: cannot start thread 1\n");
        std::abort();
    }
    SettleSim();
}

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

// Ticks until the process ends (and its threads are gone) or maxMs pass.
int RunUntilEnd(uint32_t maxMs) {
    Kernel& k = KernelState();
    Proc* p = k.sim.load();
    if (!p) return -1;
    SettleSim();
    const int64_t target = VirtNow() + int64_t(maxMs) * kMsNs;
    while (!p->ended.load() && VirtNow() < target) {
        int64_t next = NextTick(VirtNow());
        if (next > target) next = target;
        StepTo(next);
    }
    if (!p->ended.load()) return -1;
    AwaitGone(p);
    return p->exitCode;
}

// Every thread unwinds; the exit list does not run.
void Kill() {
    Kernel& k = KernelState();
    Proc* p = k.sim.load();
    if (!p) return;
    {
        std::lock_guard<Lock> g(k.m);
        if (p->alive.load() > 0) {
            p->stopAll = true;
            p->ender = nullptr;
            WakeLocked(p);
        }
    }
    AwaitGone(p);
    std::lock_guard<Lock> g(k.m);
    p->ended = true;
}

// The simulated process has ended.
bool Ended() {
    Proc* p = KernelState().sim.load();
    return p && p->ended.load();
}

// Its exit code, -1 while it runs.
int ExitCode() {
    Proc* p = KernelState().sim.load();
    if (!p || !p->ended.load()) return -1;
    std::lock_guard<Lock> g(KernelState().m);
    return p->exitCode;
}

// Clock time since Reset.
uint32_t ElapsedMs() { return static_cast<uint32_t>(VirtNow() / kMsNs); }

// Start, then RunUntilEnd; a process still running is killed.
int Run(std::function<void()> routine, uint32_t maxMs) {
    Start(std::move(routine));
    const int rc = RunUntilEnd(maxMs);
    if (!Ended()) {
        Kill();
        return -1;
    }
    return rc;
}

// The service's next calls answer rc (replaces an earlier Fail of it).
void Fail(const char* service, USHORT rc, unsigned skip, unsigned times) {
    Kernel& k = KernelState();
    std::lock_guard<std::mutex> g(k.faultM);
    for (size_t i = 0; i < k.faults.size();)
        if (k.faults[i].service == service)
            k.faults.erase(k.faults.begin() + long(i));
        else
            ++i;
    // A return code of 0 takes the service's fault away.
    if (rc != 0) k.faults.push_back({service, rc, skip, times});
    k.faultsArmed = !k.faults.empty();
}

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
    KernelState().wallBaseMs = t * 1000 - VirtNow() / kMsNs;
    InfoSegClockSet();
}

// The idle clock runs at this rate from now on.
void SetIdleShare(double share) {
    Kernel& k = KernelState();
    if (!(share >= 0)) share = 0;  // also NaN
    if (share > 1) share = 1;
    std::lock_guard<Lock> g(k.m);
    const int64_t now = VirtNow();
    k.idleBase = IdleClock(now);
    k.idleBaseNs = now;
    k.idleShare = share;
    for (ThreadRec* r : k.waiters)
        if (r->idleWait) MarkAwakeLocked(r);
}

// A signal for the process at that clock time.
void RaiseSignal(USHORT os2Signal, uint32_t atMs) {
    Kernel& k = KernelState();
    std::lock_guard<Lock> g(k.m);
    k.events.push_back({int64_t(atMs) * kMsNs, os2Signal});
    k.eventsArmed = true;
}

// A hang-up at that clock time.
void Hangup(uint32_t atMs) {
    Kernel& k = KernelState();
    std::lock_guard<Lock> g(k.m);
    k.events.push_back({int64_t(atMs) * kMsNs, 0});
    k.eventsArmed = true;
}

// The tones since the last call.
std::vector<std::pair<USHORT, USHORT>> TakeBeeps() {
    Kernel& k = KernelState();
    std::lock_guard<std::mutex> g(k.beepM);
    std::vector<std::pair<USHORT, USHORT>> out;
    out.swap(k.beeps);
    return out;
}

// What the host was asked for, for one thread.
std::pair<USHORT, USHORT> HostPriority(TID tid) {
    Kernel& k = KernelState();
    std::lock_guard<Lock> g(k.m);
    Proc* p = k.sim.load();
    if (!p) p = k.outside;
    if (ThreadRec* r = FindTidLocked(p, tid)) return {r->hostClass, r->hostLevel};
    for (auto it = k.dead.rbegin(); it != k.dead.rend(); ++it)
        if ((*it)->proc == p && (*it)->tid == tid) return {(*it)->hostClass, (*it)->hostLevel};
    return {0, 0};
}

}  // namespace testdev
