// SPDX-License-Identifier: MIT
// idlehold_test.cpp - an idle-time thread that the critical section holds
// back, on the test devices: wherever the gate holds it, in its sleep or at
// the entry of the next, it catches up one quarter when let go, and no more.
// Times are clock milliseconds since Reset.
#include <gtest/gtest.h>

#include <map>
#include <mutex>
#include <vector>

#include "internal.h"
#include "os2.h"
#include "testdev.h"

namespace {

std::mutex gAtM;
std::vector<long> gAt;  // the idle-time thread's rounds
ULONG gGo = 0;          // thread 1 takes the section once this is clear
bool gClearAtRound = false;

long NowMs() { return static_cast<long>(plat::NowNs() / 1000000); }

// Starts fn on a fresh segment; the TID.
TID Spawn(PFNTHREAD fn) {
    const USHORT size = 16384;
    SEL sel = 0;
    EXPECT_EQ(DosAllocSeg(size, &sel, 0), NO_ERROR);
    TID tid = 0;
    EXPECT_EQ(DosCreateThread(fn, &tid, static_cast<PBYTE>(MAKEP(sel, size - 2))), NO_ERROR);
    return tid;
}

// Thread 1 holds the section from when gGo is cleared, at 1000, to 3000;
// the idle-time thread sleeps 32 ms round after round.  Either the test's
// own thread clears gGo once everything has settled at 1000 (the gate then
// finds the idle-time thread in its sleep), or the idle-time thread clears
// it itself at its first round of 1000 and hands over to thread 1, which
// takes the section before the idle-time thread sleeps again (the gate then
// holds it at the entry of its sleep).
std::map<long, int> RoundsHeldBack(bool clearAtRound) {
    testdev::Reset();
    {
        std::lock_guard<std::mutex> g(gAtM);
        gAt.clear();
    }
    gGo = 0;
    gClearAtRound = clearAtRound;
    testdev::Start([] {
        DosSemSet(&gGo);
        Spawn([] {
            DosSetPrty(PRTYS_THREAD, PRTYC_IDLETIME, 0, 0);
            bool cleared = false;
            for (;;) {
                DosSleep(32);
                const long t = NowMs();
                {
                    std::lock_guard<std::mutex> g(gAtM);
                    gAt.push_back(t);
                }
                if (gClearAtRound && !cleared && t == 1000) {
                    cleared = true;
                    DosSemClear(&gGo);
                }
            }
        });
        DosSemWait(&gGo, -1);
        DosEnterCritSec();
        DosSleep(2000);
        DosExitCritSec();
        ULONG never = 0;
        DosSemSetWait(&never, -1);
    });
    testdev::Advance(1000);
    if (!clearAtRound) DosSemClear(&gGo);
    testdev::Advance(3000);
    std::map<long, int> byTime;
    std::lock_guard<std::mutex> g(gAtM);
    for (long t : gAt) ++byTime[t];
    testdev::Kill();
    return byTime;
}

TEST(IdleHoldTest, HeldBackInItsSleepOrAtItsEntryCatchesUpAQuarter) {
    struct Case {
        const char* name;
        bool clearAtRound;
        int atRelease;  // rounds at 3000
    } cases[] = {
        // The round it was in, and the four of the quarter before 3000.
        {"held in its sleep", false, 5},
        // It had not begun its next round: the quarter's four.
        {"held at the entry of its sleep", true, 4},
    };
    for (const Case& c : cases) {
        std::map<long, int> byTime = RoundsHeldBack(c.clearAtRound);
        ASSERT_GT(byTime[1000], 0) << c.name << ": rounds at 1000 before the section";
        long firstAfter = -1;
        for (const auto& e : byTime)
            if (e.first > 1000) {
                firstAfter = e.first;
                break;
            }
        EXPECT_EQ(firstAfter, 3000) << c.name << ": the first round after the section comes when it ends";
        EXPECT_EQ(byTime[3000], c.atRelease) << c.name;
        EXPECT_EQ(byTime[3250], 4) << c.name << ": a quarter's rounds at the next check, no more";
    }
}

}  // namespace
