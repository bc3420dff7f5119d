// SPDX-License-Identifier: MIT
// hostdevices.cpp - the kernel's host backend: the host's clocks, the idle
// clock of /proc/stat, futex sleeps to the deadline, the terminal's bell.
#include "kernel/private.h"
#include "service.h"

#include <sched.h>
#include <time.h>
#include <unistd.h>

#include <chrono>

namespace plat {
namespace kern {

namespace {

// The longest a wait of another family sleeps on its condition variable
// before it looks at the process's state again.
constexpr int64_t kForeignHostSliceNs = 200 * kMsNs;

int64_t HostNow() { return HostMonoNs(); }

// Half a tick off the wall clock's whole seconds.
int64_t HostGridOffset() { return HostClockNs(CLOCK_REALTIME) - HostMonoNs() - kHalfTickNs; }

int64_t HostWallMs() { return HostClockNs(CLOCK_REALTIME) / kMsNs; }

// /proc/stat is read without the kernel's lock: the read takes some
// microseconds, and the others' waits need the lock.
USHORT HostIdleNow(std::unique_lock<Lock>& lk, int64_t maxAgeNs, int64_t* nowOut, double* clockOut) {
    lk.unlock();
    const int64_t now = HostMonoNs();
    const USHORT rc = HostIdleClock(now, maxAgeNs, clockOut);
    lk.lock();
    *nowOut = now;
    return rc;
}

int64_t HostFutexUntil(int64_t deadline) { return deadline; }

void HostWaitSlice(std::unique_lock<Lock>& lock, std::condition_variable_any& cv, int64_t now,
                   int64_t deadline) {
    int64_t until = now + kForeignHostSliceNs;
    if (deadline >= 0 && deadline < until) until = deadline;
    cv.wait_until(lock, std::chrono::steady_clock::time_point(std::chrono::nanoseconds(until)));
}

// The host's main thread is TID 1 of the host's process.
bool HostAdopt(ThreadRec* r) {
    if (r->host != getpid()) return false;
    Proc* p = HostProcess();
    r->tid = 1;
    r->proc = p;
    std::lock_guard<Lock> g(KernelState().m);
    p->threads[1] = r;
    return true;
}

void HostYield() { sched_yield(); }

void HostBeep(USHORT, USHORT) { Bell(); }

}  // namespace

const KernelDevices kHostKernelDevices = {
    HostNow,             // now
    HostGridOffset,      // gridOffset
    HostWallMs,          // wallMs
    HostIdleNow,         // idleNow
    NoteIdleTimeliness,  // noteLateness
    HostFutexUntil,      // futexUntil
    HostWaitSlice,       // waitSlice
    HostAdopt,           // adoptThread
    HostYield,           // yield
    HostBeep,            // beep
};

std::atomic<const KernelDevices*> gKernelDevices{&kHostKernelDevices};
std::atomic<const KernelSim*> gKernelSim{nullptr};

void InstallKernelDevices(const KernelDevices* devices, const KernelSim* sim) {
    gKernelSim.store(sim, std::memory_order_relaxed);
    gKernelDevices.store(devices, std::memory_order_relaxed);
}

}  // namespace kern
}  // namespace plat
