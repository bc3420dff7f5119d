// SPDX-License-Identifier: MIT
// process.cpp - the simulated process of the test devices: testdev::Start,
// Run, RunUntilEnd, Kill and what they tell of its end.
#include "internal.h"
#include "kernel/private.h"
#include "testdev.h"
#include "testdev/private.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>

namespace plat {
namespace kern {

namespace {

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

// Thread 1 of the simulated process.
void Tid1Body(ThreadRec* r) {
    NameThisThread("Tid1Body");
    std::function<void()>* fn = static_cast<std::function<void()>*>(r->startArg);
    try {
        (*fn)();
        EndProcess(r, TC_EXIT, 0, 0);  // the routine returned: DosExit(1, 0)
    } catch (ThreadUnwind&) {
    }
    ThreadDone(r);
}

}  // namespace

}  // namespace kern
}  // namespace plat

using namespace plat;
using namespace plat::kern;

namespace testdev {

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
