// SPDX-License-Identifier: MIT
// ending.cpp - the ending thread and the exit list; DosExit, DosExitList.
//
// Every ending runs on one thread, the ending thread: the thread that called
// DosExit(1), thread 1 for a signal that its handler ends the process with,
// or a thread of the platform's own (given a TID for the purpose) for a
// signal without a handler, a hang-up or a trap.  From the moment an ending
// begins every other thread of the process stops at its next service call
// or when its wait wakes; then the exit-list routines run one after another
// in the order they were added, each once, and the process ends (on the test
// devices the ending is recorded and every thread unwinds).
#include "process/private.h"

#include <cstdlib>

namespace plat {
namespace kern {

// True when the calling thread must stop: its process is ending, and not
// on this thread.
bool ThreadMustStop(ThreadRec* me) {
    Proc* p = me->proc;
    return p && p->stopAll.load() && p->ender.load() != me;
}

// Stops the calling thread for good: on the host it waits until the
// process is gone, on the test devices it leaves its routine.
void StopThreadForGood(ThreadRec* me) {
    ProcessDevicesInUse().stopThread(me);
    std::abort();  // stopThread does not come back
}

// Runs the exit-list routines not run yet, one after another.
void RunExitList(Proc* p) {
    Kernel& k = KernelState();
    std::unique_lock<Lock> lk(k.m);
    p->exitListRunning = true;
    while (p->exitNext < p->exitList.size()) {
        PFNEXITLIST fn = p->exitList[p->exitNext++];
        const USHORT type = p->exitType;
        lk.unlock();
        try {
            fn(type);
        } catch (RoutineDone&) {
        }
        lk.lock();
    }
    p->exitListRunning = false;
    // Signals that came while it ran were held; they go now.
    p->pending.clear();
    p->sigPending = false;
}

// The process's last step after its exit list.
void Finish(Proc* p, bool emergency) {
    ProcessDevicesInUse().finish(p, emergency);
    std::abort();  // finish does not come back
}

// The calling thread becomes the ending thread (or, if another was
// first, stops), runs the exit list and ends the process.
void EndProcess(ThreadRec* me, USHORT exitType, int code, int hostSig) {
    if (OnGivenStack(me)) {
        // The exit list runs on this thread's own stack, not on the one its
        // routine was given, which may be too small for the routines and
        // for unwinding.
        me->endType = exitType;
        me->endCode = code;
        me->endSig = hostSig;
        LeaveRoutine(me, ThreadRec::Then::End);
    }
    Kernel& k = KernelState();
    Proc* p = me->proc;
    bool first = false;
    {
        std::lock_guard<Lock> g(k.m);
        if (!p->stopAll.load()) {
            // A hang-up or unattended signal held back while a handler ran:
            // the process that the handler ends dies of it all the same.
            if (!hostSig)
                for (const PendingSignal& q : p->pending)
                    if (q.os2 == 0) {
                        hostSig = q.host;
                        break;
                    }
            first = true;
            p->stopAll = true;
            p->ender = me;
            p->exitType = exitType;
            p->exitCode = code;
            p->hostSignal = hostSig;
            p->pending.clear();
            p->sigPending = false;
            WakeLocked(p);
        }
    }
    // Another ending was first: this thread only stops.
    if (!first && p->ender.load() != me) StopThreadForGood(me);
    RunExitList(p);
    Finish(p, false);
}

// An ending that no thread of the process asked for (a signal without a
// handler, a hang-up, a trap): it runs on a thread of its own, the host's
// ending thread (ender.cpp) or a helper of the simulated process.
void EndFromOutside(Proc* p, USHORT exitType, int hostSig) {
    ProcessDevicesInUse().endFromOutside(p, exitType, hostSig);
}

// The process ends through exit() (main returned): the exit list runs on
// the way out, unless an ending already ran it.  Registered by the host's
// start-up only.
void AtExitHook() {
    Kernel& k = KernelState();
    Proc* p = k.host;
    if (!p || !ProcessDevicesInUse().exitListAtExit) return;
    ThreadRec* me = Self();
    {
        std::lock_guard<Lock> g(k.m);
        if (p->stopAll.load()) return;
        p->stopAll = true;
        p->ender = me;
        p->exitType = TC_EXIT;
        WakeLocked(p);
    }
    if (me->proc != p) me->proc = p;
    RunExitList(p);
    VideoRestoreTerminal();
}

}  // namespace kern
}  // namespace plat

using namespace plat;
using namespace plat::kern;

// Action 1 ends the process with the code after its exit list; action 0
// ends the calling thread (on thread 1 the process).  Inside an exit-list
// routine it ends that routine's turn and the code becomes the process's.
static void DosExitBody(plat::InService, USHORT action, USHORT exitCode) {
    ThreadRec* me = Self();
    Proc* p = ProcOf(me);
    if (!p || me->outside) {
        // No process to end (a thread of the platform's own), or the test's
        // own thread.
        ProcessDevicesInUse().exitOutside(action, exitCode);
        std::abort();  // exitOutside does not come back
    }
    if (p->exitListRunning.load() && p->ender.load() == me) {
        {
            std::lock_guard<Lock> g(KernelState().m);
            if (!p->hostSignal) p->exitCode = exitCode;
        }
        throw RoutineDone{};
    }
    if (action == EXIT_THREAD && me->tid != 1) LeaveRoutine(me, ThreadRec::Then::Stop);
    EndProcess(me, TC_EXIT, exitCode, 0);
}

void DosExit(USHORT action, USHORT exitCode) { plat::Service("DosExit", DosExitBody, action, exitCode); }

// 1 adds a routine (kept in order, once), 2 removes one, 3 ends the
// running routine's turn (only during exit processing).
static USHORT DosExitListBody(plat::InService, USHORT fnCode, PFNEXITLIST routine) {
    ThreadRec* me = Self();
    Proc* p = ProcOf(me);
    if (!p) return ERROR_INVALID_FUNCTION;
    Kernel& k = KernelState();
    switch (fnCode) {
        case EXLST_ADD: {
            if (!routine) return ERROR_INVALID_PARAMETER;
            std::lock_guard<Lock> g(k.m);
            for (PFNEXITLIST f : p->exitList)
                if (f == routine) return NO_ERROR;
            p->exitList.push_back(routine);
            return NO_ERROR;
        }
        case EXLST_REMOVE: {
            std::lock_guard<Lock> g(k.m);
            for (size_t i = 0; i < p->exitList.size(); ++i)
                if (p->exitList[i] == routine) {
                    p->exitList.erase(p->exitList.begin() + long(i));
                    if (i < p->exitNext) --p->exitNext;
                    return NO_ERROR;
                }
            return ERROR_INVALID_FUNCTION;
        }
        case EXLST_EXIT:
            if (p->exitListRunning.load() && p->ender.load() == me) throw RoutineDone{};
            return ERROR_INVALID_FUNCTION;
        default: return ERROR_INVALID_FUNCTION;
    }
}

USHORT DosExitList(USHORT fnCode, PFNEXITLIST routine) {
    return plat::Service("DosExitList", DosExitListBody, fnCode, routine);
}
