// SPDX-License-Identifier: MIT
// main_test.cpp - the monitor's main routine: the argument count, the title
// screen, the gauges that each path leaves in or out, how the paths are kept,
// and the refusal of arguments that do not fit.
//
// Rows and columns of testdev count from 0; the monitor's from 1.
#include <cctype>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/tavtest.h"

using namespace tavtest;

namespace {

const char kUsage[] = "Command syntax error - Usage: TRELMON [swappath|NULL] [spoolpath|NULL]";
const char kSwapTooLong[] = "Swap path passed to TRELMON exceeds 117 characters.";
const char kSpoolTooLong[] = "Spool path passed to TRELMON exceeds 120 characters.";

class MainTest : public DeviceTest {};

// A directory whose full path has exactly the given length, under a TempDir.
std::string DirOfLength(const TempDir& tmp, size_t length) {
    size_t base = tmp.path.size() + 1;
    if (length <= base) return std::string();
    std::string name(length - base, 'd');
    if (!tmp.Dir(name)) return std::string();
    return tmp.path + "/" + name;
}

TEST_F(MainTest, WrongArgumentCountGivesUsageReportAndNoTitle) {
    struct Row {
        const char* name;
        std::vector<std::string> args;
    } rows[] = {
        {"no argument", {}},
        {"one argument", {"NULL"}},
        {"three arguments", {"NULL", "NULL", "NULL"}},
    };
    for (const Row& row : rows) {
        Fresh();
        StartMain(row.args);
        ASSERT_TRUE(WaitForPopup()) << row.name;
        EXPECT_EQ(PopupMessage(), kUsage) << row.name;
        EXPECT_EQ(testdev::At(3, 2).attr, 0x4F) << row.name;
        // Return code 0: the short layout, without the code's text.
        EXPECT_EQ(PopupCodeText(), "") << row.name;
        EXPECT_FALSE(TitleDrawn()) << row.name;
        EXPECT_EQ(EscapeAndEnd(), 255) << row.name;
    }
}

TEST_F(MainTest, BothNullShowsTitleCpuAndMemoryOnly) {
    StartMain({"NULL", "NULL"});
    ASSERT_FALSE(testdev::PopupUp()) << PopupMessage();
    Expected want;
    want.Title();
    want.Cpu(17);    // the first reading counts 11 cycles: 32 %
    want.Memory(1);  // 16 MiB free
    EXPECT_EQ(want.Differences(), "");
    EXPECT_EQ(testdev::Cursor().attr, 0xFFFF) << "cursor not hidden";
    // The screen was cleared with the cursor taken home.
    EXPECT_EQ(testdev::CursorPos(), (std::pair<USHORT, USHORT>(0, 0)));
}

TEST_F(MainTest, FullLayoutDrawsAllFiveGauges) {
    TempDir swap, spool;
    ASSERT_TRUE(swap.File("SWAPPER.DAT", 655360));
    StartMain({swap.path, spool.path});
    testdev::Advance(300);
    ASSERT_FALSE(testdev::PopupUp()) << PopupMessage();
    Expected want;
    want.Title();
    want.Cpu(17);  // the next reading comes when the seconds change
    want.Memory(1);
    want.Swap(1);
    want.Spool(1, 1);
    EXPECT_EQ(want.Differences(), "");
}

TEST_F(MainTest, ThreadsStartInOrderWithTheirPriorities) {
    // The test devices number threads from 2 in the order they start.
    typedef std::pair<USHORT, USHORT> Prty;  // class, level
    struct Row {
        const char* name;
        bool swap;
        bool spool;
        Prty expected[6];  // threads 2 to 7
    } rows[] = {
        {"both paths", true, true, {{3, 31}, {1, 0}, {3, 0}, {3, 0}, {3, 0}, {0, 0}}},
        {"both NULL", false, false, {{3, 31}, {1, 0}, {3, 0}, {0, 0}, {0, 0}, {0, 0}}},
    };
    for (const Row& row : rows) {
        Fresh();
        TempDir swap, spool;
        ASSERT_TRUE(swap.File("SWAPPER.DAT", 655360));
        StartMain({row.swap ? swap.path : "NULL", row.spool ? spool.path : "NULL"});
        ASSERT_FALSE(testdev::PopupUp()) << row.name << ": " << PopupMessage();
        for (TID tid = 2; tid <= 7; tid++)
            EXPECT_EQ(testdev::HostPriority(tid), row.expected[tid - 2]) << row.name << ", thread " << tid;
        testdev::Kill();
    }
}

TEST_F(MainTest, SwapPathNullInAnyCaseLeavesSwapRowsBlank) {
    TempDir spool;
    StartMain({"nuLL", spool.path});
    // The idle-time thread's rounds complete at the quarters, and the one at
    // the first change of the seconds counts the rounds of three quarters
    // only: the reading at 2 s is the first of a whole second.
    testdev::Advance(2300);
    ASSERT_FALSE(testdev::PopupUp()) << PopupMessage();
    Expected want;
    want.Title();
    want.Cpu(1);  // a second of 16 idle cycles at idle share 1.0
    want.Memory(1);
    want.Spool(1, 1);  // rows 13 to 16 stay blank in N
    EXPECT_EQ(want.Differences(), "");
}

TEST_F(MainTest, PathsAreUpperCasedWithOneBackslashCut) {
    // Each row gives one path; the other argument is NULL.  started: whether
    // the path's thread drew its gauge (it may then fail to find its files).
    struct Row {
        const char* name;
        bool swap;  // the row's path is the swap path (else the spool path)
        std::string arg;
        std::string kept;
        bool started;
    } rows[] = {
        {"drive letter", true, "c:\\", "C:", true},
        {"lone backslash", false, "\\", "", true},
        {"two trailing backslashes", true, "a\\\\", "A\\", true},
        {"bytes above 127", true, "\xE9t\x81z\\", "\xE9T\x81Z", true},
        {"NUL is not NULL", true, "nul", "NUL", true},
        {"NULLX is not NULL", false, "nullx", "NULLX", true},
        {"null with backslash", true, "null\\", "NULL", false},
        {"Null spool", false, "Null", "NULL", false},
        {"NULL and two backslashes", false, "NULL\\\\", "NULL\\", true},
        {"empty argument", true, "", "", true},
    };
    for (const Row& row : rows) {
        Fresh();
        if (row.swap)
            StartMain({row.arg, "NULL"});
        else
            StartMain({"NULL", row.arg});
        const CHAR* kept = row.swap ? SwapPath : SpoolPath;
        EXPECT_EQ(std::string(kept), row.kept) << row.name;
        EXPECT_EQ(std::string(row.swap ? SpoolPath : SwapPath), "NULL") << row.name;
        USHORT top = row.swap ? 12 : 16;
        EXPECT_EQ(SessionCorner(top, 2), row.started) << row.name;
        EXPECT_FALSE(SessionCorner(row.swap ? 16 : 12, 2)) << row.name << ": other gauge drawn";
        testdev::Kill();
    }
}

TEST_F(MainTest, SwapThreadSearchesTheKeptPath) {
    // A lower-case path with a drive letter, backslashes and a trailing one
    // reaches SWAPPER.DAT in the temporary directory.
    TempDir swap;
    ASSERT_TRUE(swap.File("SWAPPER.DAT", 786432));
    std::string arg = "c:";
    for (char ch : swap.path) arg += ch == '/' ? '\\' : (char)tolower((unsigned char)ch);
    arg += "\\";
    StartMain({arg, "NULL"});
    testdev::Advance(300);
    ASSERT_FALSE(testdev::PopupUp()) << PopupMessage();
    EXPECT_EQ(BarCells(14), 2);
}

TEST_F(MainTest, SpoolPathOfOneBackslashSearchesTheRoot) {
    StartMain({"NULL", "\\"});
    testdev::Advance(300);
    ASSERT_FALSE(testdev::PopupUp()) << PopupMessage();
    EXPECT_EQ(std::string(SpoolPath), "");
    EXPECT_EQ(BarCells(18), 1);
    EXPECT_EQ(BarCells(22), 1);
}

TEST_F(MainTest, ArgumentsThatDoNotFitAreRefused) {
    TempDir tmp;
    std::string long118 = std::string("/") + std::string(117, 'x');
    struct Row {
        const char* name;
        std::string swap;
        std::string spool;
        const char* message;
    } rows[] = {
        {"swap path of 118", long118, "NULL", kSwapTooLong},
        {"swap path of 118 after the cut", long118 + "\\", "NULL", kSwapTooLong},
        {"swap argument of 128", std::string(128, 's'), "NULL", kSwapTooLong},
        {"swap argument of 200", std::string(200, 's'), "NULL", kSwapTooLong},
        {"spool path of 121", "NULL", std::string(121, 'p'), kSpoolTooLong},
        {"spool argument of 200", "NULL", std::string(200, 'p'), kSpoolTooLong},
        {"spool argument of 200 after a good swap path", tmp.path, std::string(200, 'p'), kSpoolTooLong},
        {"both too long: swap first", std::string(200, 's'), std::string(200, 'p'), kSwapTooLong},
    };
    for (const Row& row : rows) {
        Fresh();
        StartMain({row.swap, row.spool});
        ASSERT_TRUE(WaitForPopup()) << row.name;
        EXPECT_EQ(PopupMessage(), row.message) << row.name;
        EXPECT_EQ(PopupCodeText(), "") << row.name;
        EXPECT_FALSE(TitleDrawn()) << row.name;
        EXPECT_EQ(EscapeAndEnd(), 255) << row.name;
    }
}

TEST_F(MainTest, LongestPathsThatFitAreAccepted) {
    TempDir tmp;
    std::string swap117 = DirOfLength(tmp, 117);
    ASSERT_EQ(swap117.size(), 117u);
    ASSERT_TRUE(tmp.File(swap117.substr(tmp.path.size() + 1) + "/SWAPPER.DAT", 786432));
    TempDir tmp2;
    std::string spool120 = DirOfLength(tmp2, 120);
    ASSERT_EQ(spool120.size(), 120u);

    struct Row {
        const char* name;
        std::string swap;
        std::string spool;
    } rows[] = {
        {"swap path of 117", swap117, "NULL"},
        {"swap path of 117 and a backslash", swap117 + "\\", "NULL"},
        {"spool path of 120", "NULL", spool120},
        {"spool path of 120 and a backslash", "NULL", spool120 + "\\"},
    };
    for (const Row& row : rows) {
        Fresh();
        StartMain({row.swap, row.spool});
        testdev::Advance(300);
        ASSERT_FALSE(testdev::PopupUp()) << row.name << ": " << PopupMessage();
        if (row.swap != "NULL") {
            EXPECT_EQ(strlen(SwapPath), 117u) << row.name;
            EXPECT_EQ(BarCells(14), 2) << row.name;
        } else {
            EXPECT_EQ(strlen(SpoolPath), 120u) << row.name;
            EXPECT_EQ(BarCells(18), 1) << row.name;
        }
        testdev::Kill();
    }
}

}  // namespace
