// SPDX-License-Identifier: MIT
// wake.cpp - futex words and wake-ups: decided under the kernel's lock,
// sent after it.
//
// Waits cost their thread one sleep and one wake-up: each thread sleeps on
// a futex word of its own; a wake-up is decided under the kernel's lock and
// goes out once that lock is let go (so the woken thread does not run into
// it), and only to threads that are blocked - a clear wakes the semaphore's
// waiters, leaving the critical section only the threads the gate holds.
// The kernel's state is never freed: threads may run while the process
// exits, and no static destructor runs under them.
#include "kernel/private.h"

#include <errno.h>
#include <linux/futex.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <cstdint>

namespace plat {
namespace kern {

static_assert(sizeof(std::atomic<uint32_t>) == sizeof(uint32_t) && std::atomic<uint32_t>::is_always_lock_free,
              "a wake-up word is a plain 32-bit futex word");

namespace {

// The futex call whose timeout is two longs: a 64-bit processor's, and a
// 32-bit one's where futex_time64 is missing.
long FutexWaitLongs(uint32_t* w, uint32_t seen, bool timed, int64_t sec, int64_t nsec) {
    struct {
        long tv_sec, tv_nsec;
    } ts = {long(sec), long(nsec)};
    return syscall(SYS_futex, w, FUTEX_WAIT_BITSET_PRIVATE, seen, timed ? &ts : nullptr, nullptr,
                   FUTEX_BITSET_MATCH_ANY);
}

}  // namespace

// Sleeps while the word still holds seen, until a wake-up or the absolute
// deadline on CLOCK_MONOTONIC (ns; -1 none).  False when the deadline came.
// The timeout goes to the kernel in the layout its call takes, whatever the
// C library's time_t: a 32-bit processor's futex takes 32-bit seconds and
// nanoseconds, its futex_time64 (Linux 5.1 on) 64-bit ones, as a 64-bit
// processor's futex does.
bool FutexWait(std::atomic<uint32_t>* word, uint32_t seen, int64_t untilNs) {
    uint32_t* const w = reinterpret_cast<uint32_t*>(word);
    const bool timed = untilNs >= 0;
    const int64_t sec = timed ? untilNs / kSecNs : 0;
    const int64_t nsec = timed ? untilNs % kSecNs : 0;
    long rc;
#if defined(SYS_futex_time64)
    struct {
        int64_t tv_sec, tv_nsec;
    } ts64 = {sec, nsec};
    rc = syscall(SYS_futex_time64, w, FUTEX_WAIT_BITSET_PRIVATE, seen, timed ? &ts64 : nullptr, nullptr,
                 FUTEX_BITSET_MATCH_ANY);
    if (rc == -1 && errno == ENOSYS) rc = FutexWaitLongs(w, seen, timed, sec, nsec);
#else
    static_assert(sizeof(long) == 8, "a processor without futex_time64 takes a 64-bit timeout in futex");
    rc = FutexWaitLongs(w, seen, timed, sec, nsec);
#endif
    return !(rc == -1 && errno == ETIMEDOUT);
}

// Wakes a thread's own wait: one more wake-up on its word.
void WakeThread(ThreadRec* r) {
    r->wakeWord.fetch_add(1, std::memory_order_release);
    syscall(SYS_futex, reinterpret_cast<uint32_t*>(&r->wakeWord), FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0);
}

// The wake-ups put off until KernelState().m was let go.
void WakeLater::Deliver() {
    for (int i = 0; i < n; ++i) WakeThread(r[i]);
    n = 0;
}

// A thread woken for a reason (a clear, the clock, the gate, an ending)
// counts as running at once, so that Settle waits for it.  Only a thread
// that is blocked is woken.  KernelState().m held.
void MarkAwakeLocked(ThreadRec* r, WakeLater* later) {
    if (!r->blocked) return;
    r->blocked = false;
    if (const KernelSim* s = KernelSimInUse()) s->woke(r);
    if (later && later->n < WakeLater::kRoom)
        later->r[later->n++] = r;
    else
        WakeThread(r);
}

// Wakes the threads in own waits of p (nullptr: all) and the WaitUntil
// waits too.  KernelState().m held.
void WakeLocked(Proc* p) {
    Kernel& k = KernelState();
    for (ThreadRec* r : k.waiters)
        if (!p || r->proc == p) MarkAwakeLocked(r);
    for (ThreadRec* r : k.foreign)
        if (!p || r->proc == p)
            if (std::condition_variable_any* cv = r->foreignCv.load()) cv->notify_all();
}

// Wakes the own waits on one word (a semaphore, or the critical section
// for the gate).  KernelState().m held.
void WakeSemLocked(void* sem, WakeLater* later) {
    for (ThreadRec* r : KernelState().waiters)
        if (r->waitSem == sem) MarkAwakeLocked(r, later);
}

// Takes r out of a list of waiters (its order is not kept).  KernelState().m
// held.
void RemoveWaiter(std::vector<ThreadRec*>& list, ThreadRec* r) {
    for (size_t i = 0; i < list.size(); ++i)
        if (list[i] == r) {
            list[i] = list.back();
            list.pop_back();
            return;
        }
}

// Leaves the waiter list.  KernelState().m held.
void Unlist(ThreadRec* me) {
    if (!me->waiting) return;
    RemoveWaiter(KernelState().waiters, me);
    me->waiting = false;
}

}  // namespace kern

}  // namespace plat
