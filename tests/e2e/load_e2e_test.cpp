// load_e2e_test.cpp - the CPU gauge of the built program against the machine's
// real load: other processes keep K of the N processors busy.
//
// Runs alone (the other tests would be load of their own).  Rows and columns
// count from 1.  Readings are polled with deadlines, never fixed sleeps.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "vtdriver.h"

#ifndef TRELMON_PATH
#error "TRELMON_PATH must name the program under test"
#endif

namespace {

int BarCells(const e2e::Terminal& t) {
    int n = 0;
    while (n < 51 && t.HasText(7, 25 + n, "\u2588")) ++n;
    return n;
}

// Two percent make a cell: a bar of c cells reads 2c - 2 percent, 51 cells 100.
int Percent(int cells) { return cells >= 51 ? 100 : 2 * cells - 2; }

// K processes that spin until they are killed.
struct Spinners {
    explicit Spinners(int k) {
        for (int i = 0; i < k; ++i) {
            pid_t p = fork();
            if (p == 0) {
                volatile unsigned long x = 0;
                for (;;) x = x + 1;
            }
            pids.push_back(p);
        }
    }
    ~Spinners() {
        for (pid_t p : pids) kill(p, SIGKILL);
        for (pid_t p : pids) waitpid(p, nullptr, 0);
    }
    std::vector<pid_t> pids;
};

// Busy and total time of all processors so far (/proc/stat's first line).
void CpuTimes(double* busy, double* total) {
    std::ifstream in("/proc/stat");
    std::string cpu;
    double v[8] = {0};
    in >> cpu;
    for (double& x : v) in >> x;
    *total = 0;
    for (double x : v) *total += x;
    *busy = *total - v[3] - v[4];
}

struct Reading {
    int gauge;      // median of three readings a second apart
    double actual;  // the machine's busy share over the same seconds
    std::string each;  // the three readings, for a report
};

// After the bar has had 3 s to follow the load.
Reading Settled(e2e::Terminal& t) {
    t.Pump(3000);
    double b0, t0, b1, t1;
    CpuTimes(&b0, &t0);
    std::vector<int> readings;
    for (int i = 0; i < 3; ++i) {
        t.Pump(1000);
        readings.push_back(Percent(BarCells(t)));
    }
    CpuTimes(&b1, &t1);
    std::string each;
    for (int r : readings) each += (each.empty() ? "" : ", ") + std::to_string(r);
    std::sort(readings.begin(), readings.end());
    return {readings[1], t1 > t0 ? 100.0 * (b1 - b0) / (t1 - t0) : 0.0, each};
}

TEST(CpuGaugeLoad, FollowsBusyProcessors) {
    e2e::Terminal t;
    e2e::Options o;
    o.argv = {TRELMON_PATH, "NULL", "NULL"};
    o.env = {{"LANG", "C.UTF-8"}, {"TERM", "xterm-256color"}, {"TAVCOLOR", e2e::unsetValue}};
    ASSERT_TRUE(t.Start(o)) << t.Error();
    ASSERT_TRUE(t.WaitFor([&] { return BarCells(t) > 0; }, 5000)) << t.Dump();

    // The reference is the machine's measured busy share: 100 K / N plus
    // whatever else the machine is doing meanwhile.
    const int n = static_cast<int>(sysconf(_SC_NPROCESSORS_ONLN));
    for (int k : {0, n / 2, n}) {
        if (k == 0 && n / 2 == 0) continue;
        Spinners busy(k);
        Reading r = Settled(t);
        EXPECT_NEAR(r.gauge, r.actual, 7)
            << k << " of " << n << " processors busy (" << 100 * k / n << " %), readings "
            << r.each << "\n" << t.Dump();
        if (k == 0 && r.actual < 2.0) {
            // 16 rounds read 0 % (1 cell); with up to 2 % of the machine
            // busy a second may hold 15, which reads 6 % (4 cells).
            EXPECT_LE(BarCells(t), 4) << "idle: at most one round short\n" << t.Dump();
        }
        if (k == n) {
            EXPECT_EQ(BarCells(t), 51) << "all busy: the full bar\n" << t.Dump();
        }
    }
    EXPECT_FALSE(t.Contains("run-away")) << t.Dump();
    EXPECT_TRUE(t.Running());
    t.Kill();
}

}  // namespace
