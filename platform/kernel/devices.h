// devices.h - the kernel's backend: what the host and the test devices do
// differently, as one table of functions.
//
// Owned by platform/kernel/; the host's table is in kernel/hostdevices.cpp,
// the test devices' in testdev/kerneldevices.cpp.  The kernel's files call
// the table and never ask which devices are in use; testdev::Use chooses the
// test devices once, before any service runs.
#ifndef TRELVO_PLATFORM_KERNEL_DEVICES_H
#define TRELVO_PLATFORM_KERNEL_DEVICES_H

#include "kernel/waits.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace plat {
namespace kern {

struct KernelDevices {
    // Clocks: NowNs (the host's monotonic clock, or the settable clock);
    // what puts the tick grid on the multiples of kTickNs (host: half a
    // tick off the wall clock's whole seconds); the information segment's
    // wall clock in ms since 1970.
    int64_t (*now)();
    int64_t (*gridOffset)();
    int64_t (*wallMs)();

    // The idle clock now into *clockOut, for an idle-time wait; *nowOut the
    // NowNs() it was read at.  Returns 0, or the code of a clock that cannot
    // be read.  Host: lk is let go around the read of /proc/stat, and a
    // reading younger than maxAgeNs is carried forward; test: read at once,
    // lk kept.
    USHORT (*idleNow)(std::unique_lock<Lock>& lk, int64_t maxAgeNs, int64_t* nowOut, double* clockOut);
    // An idle-time thread came back late from a check or a round (host: it
    // spreads to every processor; test: nothing).
    void (*noteLateness)(ThreadRec* me, int64_t now, int64_t late);

    // Own waits: the real-time deadline of a thread's futex sleep for a wait
    // that ends at deadline (-1 none); test: a backstop, the settable clock
    // wakes the thread.
    int64_t (*futexUntil)(int64_t deadline);
    // Another family's wait sleeps on its condition variable for a slice
    // (host: until deadline, 200 ms at most; test: 2 ms of real time).
    void (*waitSlice)(std::unique_lock<std::mutex>& lock, std::condition_variable& cv, int64_t now,
                      int64_t deadline);
    // The test's own thread waits by moving the settable clock (records
    // marked outside exist only on the test devices).
    bool (*outsideWait)(std::unique_lock<Lock>& lk, ThreadRec* me, WaitFor& w);
    bool (*outsideWaitUntil)(std::unique_lock<std::mutex>& lock, int64_t deadlineNs, bool (*pred)(void*),
                             void* ctx);

    // The count of running threads that testdev::Settle waits on: a thread
    // blocks in an own wait, or wakes from one; in another family's wait
    // (seen: the activity count it looked at; first: the first block of this
    // wait) it is counted blocked when this returns true, and woke again.
    void (*blocking)(ThreadRec* me);
    void (*woke)(ThreadRec* r);
    bool (*foreignBlocking)(ThreadRec* me, uint64_t seen, bool first);
    void (*foreignWoke)(ThreadRec* me);

    // A thread that the kernel did not start calls its first service: true
    // when it is made an OS/2 thread (host: the main thread is TID 1; test:
    // the test's own thread is TID 1 of the outside process).
    bool (*adoptThread)(ThreadRec* r);

    // The gate, only while KernelState().gateArmed: timed events and
    // injected failures.  A return code other than 0 is the service's answer.
    USHORT (*atGate)(ThreadRec* me, const char* service);

    // DosSleep(0) gives the processor away; DosBeep's tone.
    void (*yield)();
    void (*beep)(USHORT frequency, USHORT duration);
};

extern const KernelDevices kHostKernelDevices;

// The table in use: the host's until testdev::Use chooses the test devices.
extern std::atomic<const KernelDevices*> gKernelDevices;
inline const KernelDevices& Devices() { return *gKernelDevices.load(std::memory_order_relaxed); }

}  // namespace kern
}  // namespace plat

#endif  // TRELVO_PLATFORM_KERNEL_DEVICES_H
