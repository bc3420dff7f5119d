// SPDX-License-Identifier: MIT
// signals.cpp - OS/2 signals: handlers set by DosSetSigHandler, run on
// thread 1 at its next service call or inside its current wait.
//
// A signal with a handler waits for thread 1 (one of each kind at a time);
// a process flag that comes before any action is set for it waits for one;
// Ctrl-C, kill and Ctrl-Break without one end the process, as does a
// hang-up or an unattended host signal (signalthread.cpp), on a thread of
// its own (EndFromOutside).  During an ending signals are held, then
// dropped.  The numbers and their host signals: the signal table (private.h).
#include "process/private.h"

namespace plat {
namespace kern {

// A signal is waiting for thread 1 and may run now.
bool SignalWaits(ThreadRec* me) {
    Proc* p = me->proc;
    return me->tid == 1 && p && p->sigPending.load() && !p->handlerRunning.load() &&
           !p->exitListRunning.load() && !p->stopAll.load();
}

// Thread 1 runs the signals waiting for it, one after another.
void RunWaitingSignals(ThreadRec* me) {
    Kernel& k = KernelState();
    Proc* p = me->proc;
    for (;;) {
        PendingSignal s;
        PFNSIGHANDLER h;
        USHORT act;
        {
            std::lock_guard<Lock> g(k.m);
            if (!SignalWaits(me) || p->pending.empty()) {
                if (p->pending.empty()) p->sigPending = false;
                return;
            }
            s = p->pending.front();
            p->pending.pop_front();
            p->sigPending = !p->pending.empty();
            h = s.os2 ? p->handler[s.os2] : nullptr;
            act = s.os2 ? p->action[s.os2] : SIGA_KILL;
            p->handlerRunning = true;
        }
        // The test's own thread has no process to end: endings held back
        // for it are dropped (outside is a mark on the record, which only
        // the test devices make).
        if (s.os2 == 0) {
            if (!me->outside) EndProcess(me, TC_KILLPROCESS, 0, s.host);  // a hang-up held back
        } else if (act == SIGA_ACCEPT && h) {
            h(0, s.os2);
        } else if (act == SIGA_KILL && IsKillSignal(s.os2) && !me->outside) {
            EndProcess(me, TC_KILLPROCESS, 0, s.host);
        }
        std::lock_guard<Lock> g(k.m);
        p->handlerRunning = false;
    }
}

// Wakes thread 1 of p for its signals.  KernelState().m held.
static void WakeThread1Locked(Proc* p) {
    ThreadRec* t1 = FindTidLocked(p, 1);
    if (!t1) return;
    MarkAwakeLocked(t1);
    if (std::condition_variable_any* cv = t1->foreignCv.load()) cv->notify_all();
}

// A signal arrives for process p.
void DeliverSignal(Proc* p, USHORT os2, int hostSig) {
    Kernel& k = KernelState();
    if (!ValidSignal(os2)) return;
    // During an ending (a trap's too, whose thread may hold the lock for
    // good) signals are held and then dropped.
    if (p->stopAll.load() || p->ended.load() || gTrapSeen.load()) return;
    {
        std::lock_guard<Lock> g(k.m);
        if (p->stopAll.load() || p->ended.load()) return;  // held, then dropped
        const USHORT act = p->action[os2];
        const bool handled = act == SIGA_ACCEPT && p->handler[os2];
        if (handled || (act == SIGA_KILL && IsKillSignal(os2) && p->handlerRunning.load())) {
            for (const PendingSignal& q : p->pending)
                if (q.os2 == os2) return;
            p->pending.push_back({os2, hostSig});
            p->sigPending = true;
            WakeThread1Locked(p);
            return;
        }
        if (!IsKillSignal(os2) && !p->actionSet[os2]) {
            // Too early for the program (still starting): kept for its handler.
            if (p->early[os2] == 0) p->early[os2] = hostSig;
            return;
        }
        if (act != SIGA_KILL || !IsKillSignal(os2)) return;  // ignored
    }
    EndFromOutside(p, TC_KILLPROCESS, hostSig);
}

// The process ends with exit type 3 and then dies of hostSig (after a
// handler that runs now, if one does), and nobody is there to answer a
// prompt: the keyboard reads ESC from now on.
// The signal is recorded before the keyboard goes: a thread that the lost
// keyboard ends first (a prompt answered by ESC, then DosExit) ends the
// process by this signal all the same, as an ending after a handler does.
void EndUnattended(Proc* p, int hostSig) {
    Kernel& k = KernelState();
    bool end = false;
    if (!(p->stopAll.load() || p->ended.load() || gTrapSeen.load())) {
        std::lock_guard<Lock> g(k.m);
        if (!(p->stopAll.load() || p->ended.load())) {
            p->pending.push_back({0, hostSig});
            if (p->handlerRunning.load()) {
                p->sigPending = true;
                WakeThread1Locked(p);
            } else {
                end = true;
            }
        }
    }
    KeyboardGone();
    if (end) EndFromOutside(p, TC_KILLPROCESS, hostSig);
}

// The terminal went away: an unattended ending by SIGHUP.
void Hangup(Proc* p) { EndUnattended(p, SIGHUP); }

}  // namespace kern
}  // namespace plat

using namespace plat;
using namespace plat::kern;

// Installs a handler (action 2), the default (0: Ctrl-C, Ctrl-Break and kill
// end the process) or ignore (1) for signals 1, 3, 4, 5, 6, 7; 4
// (acknowledge) leaves things as they are.  The previous routine and action
// are handed back where asked.
static USHORT DosSetSigHandlerBody(plat::InService, PFNSIGHANDLER routine, PFNSIGHANDLER* prevRoutine,
                                   PUSHORT prevAction, USHORT action, USHORT sigNum) {
    if (!ValidSignal(sigNum)) return ERROR_INVALID_SIGNAL_NUMBER;
    if (action > SIGA_ACKNOWLEDGE || action == SIGA_ERROR) return ERROR_INVALID_PARAMETER;
    if (action == SIGA_ACCEPT && !routine) return ERROR_INVALID_PARAMETER;
    Proc* p = ProcOf(Self());
    if (!p) return ERROR_INVALID_FUNCTION;
    std::lock_guard<Lock> g(KernelState().m);
    if (prevRoutine) *prevRoutine = p->handler[sigNum];
    if (prevAction) *prevAction = p->action[sigNum];
    if (action == SIGA_ACKNOWLEDGE) return NO_ERROR;
    p->action[sigNum] = action;
    p->handler[sigNum] = action == SIGA_ACCEPT ? routine : nullptr;
    p->actionSet[sigNum] = true;
    // A flag that came before any action was set goes to the handler now.
    if (const int host = p->early[sigNum]) {
        p->early[sigNum] = 0;
        if (action == SIGA_ACCEPT && !p->stopAll.load() && !p->ended.load()) {
            p->pending.push_back({sigNum, host});
            p->sigPending = true;
            WakeThread1Locked(p);
        }
    }
    return NO_ERROR;
}

USHORT DosSetSigHandler(PFNSIGHANDLER routine, PFNSIGHANDLER* prevRoutine, PUSHORT prevAction, USHORT action,
                        USHORT sigNum) {
    return plat::Service("DosSetSigHandler", DosSetSigHandlerBody, routine, prevRoutine, prevAction, action,
                         sigNum);
}
