// SPDX-License-Identifier: MIT
// processdevices.cpp - the test devices' halves of the process family's backend:
// threads that stop by leaving their routine, endings recorded instead of
// exits, the helper thread that ends the simulated process from outside,
// and the counts of its threads that Settle waits on.
//
// The host's halves are in process/hostdevices.cpp.  Nothing here touches
// the host's signals or scheduling: the host's start-up never runs on the
// test devices, so there is no signal thread to tell.
#include "process/private.h"
#include "testdev.h"
#include "testdev/private.h"

#include <cstdio>
#include <cstdlib>

namespace plat {
namespace kern {

namespace {

// Host signals and alternate stacks are the host's.
void* EnterTestThread() { return nullptr; }
void LeaveTestThread(void*) {}

// The thread leaves its routine.
[[noreturn]] void StopTestThread(ThreadRec* me) { LeaveRoutine(me, ThreadRec::Then::Stop); }

// The end is recorded; the ending thread unwinds.
[[noreturn]] void FinishTest(Proc* p, bool) {
    Kernel& k = KernelState();
    {
        std::lock_guard<Lock> g(k.m);
        if (p->hostSignal) p->exitCode = 128 + p->hostSignal;
        p->ended = true;
        WakeLocked(p);
        k.settleCv.notify_all();
    }
    throw ThreadUnwind{};
}

// The helper that ends the process from outside.
void TestEnderBody(ThreadRec* r) {
    NameThisThread("TestEnderBody");
    try {
        EndProcess(r, r->endType, 0, r->endSig);
    } catch (ThreadUnwind&) {
    }
    ThreadDone(r);
}

// A helper thread of the simulated process becomes its ending thread.
void EndTestFromOutside(Proc* p, USHORT exitType, int hostSig) {
    Kernel& k = KernelState();
    if (!p->simulated) return;  // the test's own thread: nothing to end
    ThreadRec* r = new ThreadRec;
    {
        std::lock_guard<Lock> g(k.m);
        if (p->stopAll.load()) {
            delete r;
            return;
        }
        const TID tid = FreeTidLocked(p);
        if (!tid) {
            delete r;
            return;
        }
        r->tid = tid;
        r->proc = p;
        r->endType = exitType;
        r->endSig = hostSig;
        p->threads[tid] = r;
        p->running.fetch_add(1);
        p->alive.fetch_add(1);
    }
    if (!LaunchThread(r, TestEnderBody, 0)) {
        std::fprintf(stderr, "testdev: cannot start the ending thread\n");
        std::abort();
    }
}

// Only recorded (by ApplyHostPriority): testdev::HostPriority reads it.
void ApplyNoPriority(ThreadRec*) {}
void SpreadNoThread(ThreadRec*, bool) {}

// The test's own thread has no process whose thread it could start.
bool RefuseOutsideThread(ThreadRec* me) {
    if (!me->outside) return false;
    std::fprintf(stderr,
                 "testdev: DosCreateThread needs a process: start the code with "
                 "testdev::Start or testdev::Run\n");
    return true;
}

// The test sees the call.
[[noreturn]] void ExitTestOutside(USHORT action, USHORT exitCode) {
    throw testdev::ExitCalled{action, exitCode};
}

// Settle waits until every thread of the simulated process is blocked, and
// the process's end until every one of its host threads is gone.
void CountThreadAdded(Proc* p) {
    if (!p->simulated) return;
    p->running.fetch_add(1);
    p->alive.fetch_add(1);
}

void CountThreadNotStarted(Proc* p) {
    if (!p->simulated) return;
    p->running.fetch_sub(1);
    p->alive.fetch_sub(1);
}

void CountThreadDone(Proc* p) {
    if (p->simulated) {
        p->running.fetch_sub(1);
        KernelState().activity.fetch_add(1);
    }
    p->alive.fetch_sub(1);
}

void TellNoSignalThread(char) {}

const ProcessDevices kTestProcessDevices = {
    EnterTestThread, LeaveTestThread, StopTestThread,  FinishTest,         EndTestFromOutside,
    ApplyNoPriority, SpreadNoThread,  ExitTestOutside, TellNoSignalThread, false,
};

const ProcessSim kTestProcessSim = {
    RefuseOutsideThread,
    CountThreadAdded,
    CountThreadNotStarted,
    CountThreadDone,
};

}  // namespace

void UseTestProcessDevices() { InstallProcessDevices(&kTestProcessDevices, &kTestProcessSim); }

}  // namespace kern
}  // namespace plat
