// SPDX-License-Identifier: MIT
// semaphores.cpp - RAM semaphores: DosSemRequest, DosSemClear, DosSemSet,
// DosSemWait and DosSemSetWait.
//
// A semaphore is a word of the program's: 0 clear, 1 set.  Waiters block in
// the kernel's wait on the word's address; a clear wakes them (and an
// idle-time thread hands over, as on a single processor).
#include "kernel/private.h"
#include "service.h"

using namespace plat;
using namespace plat::kern;

namespace {

// The semaphore's word.
ULONG* Word(HSEM h) { return static_cast<ULONG*>(h); }

// The semaphore is clear.
bool SemIsClear(void* h) { return __atomic_load_n(Word(h), __ATOMIC_ACQUIRE) == 0; }

// Sets the semaphore if it is clear; true if this call set it.
bool SemTake(void* h) {
    ULONG expected = 0;
    return __atomic_compare_exchange_n(Word(h), &expected, 1u, false, __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE);
}

// Waits until ready(h) or the time-out (ms; negative: none; 0: no wait).
// The thread that ends the process waits without a time-out for nobody: a
// semaphore left set (by a thread that trapped, or was stopped, inside the
// bracket it guards) can no longer be cleared by anyone else, so the ending
// goes on as if it had been cleared, a request leaving it set for itself.
USHORT SemWait(HSEM h, LONG timeout, bool (*ready)(void*)) {
    if (ready(h)) return NO_ERROR;
    if (timeout == 0) return ERROR_SEM_TIMEOUT;
    ThreadRec* me = Self();
    if (Proc* p = ProcOf(me); timeout < 0 && p && EndsAlone(p, me)) return NO_ERROR;
    BeforeBlock();
    bool ok = false;
    USHORT failed;
    {
        std::unique_lock<Lock> lk(KernelState().m);
        WaitFor w;
        w.ready = ready;
        w.ctx = h;
        w.sem = h;
        failed = timeout > 0 ? SetUpTimeout(lk, w, me, timeout) : NO_ERROR;
        if (failed == NO_ERROR) {
            ok = Wait(lk, me, w);
            failed = w.failed;
            if (!ok && !failed && w.idle) NoteIdleWake(me, w);
        }
    }
    RefreshInfoSeg();
    if (failed) return failed;
    return ok ? NO_ERROR : ERROR_SEM_TIMEOUT;
}

}  // namespace

// Waits until the semaphore is clear, then sets it: 0 obtained, 121 timed out.
static USHORT DosSemRequestBody(plat::InService, HSEM hsem, LONG timeout) {
    if (!hsem) return ERROR_INVALID_HANDLE;
    return SemWait(hsem, timeout, SemTake);
}

USHORT DosSemRequest(HSEM hsem, LONG timeout) {
    return plat::Service("DosSemRequest", DosSemRequestBody, hsem, timeout);
}

// A thread that an idle-time thread's clear of sem woke and that has not
// blocked again (nullptr: none).  KernelState().m held.
static ThreadRec* HandPendingLocked(void* sem) {
    return FindThreadLocked([sem](ThreadRec* r) { return r->handPending && r->handSem == sem; });
}

// Clears the semaphore and wakes its waiters.  An idle-time thread hands
// over, as on a single processor, where any other ready thread runs before
// it: it goes on only once the threads it woke have blocked again, and it
// clears only once an earlier clear that woke a thread has been taken (a
// tick at most each).  The rounds that idle-time threads complete one after
// another at a check so each reach the waiter.
static USHORT DosSemClearBody(plat::InService, HSEM hsem) {
    if (!hsem) return ERROR_INVALID_HANDLE;
    ThreadRec* me = Self();
    std::unique_lock<Lock> lk(KernelState().m);
    // The class is read under the lock that DosSetPrty writes it under.
    const bool handOver = me->tid != 0 && me->prtyClass == PRTYC_IDLETIME && ProcOf(me);
    if (!handOver) {
        __atomic_store_n(Word(hsem), 0u, __ATOMIC_RELEASE);
        WakeLater later;
        WakeSemLocked(hsem, &later);
        lk.unlock();
        later.Deliver();
        return NO_ERROR;
    }
    me->handWait = true;  // its back-stop is no wake-up for others to join
    int64_t until = TickDeadline(NowNs(), 1);
    // An earlier clear is still on its way to a waiter: after it.
    while (SemIsClear(hsem) && NowNs() < until && !MustStop(me))
        if (ThreadRec* r = HandPendingLocked(hsem))
            Block(lk, me, until, false, r);
        else
            break;
    __atomic_store_n(Word(hsem), 0u, __ATOMIC_RELEASE);
    WakeLater later;
    WakeSemLocked(hsem, &later);
    for (int i = 0; i < later.n; ++i) {
        later.r[i]->handPending = true;
        later.r[i]->handSem = hsem;
    }
    lk.unlock();
    later.Deliver();
    lk.lock();
    until = TickDeadline(NowNs(), 1);
    while (NowNs() < until && !MustStop(me))
        if (ThreadRec* r = HandPendingLocked(hsem))
            Block(lk, me, until, false, r);
        else
            break;
    me->handWait = false;
    Unlist(me);
    return NO_ERROR;
}

USHORT DosSemClear(HSEM hsem) { return plat::Service("DosSemClear", DosSemClearBody, hsem); }

// Sets the semaphore.
static USHORT DosSemSetBody(plat::InService, HSEM hsem) {
    if (!hsem) return ERROR_INVALID_HANDLE;
    SemTake(hsem);
    return NO_ERROR;
}

USHORT DosSemSet(HSEM hsem) { return plat::Service("DosSemSet", DosSemSetBody, hsem); }

// Waits until the semaphore is clear, without setting it.
static USHORT DosSemWaitBody(plat::InService, HSEM hsem, LONG timeout) {
    if (!hsem) return ERROR_INVALID_HANDLE;
    return SemWait(hsem, timeout, SemIsClear);
}

USHORT DosSemWait(HSEM hsem, LONG timeout) {
    return plat::Service("DosSemWait", DosSemWaitBody, hsem, timeout);
}

// Sets the semaphore, then waits until it is clear.
static USHORT DosSemSetWaitBody(plat::InService, HSEM hsem, LONG timeout) {
    if (!hsem) return ERROR_INVALID_HANDLE;
    SemTake(hsem);
    return SemWait(hsem, timeout, SemIsClear);
}

USHORT DosSemSetWait(HSEM hsem, LONG timeout) {
    return plat::Service("DosSemSetWait", DosSemSetWaitBody, hsem, timeout);
}
