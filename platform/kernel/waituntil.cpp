// SPDX-License-Identifier: MIT
// waituntil.cpp - the other families' waits, on a condition variable of
// their own, made platform waits: the ending, thread 1's signals and the
// critical section are seen to inside.
#include "kernel/private.h"
#include "service.h"

#include <condition_variable>
#include <mutex>

namespace plat {

using namespace kern;

// Another family's wait on its own condition variable.  An ending, thread
// 1's signals and the critical section are dealt with inside, with the
// caller's lock let go meanwhile: a stopped thread never comes back (test
// devices: it unwinds), a handler runs and the wait goes on.
bool WaitUntil(std::unique_lock<Lock>& lock, std::condition_variable_any& cv, int64_t deadlineNs,
               bool (*pred)(void*), void* ctx) {
    Kernel& k = KernelState();
    ThreadRec* me = Self();
    Proc* p = ProcOf(me);
    // The test's own thread moves the settable clock itself.
    if (me->outside) return KernelSimInUse()->outsideWaitUntil(lock, deadlineNs, pred, ctx);
    bool blocked = false;  // counted blocked (test devices)
    bool result = false;
    {
        std::lock_guard<Lock> g(k.m);
        me->foreignCv = &cv;
        k.foreign.push_back(me);
    }
    auto unlist = [&] {
        std::lock_guard<Lock> g(k.m);
        me->foreignCv = nullptr;
        RemoveWaiter(k.foreign, me);
    };
    auto unblock = [&] {
        if (blocked) {
            KernelSimInUse()->foreignWoke(me);
            blocked = false;
        }
    };
    for (;;) {
        const uint64_t seen = k.activity.load();
        if (p && (MustStop(me) || SignalDue(me) || GateClosed(p, me))) {
            // Stop, a signal handler on thread 1 or the critical section:
            // handled through the gate without the caller's lock.
            unblock();
            unlist();
            lock.unlock();
            SlowGate(me);
            lock.lock();
            {
                std::lock_guard<Lock> g(k.m);
                me->foreignCv = &cv;
                k.foreign.push_back(me);
            }
            continue;
        }
        if (pred(ctx)) {
            result = true;
            break;
        }
        const int64_t now = NowNs();
        if (deadlineNs >= 0 && now >= deadlineNs) break;
        if (const KernelSim* s = KernelSimInUse())
            if (s->foreignBlocking(me, seen, !blocked)) blocked = true;
        KernelDevicesInUse().waitSlice(lock, cv, now, deadlineNs);
    }
    unblock();
    unlist();
    return result;
}

}  // namespace plat
