// SPDX-License-Identifier: MIT
// wait.cpp - the kernel's one wait: sleeps, semaphores, the gate.
//
// A wait blocks on the thread's own futex word (wake.cpp) and looks again
// after each wake-up: at the ending of its process, the critical section,
// thread 1's signals, what it waits for and its deadline.
#include "kernel/private.h"
#include "service.h"

namespace plat {
namespace kern {

// Blocks in an own wait until woken or until the deadline (-1 none); the
// devices say how long the futex sleep lasts (the settable clock wakes its
// threads itself).  KernelState().m held.
void Block(std::unique_lock<Lock>& lk, ThreadRec* me, int64_t deadline, bool idle, void* sem) {
    Kernel& k = KernelState();
    Proc* p = me->proc;
    me->blocked = true;
    me->deadline = deadline;
    me->idleWait = idle;
    me->waitSem = sem;
    if (!me->waiting) {
        k.waiters.push_back(me);
        me->waiting = true;
    }
    if (const KernelSim* s = KernelSimInUse()) s->blocking(me);
    if (me->handPending && !(p && sem == &p->critOwner)) {
        // The idle-time threads that wait for this one to block go on (not
        // yet while the gate holds it: it has not taken the clear).
        me->handPending = false;
        WakeSemLocked(me);
    }
    // A wake-up counts from here on: it is decided under KernelState().m, after this.
    const uint32_t seen = me->wakeWord.load(std::memory_order_acquire);
    lk.unlock();
    const int64_t until = KernelDevicesInUse().futexUntil(deadline);
    while (me->wakeWord.load(std::memory_order_acquire) == seen)
        if (!FutexWait(&me->wakeWord, seen, until)) break;
    lk.lock();
    if (me->blocked) {  // woke by itself: time-out or spurious
        me->blocked = false;
        if (const KernelSim* s = KernelSimInUse()) s->woke(me);
    }
    me->waitSem = nullptr;
    me->deadline = -1;
    me->idleWait = false;
}

// The one wait of the kernel's services.  KernelState().m held on entry and exit.
bool Wait(std::unique_lock<Lock>& lk, ThreadRec* me, WaitFor& w) {
    Proc* p = ProcOf(me);
    if (me->outside) return KernelSimInUse()->outsideWait(lk, me, w);
    bool result = false;
    // An idle-time wait looks at the idle clock only at its checks: woken
    // before the check it planned (a spurious or a backstop wake-up, the
    // end of a signal routine) it blocks again until that check.
    int64_t check = -1;
    for (;;) {
        // The host's idle clock is read without KernelState().m: a read of /proc/stat
        // takes some microseconds, and the others' waits need the lock.  A
        // reading younger than kIdleReadNs (the same check) is carried
        // forward at its share; the next check reads afresh.
        double idleNow = 0;
        if (w.idle) {
            int64_t readAt;
            w.failed = KernelDevicesInUse().idleNow(lk, kIdleReadNs, &readAt, &idleNow);
            if (w.failed) break;
        }
        if (p && MustStop(me)) {
            Unlist(me);
            lk.unlock();
            StopThisThread(me);
        }
        if (p && GateClosed(p, me)) {
            // Time held at the gate is no time away for an idle-time
            // thread: one that came straight back from its last sleep is
            // still straight back when let go, whether the gate held it in
            // its sleep or at the service's entry.
            const int64_t heldFrom = NowNs();
            Block(lk, me, -1, false, &p->critOwner);
            if (me->idleLastWakeNs != INT64_MIN) me->idleLastWakeNs += NowNs() - heldFrom;
            continue;
        }
        if (p && SignalDue(me)) {
            Unlist(me);
            lk.unlock();
            RunSignals(me);
            lk.lock();
            continue;
        }
        if (w.ready && w.ready(w.ctx)) {
            result = true;
            break;
        }
        const int64_t now = NowNs();
        int64_t next = w.deadline;
        if (w.idle) {
            if (check >= 0 && now < check) {
                next = check;
            } else {
                const double moved = idleNow - w.idleStart;
                if (moved >= w.idleNeed - kIdleSlackNs) break;
                next = check = NextCheck(me, now);
            }
        } else if (w.deadline >= 0 && now >= w.deadline) {
            break;
        }
        Block(lk, me, next, w.idle, w.sem);
        if (w.idle && next >= 0) {
            const int64_t after = NowNs();
            if (after >= next) KernelDevicesInUse().noteLateness(me, after, after - next);
        }
    }
    Unlist(me);
    return result;
}

}  // namespace kern
}  // namespace plat
