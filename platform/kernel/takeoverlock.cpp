// SPDX-License-Identifier: MIT
// takeoverlock.cpp - Lock, the platform's lock that a trap ending takes
// over.
//
// While the exit list runs after a trap, a lock that the trapped thread
// still holds is taken over by the ending thread instead of waited for, so
// that a trap inside a platform call never hangs the exit list.  Every
// platform lock counts in its holder's record (an emergency restore of the
// terminal for a trapped thread that holds one).
#include "kernel/private.h"

#include <time.h>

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

// Counts the platform locks the calling thread holds.
void NoteHeld(int d) {
    if (ThreadRec* r = tSelfRecord) r->locksHeld.fetch_add(d, std::memory_order_relaxed);
}

// A trap ending may take a lock that the trapped thread holds.
bool MayTakeOver(pid_t owner, pid_t me) {
    return gTrapEnding.load() && owner != 0 && owner == gTrappedHost.load() && me == gEnderHost.load();
}

// A short pause in a spin on a lock.
inline void SpinPause() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#elif defined(__aarch64__)
    asm volatile("yield");
#endif
}

// The trap ending's thread: the one thread that may take a lock over.  It
// becomes that thread only after the trap, while it holds no lock and waits
// for none, so every other thread may wait on the mutex itself.
bool IsTrapEnder(pid_t me) { return gTrapEnding.load() && me == gEnderHost.load(); }

}  // namespace

// Before a thread blocks: the trap ending's thread has got as far as a wait.
void NoteWaitOfTrapEnder() {
    if (IsTrapEnder(HostTid())) gTrapEnderWaited = true;
}

}  // namespace kern

using namespace kern;

// Takes the lock, or takes it over from a trapped thread during its ending.
void Lock::lock() {
    const pid_t me = HostTid();
    if (!IsTrapEnder(me)) {
        // The platform's locks are held for a few microseconds at most; the
        // threads that wake on the same tick meet on them.  Looking again a
        // few times costs less than going to sleep on the mutex and being
        // woken (two context switches).
        for (int i = 0; i < kLockSpins; ++i) {
            if (m_.try_lock()) {
                owner_.store(me);
                stolen_ = false;
                NoteHeld(1);
                return;
            }
            SpinPause();
        }
        m_.lock();
        owner_.store(me);
        stolen_ = false;
        NoteHeld(1);
        return;
    }
    // The trap ending: the lock is free, given back by a thread that still
    // runs, or held for good by the trapped thread; look again now and then.
    while (!try_lock()) {
        struct timespec ts = {0, 1000000};
        nanosleep(&ts, nullptr);
    }
}

// Gives the lock back.
void Lock::unlock() {
    NoteHeld(-1);
    if (stolen_) {
        // Taken over from a trapped thread: the mutex stays locked for it.
        stolen_ = false;
        owner_.store(gTrappedHost.load());
        return;
    }
    owner_.store(0);
    m_.unlock();
}

std::unique_lock<std::mutex> LockOrTakeOver(std::mutex& m) {
    if (!IsTrapEnder(HostTid())) return std::unique_lock<std::mutex>(m);
    // The platform's locks are held for microseconds: 50 ms of looking
    // tells a lock held for good.
    for (int i = 0; i < 50; ++i) {
        if (m.try_lock()) return std::unique_lock<std::mutex>(m, std::adopt_lock);
        struct timespec ts = {0, 1000000};
        nanosleep(&ts, nullptr);
    }
    return std::unique_lock<std::mutex>(m, std::defer_lock);
}

// Takes the lock if it is free (or may be taken over).
bool Lock::try_lock() {
    const pid_t me = HostTid();
    if (m_.try_lock()) {
        owner_.store(me);
        stolen_ = false;
        NoteHeld(1);
        return true;
    }
    if (MayTakeOver(owner_.load(), me)) {
        owner_.store(me);
        stolen_ = true;
        NoteHeld(1);
        return true;
    }
    return false;
}

}  // namespace plat
