// SPDX-License-Identifier: MIT
// failure_test.cpp - every failure report of the five gauge threads: a
// service made to fail through the fault seam, or a swap or spool directory
// that is not there, gives the thread's message with the service's return
// code on the error pop-up, and ESC ends the process with exit code 255.
//
// Rows and columns of testdev count from 0: the pop-up's message (row 4,
// column 3) is Row(3) from index 2.
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "support/tavtest.h"

using namespace tavtest;

namespace {

class FailureTest : public DeviceTest {};

// The CPU pair with a second idle thread started one tick after the first:
// between them they clear the idle semaphore on every tick, 32 times a second.
void TwoIdleThreads() {
    static TID high, low1, low2;
    TavStartThread(CpuHighThread, &high, 22000, 0x031F);
    TavStartThread(CpuLowThread, &low1, 22000, 0x0100);
    DosSleep(31);
    TavStartThread(CpuLowThread, &low2, 22000, 0x0100);
    TavWaitForever();
}

TEST_F(FailureTest, EachGaugeThreadReportsItsFailures) {
    // A swap directory with SWAPPER.DAT and a spool directory with two spool
    // files, so that every search succeeds unless a row makes it fail.
    TempDir swap, spool;
    ASSERT_TRUE(swap.File("SWAPPER.DAT", 786432));
    ASSERT_TRUE(spool.File("SPL00001.SL1", 100));
    ASSERT_TRUE(spool.File("SPL00002.SL1", 100));
    TempDir empty;
    std::string missing = empty.path + "/absent";

    struct Row {
        const char* name;
        void (*thread)(void);
        const char* service;  // nullptr: no fault
        USHORT rc;
        unsigned skip;
        unsigned times;
        std::string swapPath;
        std::string spoolPath;
        const char* message;
        const char* codeText;  // "" for return code 0 (short layout)
    } rows[] = {
        {"semaphore request", CpuHighThread, "DosSemRequest", 6, 0, 1, "", "",
         "High priority CPU thread could not obtain semaphore.", "Invalid file handle."},
        {"run-away: 32 clears in a second", TwoIdleThreads, nullptr, 0, 0, 0, "", "",
         "High priority CPU thread run-away detected.", ""},
        // TavPgmInit clears the run-time-library semaphore first.
        {"semaphore clear", CpuLowThread, "DosSemClear", 101, 1, 1, "", "",
         "Low priority CPU thread could not clear semaphore.",
         "Exclusive system semaphore is already owned."},
        {"idle thread sleep", CpuLowThread, "DosSleep", 95, 0, 1, "", "",
         "Low priority CPU thread could not be suspended.", "Interrupted system call."},
        {"memory status", MemoryThread, "DosMemAvail", 8, 0, 1, "", "",
         "Memory thread could not obtain free memory.", "Not enough memory."},
        {"memory sleep", MemoryThread, "DosSleep", 95, 0, 1, "", "", "Memory thread could not be suspended.",
         "Interrupted system call."},
        {"swap enter", SwapThread, "DosEnterCritSec", 484, 0, 1, swap.path, "",
         "Swap thread could not enter critical section.", "Critical section overflow."},
        {"swap search", SwapThread, "DosFindFirst", 5, 0, 1, swap.path, "",
         "Swap thread unable to find swap file.", "Access denied."},
        {"swap exit", SwapThread, "DosExitCritSec", 485, 0, 1, swap.path, "",
         "Swap thread could not exit critical section.", "Critical section underflow."},
        {"swap sleep", SwapThread, "DosSleep", 95, 0, 1, swap.path, "", "Swap thread could not be suspended.",
         "Interrupted system call."},
        {"no SWAPPER.DAT", SwapThread, nullptr, 0, 0, 0, empty.path, "",
         "Swap thread unable to find swap file.", "No more files or file not found."},
        {"swap directory missing", SwapThread, nullptr, 0, 0, 0, missing, "",
         "Swap thread unable to find swap file.", "Path not found."},
        {"spool enter", SpoolThread, "DosEnterCritSec", 484, 0, 1, "", spool.path,
         "Spool thread could not enter critical section.", "Critical section overflow."},
        {"spool first search", SpoolThread, "DosFindFirst", 5, 0, 1, "", spool.path,
         "Spool thread unable to obtain spool file information.", "Access denied."},
        {"spool next search", SpoolThread, "DosFindNext", 6, 0, 1, "", spool.path,
         "Spool thread unable to obtain spool file information.", "Invalid file handle."},
        {"spool exit", SpoolThread, "DosExitCritSec", 485, 0, 1, "", spool.path,
         "Spool thread could not exit critical section.", "Critical section underflow."},
        {"spool sleep", SpoolThread, "DosSleep", 95, 0, 1, "", spool.path,
         "Spool thread could not be suspended.", "Interrupted system call."},
        {"spool directory missing", SpoolThread, nullptr, 0, 0, 0, "", missing,
         "Spool thread unable to obtain spool file information.", "Path not found."},
    };
    for (const Row& row : rows) {
        Fresh();
        ASSERT_LT(row.swapPath.size(), 118u) << row.name;
        ASSERT_LT(row.spoolPath.size(), 121u) << row.name;
        strcpy(SwapPath, row.swapPath.c_str());
        strcpy(SpoolPath, row.spoolPath.c_str());
        if (row.service != nullptr) testdev::Fail(row.service, row.rc, row.skip, row.times);
        StartThreadAlone(row.thread);
        ASSERT_TRUE(WaitForPopup()) << row.name;
        EXPECT_EQ(PopupMessage(), row.message) << row.name;
        EXPECT_EQ(PopupCodeText(), row.codeText) << row.name;
        EXPECT_EQ(EscapeAndEnd(), 255) << row.name;
    }
}

// An idle clock that cannot be read (no /proc/stat, an unreadable or a
// malformed one) is the CPU gauge's failure, on the pop-up of the thread
// that sleeps on it; the bar never shows a figure meanwhile.
TEST_F(FailureTest, IdleClockThatCannotBeReadIsTheCpuGaugesFailure) {
    Fresh();
    SwapPath[0] = SpoolPath[0] = 0;
    StartMain({"NULL", "NULL"});
    testdev::Advance(2500);
    ASSERT_FALSE(testdev::PopupUp());
    EXPECT_EQ(BarCells(6), 1) << "an idle machine: 0 %";
    // Full load with the clock gone: what the bar would show is 0 % again.
    testdev::SetIdleClockFault(ERROR_GEN_FAILURE);
    testdev::SetIdleShare(0.0);
    ASSERT_TRUE(WaitForPopup());
    EXPECT_EQ(PopupMessage(), "Low priority CPU thread could not be suspended.");
    EXPECT_EQ(PopupCodeText(), "General failure.");
    EXPECT_EQ(EscapeAndEnd(), 255);
}

}  // namespace
