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

}  // namespace
