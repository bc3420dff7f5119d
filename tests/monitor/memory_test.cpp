// SPDX-License-Identifier: MIT
// memory_test.cpp - the free-memory and swap-file gauges: free bytes and
// SWAPPER.DAT sizes against the bars they give, four times a second.
//
// Rows and columns of testdev count from 0: the monitor's bar rows 11 and 15
// are rows 10 and 14.
#include <cstdint>

#include <gtest/gtest.h>

#include "support/tavtest.h"

using namespace tavtest;

namespace {

class MemoryTest : public DeviceTest {};

TEST_F(MemoryTest, FreeBytesGiveOneCellPer16KBelow800KB) {
    // Rows follow each other in one process; each bar replaces a longer or
    // shorter one.
    struct Row {
        uint64_t freeBytes;
        int cells;
    } rows[] = {
        {0, 51},      {819200, 1}, {131072, 43}, {8ull << 30, 1},  // saturated at 0xFFFFFFFF
        {655360, 11}, {819199, 1}, {1, 50},      {802816, 2},
        {802815, 2},  {802817, 1}, {16383, 50},  {16 << 20, 1},
    };
    StartMain({"NULL", "NULL"});
    for (const Row& row : rows) {
        testdev::SetMemAvail(row.freeBytes);
        testdev::Advance(300);
        EXPECT_EQ(BarCells(10), row.cells) << "free bytes " << row.freeBytes;
    }
    EXPECT_FALSE(testdev::PopupUp()) << PopupMessage();
}

TEST_F(MemoryTest, SwapFileGivesOneCellPer128KBBeyond640KB) {
    struct Row {
        uint64_t size;
        int cells;
    } rows[] = {
        {7208960, 51}, {0, 1},  // below 640 KB: one cell, not a wrapped-round difference
        {1703936, 9},  {655359, 1},      {786432, 2},         {655360, 1}, {7208959, 50},
        {786431, 1},   {8ull << 30, 51}, {4294967295ull, 51}, {917503, 2}, {917504, 3},
    };
    TempDir swap;
    ASSERT_TRUE(swap.File("SWAPPER.DAT", rows[0].size));
    StartMain({swap.path, "NULL"});
    for (const Row& row : rows) {
        ASSERT_TRUE(swap.File("SWAPPER.DAT", row.size)) << row.size;
        testdev::Advance(300);
        ASSERT_FALSE(testdev::PopupUp()) << "size " << row.size << ": " << PopupMessage();
        EXPECT_EQ(BarCells(14), row.cells) << "size " << row.size;
    }
}

}  // namespace
