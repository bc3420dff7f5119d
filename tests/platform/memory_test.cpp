// SPDX-License-Identifier: MIT
// memory_test.cpp - memory status: DosMemAvail on the test devices, and the
// host's figure read from /proc/meminfo.
//
// Nothing here counts rows or columns.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdint>
#include <fstream>
#include <string>

#include "memory/private.h"
#include "os2.h"
#include "probes.h"
#include "testdev.h"

namespace {

// The setter takes 64 bits and the answer holds 32, so the rows step across the limit: 0xFFFFFFFF
// comes back as it is, and 0x100000000 must answer 0xFFFFFFFF where plain truncation would give 0.
TEST(DosMemAvail, TestFigureSaturatesAtThirtyTwoBits) {
    struct Case {
        uint64_t set;
        ULONG answer;
    } cases[] = {
        {0, 0},
        {1, 1},
        {819200, 819200},
        {0xFFFFFFFEull, 0xFFFFFFFEu},
        {0xFFFFFFFFull, 0xFFFFFFFFu},
        {0x100000000ull, 0xFFFFFFFFu},
        {UINT64_MAX, 0xFFFFFFFFu},
    };
    for (const Case& c : cases) {
        testdev::SetMemAvail(c.set);
        // No row expects 12345, so a call that succeeds without writing its answer fails in every
        // row, the zero one included.
        ULONG free = 12345;
        EXPECT_EQ(DosMemAvail(&free), NO_ERROR) << c.set;
        EXPECT_EQ(free, c.answer) << c.set;
    }
}

TEST(DosMemAvail, ResetGivesSixteenMebibytes) {
    ULONG free = 0;
    // Moves the figure off its default first; otherwise the check would pass even if Reset left it
    // alone.
    testdev::SetMemAvail(5);
    testdev::Reset();
    ASSERT_EQ(DosMemAvail(&free), NO_ERROR);
    EXPECT_EQ(free, 16u * 1024 * 1024) << "after Reset";
}

TEST(DosMemAvail, AnswersTheCodeTheTestSeamChose) {
    // With these arguments the first call passes, the second fails and the third passes again.
    testdev::Fail("DosMemAvail", ERROR_GEN_FAILURE, 1, 1);
    ULONG free = 7;
    EXPECT_EQ(DosMemAvail(&free), NO_ERROR);
    // The successful call wrote over the marker; it is put back so that the failing call can be
    // seen to leave it untouched.
    free = 7;
    EXPECT_EQ(DosMemAvail(&free), ERROR_GEN_FAILURE);
    EXPECT_EQ(free, 7u) << "a failed call leaves the answer alone";
    EXPECT_EQ(DosMemAvail(&free), NO_ERROR);
}

TEST(ParseMemAvailable, LinesTable) {
    struct Case {
        const char* title;
        std::string text;
        bool found;
        uint64_t bytes;
    } cases[] = {
        {"typical",
         "MemTotal:       16316412 kB\nMemFree:         1236112 kB\n"
         "MemAvailable:    9876543 kB\nBuffers:          123456 kB\n",
         true, 9876543ull * 1024},
        {"no blanks", "MemAvailable:5 kB\n", true, 5120},
        {"last line without newline", "MemFree: 1 kB\nMemAvailable: 3 kB", true, 3072},
        {"zero", "MemAvailable:       0 kB\n", true, 0},
        {"older kernel without the line", "MemTotal: 100 kB\nMemFree: 50 kB\nCached: 9 kB\n", false, 0},
        {"only at the start of a line", "XMemAvailable: 5 kB\n", false, 0},
        {"no number", "MemAvailable:    kB\n", false, 0},
        {"empty", "", false, 0},
    };
    for (const Case& c : cases) {
        uint64_t bytes = 0;
        EXPECT_EQ(plat::ParseMemAvailable(c.text.data(), c.text.size(), &bytes), c.found) << c.title;
        // Where no line is found only the return value is checked; the row's 0 is a filler.
        if (c.found) {
            EXPECT_EQ(bytes, c.bytes) << c.title;
        }
    }
    // Only len bytes are read: the line beyond them is not seen.
    std::string cut = "MemFree: 1 kB\nMemAvailable: 3 kB\n";
    uint64_t bytes = 0;
    // "MemFree: 1 kB" and its newline are 14 bytes, so the length ends exactly where the
    // MemAvailable line begins.
    EXPECT_FALSE(plat::ParseMemAvailable(cut.data(), 14, &bytes));
    // A figure too large for any counter still reads as huge, not wrapped.
    std::string huge = "MemAvailable: 99999999999999999999999999 kB\n";
    ASSERT_TRUE(plat::ParseMemAvailable(huge.data(), huge.size(), &bytes));
    EXPECT_GT(bytes, 0xFFFFFFFFull);
}

TEST(HostMemAvail, MatchesProcMeminfoAndKeepsOneDescriptor) {
    // The figure moves between two reads; a generous band still catches a
    // wrong line or unit (kB read as bytes, MemFree for MemAvailable...).
    std::ifstream meminfo("/proc/meminfo");
    std::string key;
    uint64_t kb = 0;
    bool seen = false;
    while (meminfo >> key) {
        if (key == "MemAvailable:") {
            meminfo >> kb;
            seen = true;
            break;
        }
        // Drops the rest of the line, so the next word read is again a line's first.
        meminfo.ignore(1 << 20, '\n');
    }
    meminfo.close();
    if (!seen) GTEST_SKIP() << "this kernel has no MemAvailable";

    ULONG free = 0;
    ASSERT_EQ(plat::HostMemAvail(&free), NO_ERROR);
    // The answer saturates, so the expectation must too: 9876543 kB is 10113580032 bytes and
    // becomes 4294967295.
    uint64_t expected = kb * 1024 > 0xFFFFFFFFull ? 0xFFFFFFFFull : kb * 1024;
    uint64_t got = free;
    uint64_t band = 256ull << 20;
    EXPECT_LE(got, expected + band);
    // The band is added to the smaller side, since subtracting it from an unsigned figure below
    // 256 MiB would wrap.
    EXPECT_GE(got + band, expected);

    // Counted after the first call, so a descriptor which that call opened and kept is already in
    // the baseline.
    const int fds = e2e::OpenDescriptors(getpid());
    for (int i = 0; i < 1000; ++i) ASSERT_EQ(plat::HostMemAvail(&free), NO_ERROR);
    EXPECT_EQ(e2e::OpenDescriptors(getpid()), fds) << "every call reuses the one descriptor";
}

}  // namespace
