// SPDX-License-Identifier: MIT
// takeoverlock.cpp - Lock, the platform's mutex, which the threads that
// outlive a trap take over from the trapped thread.
//
// A thread that traps is parked for good in the trap handler, with every
// lock it held.  A platform lock whose holder is the trapped thread is then
// taken over by whoever needs it (the ending thread on its way through the
// exit list, the signal thread, the terminal's writer), one at a time
// through the lock's second mutex, so that a trap inside a platform call
// never hangs the ending.  The C library's own locks (the heap's, inside
// malloc) cannot be taken over: the signal thread's watch on trap endings
// is for them.  Every platform lock counts in its holder's record (an
// emergency restore of the terminal for a trapped thread that holds one).
#include "kernel/private.h"

#include <chrono>

namespace plat {

namespace kern {

std::atomic<bool> gTrapEnding{false};
std::atomic<pid_t> gTrappedHost{0};
std::atomic<pid_t> gEnderHost{0};
std::atomic<bool> gTrapEnderWaited{false};

namespace {

// Tries of a lock before its thread sleeps on it (a pause after each: about
// 10 microseconds in all on an x86 server).
constexpr int kLockSpins = 200;

// A thread asleep on a lock looks this often whether its holder trapped
// (the holder's giving it back wakes it at once).
constexpr auto kLookAgain = std::chrono::milliseconds(20);

// A lock held with no holder recorded (its holder trapped between taking
// it and writing its name, as an outside SIGABRT may make it) is taken over
// after this many looks: any other thread writes its name within
// nanoseconds.
constexpr int kUnnamedLooks = 5;

// Counts the platform locks the calling thread holds.  Only the thread
// itself writes its count (others read it once it trapped), so a plain
// load and store do: no locked instruction on the way of every lock.
void NoteHeld(int d) {
    if (ThreadRec* r = tSelfRecord)
        r->locksHeld.store(r->locksHeld.load(std::memory_order_relaxed) + d, std::memory_order_relaxed);
}

// A short pause in a spin on a lock.
inline void SpinPause() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#elif defined(__aarch64__)
    asm volatile("yield");
#endif
}

// The trap ending's thread.
bool IsTrapEnder(pid_t me) { return gTrapEnding.load() && me == gEnderHost.load(); }

}  // namespace

// Before a thread blocks: the trap ending's thread has got as far as a wait.
void NoteWaitOfTrapEnder() {
    if (IsTrapEnder(HostTid())) gTrapEnderWaited = true;
}

}  // namespace kern

using namespace kern;

// The lock is held by a thread that trapped.
bool Lock::MayTakeOver() {
    const pid_t trapped = gTrappedHost.load(std::memory_order_relaxed);
    return trapped != 0 && owner_.load() == trapped;
}

// m_ taken by me.  The holder's name is only looked at by threads that
// wait for it once a trap was noted: a release store is seen by them as
// soon as a full fence would be, and costs no locked instruction.
void Lock::Took(pid_t me) {
    owner_.store(me, std::memory_order_release);
    NoteHeld(1);
}

// Takes the lock: from its holder, or, once its holder has trapped, in turn
// with the other threads that go on.
void Lock::lock() {
    const pid_t me = HostTid();
    // The platform's locks are held for a few microseconds at most; the
    // threads that wake on the same tick meet on them.  Looking again a few
    // times costs less than going to sleep on the mutex and being woken
    // (two context switches).
    if (!MayTakeOver())
        for (int i = 0; i < kLockSpins; ++i) {
            if (m_.try_lock()) {
                Took(me);
                return;
            }
            SpinPause();
        }
    int unnamed = 0;
    for (;;) {
        if (MayTakeOver()) break;
        // The system clock, not the steady one: its timed lock is the one
        // the thread sanitizer follows.  A jump of the clock only delays
        // the next look; a lock given back wakes the thread all the same.
        if (m_.try_lock_until(std::chrono::system_clock::now() + kLookAgain)) {
            Took(me);
            return;
        }
        const pid_t trapped = gTrappedHost.load();
        if (trapped == 0 || owner_.load() != 0) {
            unnamed = 0;
        } else if (++unnamed >= kUnnamedLooks) {
            pid_t none = 0;
            owner_.compare_exchange_strong(none, trapped);
        }
    }
    over_.lock();
    overOwner_.store(me);
    NoteHeld(1);
}

// Gives the lock back.
void Lock::unlock() {
    NoteHeld(-1);
    if (overOwner_.load() == HostTid()) {
        // Taken over: m_ stays with the trapped thread.
        overOwner_.store(0);
        over_.unlock();
        return;
    }
    owner_.store(0, std::memory_order_release);
    m_.unlock();
}

// Takes the lock if it is free (or, its holder trapped, not taken over by
// another thread just now).
bool Lock::try_lock() {
    const pid_t me = HostTid();
    if (!MayTakeOver() && m_.try_lock()) {
        Took(me);
        return true;
    }
    if (MayTakeOver() && over_.try_lock()) {
        overOwner_.store(me);
        NoteHeld(1);
        return true;
    }
    return false;
}

}  // namespace plat
