// hostdevices.cpp - the kernel's host backend: the host's clocks, the idle
// clock of /proc/stat, futex sleeps to the deadline, the terminal's bell.
#include "internal.h"
#include "kernel/devices.h"
#include "kernel/waits.h"
#include "kernel_private.h"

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
int64_t HostGridOffset() { return HostRealNs() - HostMonoNs() - kHalfTickNs; }

int64_t HostWallMs() {
    struct timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    return int64_t(ts.tv_sec) * 1000 + ts.tv_nsec / kMsNs;
}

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

void HostWaitSlice(std::unique_lock<std::mutex>& lock, std::condition_variable& cv, int64_t now,
                   int64_t deadline) {
    int64_t until = now + kForeignHostSliceNs;
    if (deadline >= 0 && deadline < until) until = deadline;
    cv.wait_until(lock, std::chrono::steady_clock::time_point(std::chrono::nanoseconds(until)));
}

// The host counts no running threads.
void NoCount(ThreadRec*) {}
bool NoForeignCount(ThreadRec*, uint64_t, bool) { return false; }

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

// The gate is never armed on the host.
USHORT HostAtGate(ThreadRec*, const char*) { return 0; }

void HostYield() { sched_yield(); }

void HostBeep(USHORT, USHORT) { VideoBell(); }

}  // namespace

// The host has no test's own thread: outsideWait and outsideWaitUntil are
// never called (no record is marked outside).
const KernelDevices kHostKernelDevices = {
    HostNow,             // now
    HostGridOffset,      // gridOffset
    HostWallMs,          // wallMs
    HostIdleNow,         // idleNow
    NoteIdleTimeliness,  // noteLateness
    HostFutexUntil,      // futexUntil
    HostWaitSlice,       // waitSlice
    nullptr,             // outsideWait
    nullptr,             // outsideWaitUntil
    NoCount,             // blocking
    NoCount,             // woke
    NoForeignCount,      // foreignBlocking
    NoCount,             // foreignWoke
    HostAdopt,           // adoptThread
    HostAtGate,          // atGate
    HostYield,           // yield
    HostBeep,            // beep
};

std::atomic<const KernelDevices*> gKernelDevices{&kHostKernelDevices};

}  // namespace kern
}  // namespace plat
