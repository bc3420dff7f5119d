// SPDX-License-Identifier: MIT
// kernelfixture.h - what the kernel's and the process family's tests share:
// the fixture that makes the test devices fresh for each test, the state the
// thread routines (which take no arguments) leave for the test to read, and
// the routines that start and park OS/2 threads.  Times are clock
// milliseconds since Reset.
#ifndef TRELVO_TESTS_PLATFORM_KERNELFIXTURE_H
#define TRELVO_TESTS_PLATFORM_KERNELFIXTURE_H

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>

#include "kernel/private.h"
#include "os2.h"
#include "testdev.h"

namespace kerneltest {

// State shared with thread routines (which take no arguments).
inline std::atomic<int> gCount{0};
inline std::atomic<int> gCount2{0};
inline std::atomic<long> gWhen{-1};
inline ULONG gSem = 0;
inline ULONG gSem2 = 0;
inline std::mutex gLogM;
inline std::string gLog;
inline PBYTE gLocalAt = nullptr;
inline TID gTidSeen = 0;
inline TID gTidGiven = 0;

inline void Log(const std::string& s) {
    std::lock_guard<std::mutex> g(gLogM);
    gLog += s;
}

inline long NowMs() { return static_cast<long>(plat::NowNs() / 1000000); }

// Starts fn on a fresh segment of size bytes; the TID.
inline TID Spawn(PFNTHREAD fn, USHORT size = 16384) {
    SEL sel = 0;
    EXPECT_EQ(DosAllocSeg(size, &sel, 0), NO_ERROR);
    TID tid = 0;
    EXPECT_EQ(DosCreateThread(fn, &tid, static_cast<PBYTE>(MAKEP(sel, size - 2))), NO_ERROR);
    return tid;
}

// Thread 1's usual end: waits for good, as TavWaitForever does.
inline void WaitForever() {
    ULONG sem = 0;
    DosSemSetWait(&sem, -1);
}

// Counts up in gCount once a tick, for good.
inline void CountingThread() {
    for (;;) {
        ++gCount;
        DosSleep(32);
    }
}

class KernelTest : public ::testing::Test {
  protected:
    void SetUp() override {
        testdev::Reset();
        gCount = 0;
        gCount2 = 0;
        gWhen = -1;
        gSem = 0;
        gSem2 = 0;
        gLog.clear();
        gLocalAt = nullptr;
        gTidSeen = 0;
        gTidGiven = 0;
    }
    void TearDown() override { testdev::Kill(); }
};

}  // namespace kerneltest

#endif  // TRELVO_TESTS_PLATFORM_KERNELFIXTURE_H
