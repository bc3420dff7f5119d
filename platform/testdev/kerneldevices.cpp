// SPDX-License-Identifier: MIT
// kerneldevices.cpp - the kernel's test backend: the settable clock, the
// count of running threads that Settle waits on, the test's own thread.
//
// A thread of the simulated process counts as running from its start until
// it blocks in a platform wait, and again from the moment something wakes it
// for a reason; a thread in another family's wait (WaitUntil) confirms each
// change of the activity counter by looking at its condition again, so
// nothing is missed between two ticks.
#include "internal.h"
#include "kernel/private.h"
#include "testdev/private.h"

#include <atomic>

namespace plat {
namespace kern {

namespace {

// How long a futex sleep lasts at most in real time: the settable clock
// wakes its sleepers itself; this only looks again now and then.
constexpr int64_t kTestBackstopNs = 200 * kMsNs;
// Another family's wait looks at its condition this often, in real time.
constexpr auto kForeignTestSlice = std::chrono::milliseconds(2);

// The thread that switched to the test devices (the test's own thread).
std::atomic<pid_t> gTestThread{0};

// The threads that Settle counts: those of the simulated process.
bool Counted(ThreadRec* r) {
    Proc* p = r->proc;
    return p && p->simulated && r->tid != 0;
}

int64_t TestGridOffset() { return 0; }

int64_t TestWallMs() { return TestKernelState().wallBaseMs.load() + VirtNow() / kMsNs; }

// The settable idle clock, read with the kernel's lock kept.
USHORT TestIdleNow(std::unique_lock<Lock>&, int64_t, int64_t* nowOut, double* clockOut) {
    const int64_t now = VirtNow();
    *nowOut = now;
    *clockOut = TestIdleClock(now);
    return TestKernelState().idleFault;
}

void NoLateness(ThreadRec*, int64_t, int64_t) {}

int64_t TestFutexUntil(int64_t) { return HostMonoNs() + kTestBackstopNs; }

void TestWaitSlice(std::unique_lock<Lock>& lock, std::condition_variable_any& cv, int64_t, int64_t) {
    cv.wait_for(lock, kForeignTestSlice);
}

void Blocking(ThreadRec* me) {
    if (!Counted(me)) return;
    Kernel& k = KernelState();
    me->proc->running.fetch_sub(1);
    k.activity.fetch_add(1);
    k.settleCv.notify_all();
}

void Woke(ThreadRec* r) {
    if (Counted(r)) r->proc->running.fetch_add(1);
}

// Counted blocked at the first look of the wait; each look after confirms
// the activity counter it saw.
bool ForeignBlocking(ThreadRec* me, uint64_t seen, bool first) {
    if (!Counted(me)) return false;
    if (first) {
        me->foreignBlocked = true;
        me->proc->running.fetch_sub(1);
        const uint64_t old = KernelState().activity.fetch_add(1);
        me->ack = (old == seen) ? old + 1 : seen;
    } else {
        me->ack = seen;
    }
    return true;
}

void ForeignWoke(ThreadRec* me) {
    me->proc->running.fetch_add(1);
    me->foreignBlocked = false;
}

// The test's own thread is TID 1 of the outside process.
bool TestAdopt(ThreadRec* r) {
    if (r->host != gTestThread.load()) return false;
    Kernel& k = KernelState();
    std::lock_guard<Lock> g(k.m);
    r->tid = 1;
    r->outside = true;
    r->proc = k.outside;
    if (k.outside) k.outside->threads[1] = r;
    return true;
}

// Timed events reach the test's own thread at its services; a watched
// thread's gates are noted; an injected failure is the service's answer.
USHORT TestAtGate(ThreadRec* me, const char* service) {
    Kernel& k = KernelState();
    if (me->outside && (k.gateArmed.load(std::memory_order_relaxed) & Kernel::kGateEvents)) {
        std::unique_lock<Lock> lk(k.m);
        FireDueEventsLocked(lk);
        lk.unlock();
        if (SignalDue(me)) RunSignals(me);
    }
    if (k.gateArmed.load(std::memory_order_relaxed) & Kernel::kGateWatch) WatchAtGate(me, service);
    if (k.gateArmed.load(std::memory_order_relaxed) & Kernel::kGateFaults) return TakeFault(service);
    return 0;
}

void NoYield() {}

const KernelDevices kTestKernelDevices = {
    VirtNow,         // now
    TestGridOffset,  // gridOffset
    TestWallMs,      // wallMs
    TestWallMs,      // wallMsCoarse
    TestIdleNow,     // idleNow
    NoLateness,      // noteLateness
    TestFutexUntil,  // futexUntil
    TestWaitSlice,   // waitSlice
    TestAdopt,       // adoptThread
    NoYield,         // yield
    RecordBeep,      // beep
};

const KernelSim kTestKernelSim = {
    OutsideWait,       // outsideWait
    OutsideWaitUntil,  // outsideWaitUntil
    Blocking,          // blocking
    Woke,              // woke
    ForeignBlocking,   // foreignBlocking
    ForeignWoke,       // foreignWoke
    TestAtGate,        // atGate
};

}  // namespace

// The calling thread is the test's own: the test devices from now on.  The
// host's start-up counts as done, so that it never runs on them.
void UseTestKernelDevices() {
    Kernel& k = KernelState();
    gTestThread = HostTid();
    k.started.store(2, std::memory_order_release);
    InstallKernelDevices(&kTestKernelDevices, &kTestKernelSim);
}

}  // namespace kern
}  // namespace plat
