// SPDX-License-Identifier: MIT
// probes_test.cpp - the probes of probes.h against a small shell program's
// screen and against this test process's own /proc entries.
//
// Rows and columns count from 1, as in the driver.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <future>
#include <string>
#include <thread>

#include "bars.h"
#include "emulation.h"
#include "probes.h"
#include "vtdriver.h"

namespace {

using e2e::BarCells;
using e2e::Terminal;

// Bars drawn from column 25: five blocks, then a blank; hashes only; blocks
// across the whole row (56 cells); blocks with a hash among them.
TEST(Probes, BarCellsCountBlocksFromColumn25) {
    const std::string block = "\\342\\226\\210";
    std::string wide;
    for (int i = 0; i < 56; ++i) wide += block;
    Terminal t;
    e2e::Options o;
    o.argv = {"/bin/sh", "-c",
              "printf '\\033[3;25H" + block + block + block + block + block + " " + block +
                  "\\033[4;25H###\\033[5;25H" + wide + "\\033[6;25H" + block + block + "#" + block +
                  "\\033[1;1Hdone'; read x"};
    o.env = {{"LANG", "C.UTF-8"}, {"TERM", "xterm-256color"}};
    ASSERT_TRUE(t.Start(o)) << t.Error();
    ASSERT_TRUE(t.WaitText(1, 1, "done", 3000)) << t.Dump();
    EXPECT_EQ(BarCells(t, 3), 5) << t.Dump();
    EXPECT_EQ(BarCells(t, 4), 0) << "a hash is no block";
    EXPECT_EQ(BarCells(t, 4, {75, true}), 3);
    EXPECT_EQ(BarCells(t, 5), e2e::kBarCells) << "read up to column 75";
    EXPECT_EQ(BarCells(t, 5, {80}), 56) << "read to the right edge";
    EXPECT_EQ(BarCells(t, 6), 2);
    EXPECT_EQ(BarCells(t, 6, {75, true}), 4);
    EXPECT_EQ(BarCells(t, 7), 0) << "an empty row";
    t.Kill();
}

TEST(Probes, StatFieldsCountFromTheCommandsLastParenthesis) {
    const std::string line = "1234 (a b) (c)) S 1 22 333\n";
    EXPECT_EQ(e2e::StatField(line, 3), "S");
    EXPECT_EQ(e2e::StatField(line, 4), "1");
    EXPECT_EQ(e2e::StatField(line, 6), "333");
    EXPECT_EQ(e2e::StatField(line, 7), "") << "past the last field";
    EXPECT_EQ(e2e::StatField("1234 no command", 3), "");
    EXPECT_EQ(e2e::StatField("1234 (x)", 3), "") << "nothing after the command";
    // This process reads its own line while it runs.
    if (const std::string why = e2e::emulation::ProcStatFaked(); !why.empty()) GTEST_SKIP() << why;
    EXPECT_EQ(e2e::StatField(e2e::ProcFile(getpid(), "stat"), 3), "R");
}

TEST(Probes, StatusFieldsAndTheirAbsence) {
    const std::string status =
        "Name:\tx\nVmRSS:\t    1234 kB\nvoluntary_ctxt_switches:\t7\n"
        "nonvoluntary_ctxt_switches:\t9\n";
    EXPECT_EQ(e2e::StatusField(status, "VmRSS:"), 1234);
    EXPECT_EQ(e2e::StatusField(status, "voluntary_ctxt_switches:"), 7);
    EXPECT_EQ(e2e::StatusField(status, "nonvoluntary_ctxt_switches:"), 9);
    EXPECT_EQ(e2e::StatusField(status, "VmHWM:"), 0);
    EXPECT_EQ(e2e::StatusField(status, "VmHWM:", -1), -1);
    EXPECT_GT(e2e::StatusField(e2e::ProcFile(getpid(), "status"), "VmRSS:"), 0);
    EXPECT_EQ(e2e::ReadFile("/nonexistent/file"), "");
}

TEST(Probes, DescriptorsAndThreadsOfThisProcess) {
    const pid_t me = getpid();
    const int fds = e2e::OpenDescriptors(me);
    ASSERT_GT(fds, 0);
    const int fd = open("/dev/null", O_RDONLY);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(e2e::OpenDescriptors(me), fds + 1);
    EXPECT_NE(e2e::FdList(me).find(std::to_string(fd) + "=/dev/null "), std::string::npos) << e2e::FdList(me);
    close(fd);
    EXPECT_EQ(e2e::OpenDescriptors(me), fds);

    // A new thread shows among the tasks while it lives and is gone after
    // it.  Judged by its own id, not by the count: a sanitizer's run-time
    // starts threads of its own when it likes.
    ASSERT_GT(e2e::Threads(me), 0);
    auto listed = [me](pid_t tid) {
        const std::string tail = "/" + std::to_string(tid);
        for (const std::string& dir : e2e::Tasks(me))
            if (dir.size() >= tail.size() && dir.compare(dir.size() - tail.size(), tail.size(), tail) == 0)
                return true;
        return false;
    };
    std::promise<pid_t> started;
    std::promise<void> release;
    std::thread waiter([&started, f = release.get_future()]() mutable {
        started.set_value(static_cast<pid_t>(gettid()));
        f.wait();
    });
    const pid_t tid = started.get_future().get();
    EXPECT_TRUE(listed(tid)) << "thread " << tid << " not among the tasks";
    EXPECT_GE(e2e::Threads(me), 2);
    release.set_value();
    waiter.join();
    // The kernel may drop the task's entry a moment after the join returns.
    for (int i = 0; i < 100 && listed(tid); ++i) usleep(10000);
    EXPECT_FALSE(listed(tid)) << "thread " << tid << " still listed after it ended";
    EXPECT_TRUE(e2e::Tasks(-1).empty()) << "no such process";
}

// Spinners use processor time, show as this process's children and are
// reaped when stopped.
TEST(Probes, SpinnersRunUntilStoppedAndAreReaped) {
    double busy0, total0;
    e2e::CpuTimes(&busy0, &total0);
    EXPECT_GT(total0, busy0);
    EXPECT_GT(busy0, 0);
    e2e::Spinners spin(1);
    ASSERT_TRUE(spin.Running());
    const pid_t child = e2e::FirstChild(getpid());
    ASSERT_GT(child, 0);
    // utime (field 14) grows while it spins.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    long ticks = 0;
    while (ticks == 0 && std::chrono::steady_clock::now() < deadline) {
        ticks = std::atol(e2e::StatField(e2e::ProcFile(child, "stat"), 14).c_str());
        if (ticks == 0) usleep(20 * 1000);
    }
    EXPECT_GT(ticks, 0) << "the spinner used no processor time";
    double busy1, total1;
    e2e::CpuTimes(&busy1, &total1);
    EXPECT_GT(busy1, busy0);
    EXPECT_GT(total1, total0);
    spin.Stop();
    EXPECT_FALSE(spin.Running());
    EXPECT_EQ(kill(child, 0), -1) << "the spinner is gone and reaped";
    EXPECT_LE(e2e::FirstChild(getpid()), 0);
}

}  // namespace
