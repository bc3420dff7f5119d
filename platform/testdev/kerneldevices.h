// kerneldevices.h - the kernel's test devices, shared by their files here.
//
// Owned by platform/testdev/ (clock.cpp, outside.cpp, faults.cpp,
// kerneldevices.cpp, session.cpp, process.cpp).  The settable clock counts
// nanoseconds from 0 at Reset and moves tick by tick; after each tick every
// OS/2 thread of the simulated process runs until it is blocked again.
#ifndef TRELVO_PLATFORM_TESTDEV_KERNELDEVICES_H
#define TRELVO_PLATFORM_TESTDEV_KERNELDEVICES_H

#include "kernel/waits.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace plat {
namespace kern {

// The longest real time that Settle waits for the threads to block, or that
// a Kill waits for them to end, before the test is stopped as hung.
constexpr auto kSettleLimit = std::chrono::seconds(10);

// clock.cpp: the settable clock, the test idle share, timed events.
int64_t VirtNow();
double TestIdleClock(int64_t now);
int64_t ResetWallMs();
// Lets the threads of the simulated process run until each is blocked.
void SettleSim();
// Sets the clock to t and wakes whoever is due, then lets the threads run.
void StepTo(int64_t t);
// The next tick of the clock after now.
int64_t NextTick(int64_t now);
// Delivers due events from a service of the test's own thread.
void FireDueEventsLocked(std::unique_lock<Lock>& lk);
// The test's own thread waits: the clock moves one tick.  KernelState().m held.
void OutsideTick(std::unique_lock<Lock>& lk);

// outside.cpp: the waits of the test's own thread.
bool OutsideWait(std::unique_lock<Lock>& lk, ThreadRec* me, WaitFor& w);
bool OutsideWaitUntil(std::unique_lock<std::mutex>& lock, int64_t deadlineNs, bool (*pred)(void*), void* ctx);

// faults.cpp: injected failures and recorded tones.
USHORT TakeFault(const char* service);
void RecordBeep(USHORT frequency, USHORT duration);
// Arms or disarms one reason (Kernel::kGateFaults, kGateEvents) for the gate
// to call the test devices.
void SetGateArmed(unsigned reason, bool armed);

// kerneldevices.cpp: the test devices' table, chosen by testdev::Use from
// the test's own thread.
void UseTestKernelDevices();

}  // namespace kern
}  // namespace plat

#endif  // TRELVO_PLATFORM_TESTDEV_KERNELDEVICES_H
