// SPDX-License-Identifier: MIT
// cpu_test.cpp - the CPU usage gauge: the bar that ShowCpuUsage draws for a
// percentage, and the readings of the real CpuHighThread and CpuLowThread pair
// at a given idle share of the processors.
//
// Rows and columns of testdev count from 0: the monitor's bar row 7 is row 6.
#include <gtest/gtest.h>

#include "support/tavtest.h"

using namespace tavtest;

namespace {

class CpuTest : public DeviceTest {};

TEST_F(CpuTest, ShowCpuUsageCutsTwoPercentACell) {
    struct Row {
        SHORT percent;
        int cells;
    } rows[] = {
        {100, 51}, {-96, 1}, {150, 51}, {-6, 1},  {32767, 51}, {-1, 1},  {-2, 1},     {0, 1},
        {1, 1},    {2, 2},   {3, 2},    {50, 26}, {94, 48},    {99, 50}, {-32768, 1}, {32, 17},
    };
    // Each row draws over the bar of the row before it.
    for (const Row& row : rows) {
        ShowCpuUsage(row.percent);
        EXPECT_EQ(BarCells(6), row.cells) << "percent " << row.percent;
        EXPECT_TRUE(testdev::TakeBeeps().empty()) << "percent " << row.percent << ": a report";
    }
}

TEST_F(CpuTest, FirstReadingRightAfterStartIs32Percent) {
    StartMain({"NULL", "NULL"});
    EXPECT_EQ(BarCells(6), 17);
}

TEST_F(CpuTest, IdleShareGivesReadingOfTheTable) {
    // Idle share -> idle cycles a second (a 32 ms sleep lasts two ticks) ->
    // cells.  Each row runs three seconds so that the last reading spans a
    // whole second at its share; rows follow each other in one process.
    struct Row {
        const char* name;
        double share;
        int cells;
    } rows[] = {
        {"all idle: 16 cycles, 0 %", 1.0, 1},       {"half idle: 8 cycles, 50 %", 0.5, 26},
        {"quarter idle: 4 cycles, 75 %", 0.25, 38}, {"eighth idle: 2 cycles, 88 %", 0.125, 45},
        {"none idle: time-out, 100 %", 0.0, 51},    {"all idle again", 1.0, 1},
    };
    StartMain({"NULL", "NULL"});
    for (const Row& row : rows) {
        testdev::SetIdleShare(row.share);
        testdev::Advance(3000);
        ASSERT_FALSE(testdev::PopupUp()) << row.name << ": " << PopupMessage();
        EXPECT_EQ(BarCells(6), row.cells) << row.name;
    }
}

TEST_F(CpuTest, BusyProcessorFillsBarAfterEachSecond) {
    testdev::SetIdleShare(0.0);
    StartMain({"NULL", "NULL"});
    EXPECT_EQ(BarCells(6), 17);
    // Within the first second nothing shows the time-out yet.
    testdev::Advance(900);
    EXPECT_EQ(BarCells(6), 17);
    testdev::Advance(200);
    EXPECT_EQ(BarCells(6), 51);
    testdev::Advance(5000);
    ASSERT_FALSE(testdev::PopupUp()) << PopupMessage();
    EXPECT_EQ(BarCells(6), 51);
}

// CpuHighThread with two CpuLowThreads one tick apart, both in the regular
// class so that their sleeps end on the clock's ticks (an idle-time round may
// come a tick late and the next at once): between them they clear the idle
// semaphore once on every tick.
void ClearOnEveryTick() {
    static TID high, low1, low2;
    TavStartThread(CpuHighThread, &high, 22000, 0x031F);
    TavStartThread(CpuLowThread, &low1, 22000, 0x0200);
    DosSleep(31);
    TavStartThread(CpuLowThread, &low2, 22000, 0x0200);
    TavWaitForever();
}

// The run-away limit is more than 31 requests within one value of the
// seconds counter.  With a clear on every tick, the wall clock is moved on
// to the next second after every `ticks` ticks (half-way between two), so
// that each value of the counter holds that many requests: 31 are a
// reading (-96 %, one cell), the 32nd is the pop-up.
TEST_F(CpuTest, RunAwayIsTheThirtySecondRequestWithinASecond) {
    const struct {
        int ticks;
        bool runAway;
    } cases[] = {{31, false}, {32, true}};
    for (const auto& c : cases) {
        Fresh();
        ResetLibraryState();
        StartThreadAlone(ClearOnEveryTick);
        testdev::Advance(15);
        const double start = testdev::ElapsedMs();
        for (int second = 0; second < 6 && !testdev::PopupUp(); ++second) {
            const uint32_t due = static_cast<uint32_t>(start + second * c.ticks * 31.25 + 0.5);
            if (due > testdev::ElapsedMs()) testdev::Advance(due - testdev::ElapsedMs());
            testdev::SetLocalTime(2026, 1, 1, 0, 0, second);
        }
        if (!testdev::PopupUp()) testdev::Advance(31);  // the request after the last change
        ASSERT_EQ(testdev::PopupUp(), c.runAway) << c.ticks << " requests a second: " << PopupMessage();
        if (c.runAway) {
            EXPECT_EQ(PopupMessage(), "High priority CPU thread run-away detected.") << c.ticks;
        } else {
            EXPECT_EQ(BarCells(6), 1) << c.ticks << " requests a second";
        }
    }
}

}  // namespace
