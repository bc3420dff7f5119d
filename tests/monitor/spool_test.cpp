// SPDX-License-Identifier: MIT
// spool_test.cpp - the spool gauges: the number and total size of the
// SPL*.SL1 files in the spool directory against the two bars, including the
// jumps at 47 files and 200 KB and totals beyond 4 GiB.
//
// Rows and columns of testdev count from 0: the monitor's bar rows 19 and 23
// are rows 18 and 22.
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/tavtest.h"

using namespace tavtest;

namespace {

class SpoolTest : public DeviceTest {};

const uint64_t kGiB = 1ull << 30;

std::string SpoolName(size_t i) {
    char name[32];
    snprintf(name, sizeof name, "SPL%05zu.SL1", i);
    return name;
}

// n files of the same size.
std::vector<uint64_t> Same(size_t n, uint64_t size) { return std::vector<uint64_t>(n, size); }

TEST_F(SpoolTest, CountAndTotalSizeGiveTheBars) {
    struct Row {
        const char* name;
        std::vector<uint64_t> sizes;
        int countCells;
        int sizeCells;
    } rows[] = {
        {"empty directory", {}, 1, 1},
        {"one empty file", {0}, 2, 1},
        {"10 files", Same(10, 0), 11, 1},
        {"46 files", Same(46, 0), 47, 1},
        {"47 files", Same(47, 0), 51, 1},
        {"60 files", Same(60, 0), 51, 1},
        {"4,095 bytes in two files", {4000, 95}, 3, 1},
        {"4,096 bytes", {4096}, 2, 2},
        {"64 KB in three files", {32768, 16384, 16384}, 4, 17},
        {"192 KB", {196608}, 2, 49},
        {"204,799 bytes", {204799}, 2, 50},
        {"200 KB", {204800}, 2, 51},
        {"200 KB in 50 files", Same(50, 4096), 51, 51},
        {"4 KB again", {4096}, 2, 2},
        // A total that wrapped round at 4 GiB would come out as 4,096 bytes.
        {"3 GiB and 1 GiB + 4 KB", {3 * kGiB, kGiB + 4096}, 3, 51},
        // An 8 GiB file counts as 0xFFFFFFFF; one more byte would wrap to 0.
        {"8 GiB and one byte", {8 * kGiB, 1}, 3, 51},
        {"two of 3 GiB", {3 * kGiB, 3 * kGiB}, 3, 51},
    };
    TempDir spool;
    // Neither counted nor added: another extension, another stem, a directory.
    ASSERT_TRUE(spool.File("SPL1.SL2", 100000));
    ASSERT_TRUE(spool.File("XSPL1.SL1", 100000));
    ASSERT_TRUE(spool.Dir("SPLDIR.SL1"));
    StartMain({"NULL", spool.path});
    size_t present = 0;
    for (const Row& row : rows) {
        for (size_t i = 0; i < present; i++) spool.Remove(SpoolName(i));
        for (size_t i = 0; i < row.sizes.size(); i++)
            ASSERT_TRUE(spool.File(SpoolName(i), row.sizes[i])) << row.name;
        present = row.sizes.size();
        testdev::Advance(300);
        ASSERT_FALSE(testdev::PopupUp()) << row.name << ": " << PopupMessage();
        EXPECT_EQ(BarCells(18), row.countCells) << row.name;
        EXPECT_EQ(BarCells(22), row.sizeCells) << row.name;
    }
}

}  // namespace
