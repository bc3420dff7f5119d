// SPDX-License-Identifier: MIT
// testdev/private.h - what the test devices' files share: the kernel's test
// state, and where each family's test tables are put in place.  The settable clock counts
// nanoseconds from 0 at Reset and moves tick by tick; after each tick every
// OS/2 thread of the simulated process runs until it is blocked again.
#ifndef TRELVO_PLATFORM_TESTDEV_PRIVATE_H
#define TRELVO_PLATFORM_TESTDEV_PRIVATE_H

#include "kernel/private.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace plat {
namespace kern {

// The kernel's test state, beside the kernel's own (KernelState()); never
// destroyed.  The idle fields and the events are read and written with
// KernelState().m held.
struct TestKernel {
    // The settable clock and the wall clock (ms since 1970) at its 0.
    std::atomic<int64_t> virtNs{0};
    std::atomic<int64_t> wallBaseMs{0};

    // The idle clock: idle ns at idleBaseNs, then idleShare of each ns.
    double idleShare = 1.0;
    double idleBase = 0;
    int64_t idleBaseNs = 0;
    USHORT idleFault = 0;  // the idle clock cannot be read: its code

    // Injected failures (testdev::Fail).
    struct Fault {
        std::string service;
        USHORT rc;
        unsigned skip;
        unsigned times;  // 0: for ever
    };
    std::mutex faultM;
    std::vector<Fault> faults;

    std::mutex beepM;
    std::vector<std::pair<USHORT, USHORT>> beeps;

    // The gate watch (testdev::WatchGate): the OS/2 thread watched (0:
    // none) and the services it passed the gate of.
    std::atomic<TID> watchTid{0};
    std::mutex watchM;
    std::vector<std::string> watched;

    // Timed signals and hang-ups.
    struct Event {
        int64_t atNs;
        USHORT os2Signal;  // 0: hang-up
    };
    std::vector<Event> events;
};

inline TestKernel& TestKernelState() {
    static TestKernel* t = new TestKernel;
    return *t;
}

// The longest real time that Settle waits for the threads to block, or that
// a Kill waits for them to end, before the test is stopped as hung.
constexpr auto kSettleLimit = std::chrono::seconds(10);

// gatewatch.cpp: the watched thread passes the gate of a service.
void WatchAtGate(ThreadRec* me, const char* service);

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
bool OutsideWaitUntil(std::unique_lock<Lock>& lock, int64_t deadlineNs, bool (*pred)(void*), void* ctx);

// faults.cpp: injected failures and recorded tones.
USHORT TakeFault(const char* service);
void RecordBeep(USHORT frequency, USHORT duration);
// Arms or disarms one reason (Kernel::kGateFaults, kGateEvents) for the gate
// to call the test devices.
void SetGateArmed(unsigned reason, bool armed);

// kerneldevices.cpp: the test devices' table, chosen by testdev::Use from
// the test's own thread.
void UseTestKernelDevices();
// processdevices.cpp: the process family's test devices and hooks.
void UseTestProcessDevices();

}  // namespace kern

namespace video {
// screen.cpp: the in-memory terminal as the display.
void UseTestDisplay();
}  // namespace video

// keys.cpp, memory.cpp, notifier.cpp: scripted keys, the settable memory
// figure, the directory search's notifier with its faults.
void UseTestKeySource();
void UseTestMemorySource();
// groupfiles.cpp: the tree of group files in memory, empty.
void UseTestGroupFiles();
void GroupFilesTestReset();
void UseTestNotifier();

// Each family's devices return to the state that testdev::Reset names:
// 25 x 80 blanks, the default cursor, no pop-up, attached (screen.cpp); no
// keys, no script, the keyboard present (keys.cpp); DosMemAvail's figure at
// 16 MiB (memory.cpp); the notifier without faults (notifier.cpp).
void VideoTestReset();
void KeyboardTestReset();
void MemoryTestReset();
// No fault of the notifier (notifier.cpp); FilesTestReset closes it.
void NotifierTestReset();
}  // namespace plat

#endif  // TRELVO_PLATFORM_TESTDEV_PRIVATE_H
