// SPDX-License-Identifier: MIT
// load_e2e_test.cpp - the CPU gauge of the built program against the machine's
// real load: other processes keep K of the processors this test may use busy.
// Under a processor mask (taskset) or in a container those are fewer than the
// machine has, so the reference is always the machine's measured busy share.
//
// Runs alone (the other tests would be load of their own).  Rows and columns
// count from 1.  Readings are polled with deadlines, never fixed sleeps.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bars.h"
#include "probes.h"
#include "vtdriver.h"

#ifndef TRELMON_PATH
#error "TRELMON_PATH must name the program under test"
#endif

namespace {

using e2e::BarCells;
using e2e::CpuTimes;
using e2e::Spinners;

// The CPU gauge's bar.
constexpr int kCpuBar = 7;

// Two percent make a cell: a bar of c cells reads 2c - 2 percent, 51 cells 100.
int Percent(int cells) { return cells >= 51 ? 100 : 2 * cells - 2; }

// How far a reading may be from the machine's share, in points.
constexpr double kTolerance = 7;

// Sleeps so far of the program's idle-time thread (SCHED_IDLE, policy 5 in
// field 41 of its stat line; its voluntary context switches), -1 if none
// is found.
long IdleThreadSleeps(pid_t pid) {
    long found = -1;
    for (const std::string& task : e2e::Tasks(pid)) {
        if (std::atoi(e2e::StatField(e2e::ReadFile(task + "/stat"), 41).c_str()) != 5) continue;
        // The first "voluntary" key of the file; "nonvoluntary" comes after it.
        found = e2e::StatusField(e2e::ReadFile(task + "/status"), "voluntary_ctxt_switches:", found);
    }
    return found;
}

struct Reading {
    int gauge;         // median of three readings a second apart
    double actual;     // the machine's busy share over the same seconds
    std::string each;  // each second: reading, idle-thread sleeps, busy share
};

// Three readings a second apart, with what the machine and the program's
// idle-time thread did in each of those seconds.
Reading ThreeSeconds(e2e::Terminal& t) {
    double b0, t0;
    CpuTimes(&b0, &t0);
    double bs = b0, ts = t0;
    long sleeps = IdleThreadSleeps(t.Pid());
    std::vector<int> readings;
    std::string each;
    for (int i = 0; i < 3; ++i) {
        t.PumpFor(1000);
        const int r = Percent(BarCells(t, kCpuBar));
        readings.push_back(r);
        double b, tt;
        CpuTimes(&b, &tt);
        const long now = IdleThreadSleeps(t.Pid());
        char line[120];
        std::snprintf(line, sizeof line, "  gauge %3d %%, idle-thread sleeps %3ld, machine busy %5.1f %%\n",
                      r, now >= 0 && sleeps >= 0 ? now - sleeps : -1L,
                      tt > ts ? 100.0 * (b - bs) / (tt - ts) : 0.0);
        each += line;
        bs = b;
        ts = tt;
        sleeps = now;
    }
    std::sort(readings.begin(), readings.end());
    return {readings[1], ts > t0 ? 100.0 * (bs - b0) / (ts - t0) : 0.0, each};
}

// Whether, once the bar has had 3 s to follow the load, three seconds in a
// row read within tolerance of the machine's share; up to four tries, each
// kept for the report.
bool Settles(e2e::Terminal& t, Reading* r, std::string* report) {
    t.PumpFor(3000);
    for (int attempt = 0; attempt < 4; ++attempt) {
        *r = ThreeSeconds(t);
        char head[80];
        std::snprintf(head, sizeof head, "seconds %d to %d of the load: median %d %%, machine %.1f %%\n",
                      3 + 3 * attempt, 6 + 3 * attempt, r->gauge, r->actual);
        *report += head + r->each;
        if (std::abs(r->gauge - r->actual) <= kTolerance) return true;
    }
    return false;
}

TEST(CpuGaugeLoad, FollowsBusyProcessors) {
    e2e::Terminal t;
    e2e::Options o;
    o.argv = {TRELMON_PATH, "NULL", "NULL"};
    o.env = {{"LANG", "C.UTF-8"}, {"TERM", "xterm-256color"}, {"TAVCOLOR", e2e::unsetValue}};
    ASSERT_TRUE(t.Start(o)) << t.Error();
    ASSERT_TRUE(t.WaitFor([&] { return BarCells(t, kCpuBar) > 0; }, 5000)) << t.Dump();

    // The reference is the machine's measured busy share: K spinners on the
    // U processors this test may use, of the machine's N, plus whatever else
    // the machine is doing meanwhile.
    const int n = static_cast<int>(sysconf(_SC_NPROCESSORS_ONLN));
    const int u = std::min(e2e::UsableProcessors(), n);
    for (int k : {0, u / 2, u}) {
        if (k == 0 && u / 2 == 0) continue;
        Spinners busy(k);
        Reading r;
        std::string report;
        EXPECT_TRUE(Settles(t, &r, &report))
            << k << " spinning on " << u << " usable of " << n << " processors (at least " << 100 * k / n
            << " % of the machine): the gauge stayed over " << kTolerance << " points off\n"
            << report << t.Dump();
        if (k == 0 && r.actual < 2.0) {
            // 16 rounds read 0 % (1 cell); with up to 2 % of the machine
            // busy a second may hold 15, which reads 6 % (4 cells).
            EXPECT_LE(BarCells(t, kCpuBar), 4) << "idle: at most one round short\n" << report << t.Dump();
        }
        if (r.actual >= 99.0) {
            // The whole machine busy (all its processors spun, nothing idle
            // left anywhere): no round completes.
            EXPECT_EQ(BarCells(t, kCpuBar), 51) << "all busy: the full bar\n" << report << t.Dump();
        }
    }
    EXPECT_FALSE(t.Contains("run-away")) << t.Dump();
    EXPECT_TRUE(t.Running());
    t.Kill();
}

}  // namespace
