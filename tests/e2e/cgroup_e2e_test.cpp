// SPDX-License-Identifier: MIT
// cgroup_e2e_test.cpp - the gauges of the built program inside control
// groups that the test makes: a CPU quota, a cpuset, a memory limit, on
// cgroup v1 (a hierarchy per controller) or v2 (the unified root).  The
// program and the busy loops are moved into the group after they start, so
// the program's move is seen too.  Without root and a writable cgroup file
// system the test cannot make groups: it exits 77 (skipped).
//
// Runs alone: a cpuset's CPUs shared with other tests' work would not be
// all the group's.  Rows and columns count from 1; readings are polled
// with deadlines.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "bars.h"
#include "emulation.h"
#include "probes.h"
#include "vtdriver.h"

#ifndef TRELMON_PATH
#error "TRELMON_PATH must name the program under test"
#endif

namespace {

using e2e::BarCells;

constexpr int kCpuBar = 7;
constexpr int kMemoryBar = 11;
// 90 % and more: p / 2 + 1 cells.
constexpr int kNinetyCells = 46;

// Where the test may make groups: each controller's mount (v1), or the v2
// root with the controllers it may enable.
struct Hierarchies {
    bool v2 = false;
    std::string cpu, cpuacct, cpuset, memory;  // mount points (v1); all the root (v2)
};

bool WriteText(const std::string& path, const std::string& text) {
    FILE* f = std::fopen(path.c_str(), "w");
    if (f == nullptr) return false;
    const bool ok = std::fputs(text.c_str(), f) >= 0;
    return std::fclose(f) == 0 && ok;
}

std::string Trim(std::string s) {
    while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
    return s;
}

bool FindHierarchies(Hierarchies* h) {
    std::istringstream in(e2e::ReadFile("/proc/self/mountinfo"));
    std::string line, v2root;
    while (std::getline(in, line)) {
        const size_t dash = line.find(" - ");
        if (dash == std::string::npos) continue;
        std::istringstream head(line.substr(0, dash)), tail(line.substr(dash + 3));
        std::string id, parent, dev, root, point, type, source, super;
        head >> id >> parent >> dev >> root >> point;
        tail >> type >> source >> super;
        if (root != "/") continue;
        if (type == "cgroup2") {
            if (v2root.empty()) v2root = point;
            continue;
        }
        if (type != "cgroup") continue;
        std::istringstream opts(super);
        std::string o;
        while (std::getline(opts, o, ',')) {
            if (o == "cpu" && h->cpu.empty()) h->cpu = point;
            if (o == "cpuacct" && h->cpuacct.empty()) h->cpuacct = point;
            if (o == "cpuset" && h->cpuset.empty()) h->cpuset = point;
            if (o == "memory" && h->memory.empty()) h->memory = point;
        }
    }
    if (!h->cpu.empty() && !h->cpuacct.empty() && !h->cpuset.empty() && !h->memory.empty()) return true;
    if (v2root.empty() || !h->cpu.empty() || !h->memory.empty()) return false;
    // v2: the root may enable what the groups below it need.
    const std::string have = e2e::ReadFile(v2root + "/cgroup.controllers");
    for (const char* c : {"cpu", "cpuset", "memory"})
        if (have.find(c) == std::string::npos) return false;
    if (!WriteText(v2root + "/cgroup.subtree_control", "+cpu +cpuset +memory")) return false;
    h->v2 = true;
    h->cpu = h->cpuacct = h->cpuset = h->memory = v2root;
    return true;
}

// One group the test made, on each hierarchy it needs; removed at the end,
// after its processes are gone.
class Group {
  public:
    Group(const Hierarchies& h, const std::string& name) : h_(h) {
        const std::string leaf = "/trelvo-e2e-" + std::to_string(getpid()) + "-" + name;
        leaf_ = leaf;
        for (const std::string& m : {h.cpu, h.cpuacct, h.cpuset, h.memory}) {
            const std::string d = m + leaf;
            if (std::find(dirs_.begin(), dirs_.end(), d) != dirs_.end()) continue;
            if (mkdir(d.c_str(), 0755) != 0 && errno != EEXIST) {
                error_ = "mkdir " + d + ": " + std::strerror(errno);
                return;
            }
            dirs_.push_back(d);
        }
        if (!h.v2) {
            // A v1 cpuset takes no task before it has CPUs and memory nodes.
            Set(h.cpuset, "cpuset.mems", Trim(e2e::ReadFile(h.cpuset + "/cpuset.mems")));
            Set(h.cpuset, "cpuset.cpus", Trim(e2e::ReadFile(h.cpuset + "/cpuset.cpus")));
            // Where the kernel still moves charges, the monitor's pages come
            // along; where it does not, the group's usage starts at the move.
            WriteText(Dir(h.memory) + "/memory.move_charge_at_immigrate", "3");
        }
    }
    ~Group() {
        for (auto it = dirs_.rbegin(); it != dirs_.rend(); ++it) rmdir(it->c_str());
    }
    const std::string& Error() const { return error_; }
    std::string Dir(const std::string& mount) const { return mount + leaf_; }
    // Writes a file of the group on one hierarchy.
    bool Set(const std::string& mount, const std::string& file, const std::string& text) {
        if (WriteText(Dir(mount) + "/" + file, text)) return true;
        error_ += "write " + Dir(mount) + "/" + file + " = " + text + ": " + std::strerror(errno) + "\n";
        return false;
    }
    std::string Get(const std::string& mount, const std::string& file) const {
        return e2e::ReadFile(Dir(mount) + "/" + file);
    }
    // Moves a process (all its threads) into the group on every hierarchy.
    bool Move(pid_t pid) {
        bool ok = true;
        for (const std::string& d : dirs_) ok = WriteText(d + "/cgroup.procs", std::to_string(pid)) && ok;
        return ok;
    }

  private:
    Hierarchies h_;
    std::vector<std::string> dirs_;
    std::string leaf_, error_;
};

Hierarchies gH;

// The monitor in a pseudo-terminal with both paths NULL.
bool StartMonitor(e2e::Terminal& t, bool hostSwitch = false) {
    e2e::Options o;
    o.argv = {TRELMON_PATH, "NULL", "NULL"};
    o.env = {{"LANG", "C.UTF-8"},
             {"TERM", "xterm-256color"},
             {"TAVCOLOR", e2e::unsetValue},
             {"TAVHOST", hostSwitch ? "1" : e2e::unsetValue}};
    return t.Start(o) &&
           t.WaitFor([&] { return BarCells(t, kCpuBar) > 0 && BarCells(t, kMemoryBar) > 0; }, 5000);
}

// How long after a move the monitor's CPU figure is the group's: a look
// at the groups every 1.5 s (one read shared by looks within a quarter),
// and a quarter for the new counters' first share.  Until then the bar may
// read anything between the host's figure and full (the loops hold the
// group's CPUs, and the idle-time thread moved in with them runs late), so
// a reading before it says nothing of the group.
constexpr int kMoveShownMs = 2000;

// Waits for the CPU bar to reach cells once the move made at `moved` can
// show; false when it does not within 6 s of the move.
bool WaitForGroupFigure(e2e::Terminal& t, std::chrono::steady_clock::time_point moved, int cells) {
    return t.WaitFor(
        [&] {
            const auto since = std::chrono::steady_clock::now() - moved;
            return since >= std::chrono::milliseconds(kMoveShownMs) && BarCells(t, kCpuBar) >= cells;
        },
        6000);
}

// The median of three CPU readings a second apart.
int MedianCpuCells(e2e::Terminal& t) {
    std::vector<int> r;
    for (int i = 0; i < 3; ++i) {
        t.PumpFor(1000);
        r.push_back(BarCells(t, kCpuBar));
    }
    std::sort(r.begin(), r.end());
    return r[1];
}

// A quota of half a CPU, four busy loops: the group has all it may use.
TEST(CgroupE2E, HalfCpuQuotaWithFourLoopsReadsNinetyAndMore) {
    constexpr int kLoops = 4;
    // With the host switch the figure is the machine's as the idle-time
    // thread meets it, and that thread is in the group too: it runs only on
    // a processor that the loops leave free while the group may run.  Where
    // the loops can hold every processor there is, it never finds one (seen
    // on two processors: 35 cells with the machine 3.6 % busy), so that half
    // of the case needs more processors than loops.
    const int usable = e2e::UsableProcessors();
    const bool hostCase = usable > kLoops;
    Group g(gH, "quota");
    ASSERT_EQ(g.Error(), "");
    ASSERT_TRUE(gH.v2 ? g.Set(gH.cpu, "cpu.max", "50000 100000")
                      : g.Set(gH.cpu, "cpu.cfs_period_us", "100000") &&
                            g.Set(gH.cpu, "cpu.cfs_quota_us", "50000"))
        << g.Error();
    e2e::Terminal t, host;
    ASSERT_TRUE(StartMonitor(t)) << t.Error() << t.Dump();
    if (hostCase) {
        ASSERT_TRUE(StartMonitor(host, true)) << host.Error() << host.Dump();
    }
    e2e::Spinners busy(kLoops);
    for (pid_t p : busy.Pids()) ASSERT_TRUE(g.Move(p));
    ASSERT_TRUE(g.Move(t.Pid()));
    const auto moved = std::chrono::steady_clock::now();
    if (hostCase) {
        ASSERT_TRUE(g.Move(host.Pid()));
    }
    // The move and the quota show within two seconds, then hold.
    EXPECT_TRUE(WaitForGroupFigure(t, moved, kNinetyCells)) << t.Dump();
    const int cells = MedianCpuCells(t);
    std::printf("quota of half a CPU, 4 loops: CPU bar %d cells\n", cells);
    EXPECT_GE(cells, kNinetyCells) << "group usage "
                                   << g.Get(gH.cpuacct, gH.v2 ? "cpu.stat" : "cpuacct.usage") << t.Dump();
    if (!hostCase) {
        std::printf("the same with TAVHOST left out: %d processors for %d loops\n", usable, kLoops);
        t.Kill();
        busy.Stop();
        return;
    }
    // With the host switch the same group shows the machine's share: half
    // a CPU of all of them, and whatever the rest of the machine does.
    double b0, t0, b1, t1;
    e2e::CpuTimes(&b0, &t0);
    const int hostCells = MedianCpuCells(host);
    e2e::CpuTimes(&b1, &t1);
    const double machine = t1 > t0 ? 100.0 * (b1 - b0) / (t1 - t0) : 0;
    const int hostPercent = hostCells >= 51 ? 100 : 2 * hostCells - 2;
    std::printf("the same with TAVHOST: %d cells (%d %%), the machine %.1f %% busy\n", hostCells, hostPercent,
                machine);
    // The machine's figure as the idle-time thread meets it on a shared
    // machine (under a sanitizer too): near the machine's share, far from
    // the group's full bar.
    EXPECT_NEAR(hostPercent, machine, 20) << host.Dump();
    // The machine is shared: below 80 % busy its figure is not the group's.
    if (machine < 80) {
        EXPECT_LT(hostCells, kNinetyCells) << "machine busy " << machine << " %" << host.Dump();
    }
    t.Kill();
    host.Kill();
    busy.Stop();
}

// The group's CPU usage so far, in nanoseconds.
long long GroupUsageNs(const Group& g) {
    if (!gH.v2) return std::atoll(g.Get(gH.cpuacct, "cpuacct.usage").c_str());
    const std::string stat = g.Get(gH.cpu, "cpu.stat");
    const size_t at = stat.find("usage_usec ");
    return at == std::string::npos ? 0 : 1000 * std::atoll(stat.c_str() + at + 11);
}

#ifdef TRELVO_SANITIZER
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif

// A cpuset of two CPUs and two busy loops: both its CPUs full.
TEST(CgroupE2E, CpusetOfTwoWithTwoLoopsReadsNinetyAndMore) {
    const long n = sysconf(_SC_NPROCESSORS_ONLN);
    if (n < 4) GTEST_SKIP() << "fewer than 4 processors";
    // The monitor shares the cpuset's two CPUs with the loops.  Natively it
    // needs a few thousandths of one; emulated or instrumented it needs many
    // times that, and the gauge's counting comes late (seen: 26 cells while
    // the group used 97.5 % of its CPUs under qemu-s390x, 17 under
    // ThreadSanitizer), so the figure says how the monitor kept up, not the
    // group's use.
    if (kSanitized) GTEST_SKIP() << "under a sanitizer the monitor's own work takes the cpuset's CPUs";
    if (const std::string why = e2e::emulation::ProcStatFaked(); !why.empty())
        GTEST_SKIP() << "under emulation the monitor's own work takes the cpuset's CPUs (" << why << ")";
    Group g(gH, "cpuset");
    ASSERT_EQ(g.Error(), "");
    // The last two CPUs, where the monitor's threads keep to anyway.
    const std::string cpus = std::to_string(n - 2) + "-" + std::to_string(n - 1);
    ASSERT_TRUE(g.Set(gH.cpuset, "cpuset.cpus", cpus)) << g.Error();
    e2e::Terminal t;
    ASSERT_TRUE(StartMonitor(t)) << t.Error() << t.Dump();
    e2e::Spinners busy(2);
    for (pid_t p : busy.Pids()) ASSERT_TRUE(g.Move(p));
    ASSERT_TRUE(g.Move(t.Pid()));
    // The move shows within two seconds (80 % and more: work of other
    // processes on the same two CPUs may take a little from the loops).
    // Whether it came is judged below, by what the loops had meanwhile.
    const long long w0 = GroupUsageNs(g);
    const auto ws = std::chrono::steady_clock::now();
    const bool came = WaitForGroupFigure(t, ws, 41);
    const double waitShare =
        double(GroupUsageNs(g) - w0) /
        (2e9 * std::chrono::duration<double>(std::chrono::steady_clock::now() - ws).count());
    const long long u0 = GroupUsageNs(g);
    const auto s0 = std::chrono::steady_clock::now();
    const int cells = MedianCpuCells(t);
    const double share = double(GroupUsageNs(g) - u0) /
                         (2e9 * std::chrono::duration<double>(std::chrono::steady_clock::now() - s0).count());
    std::printf("cpuset %s, 2 loops: CPU bar %d cells, the group used %.1f %% of its CPUs\n", cpus.c_str(),
                cells, 100 * share);
    // 90 % and more while the loops had their CPUs.  Where the machine's
    // other work took those CPUs from them the group had less than it may
    // use, and the figure says so: nothing to hold it to here.
    if (waitShare >= 0.9) {
        EXPECT_TRUE(came) << "the group used " << 100 * waitShare << " % of its two CPUs" << t.Dump();
    }
    if (share >= 0.95) {
        EXPECT_GE(cells, kNinetyCells)
            << "the group used " << 100 * share << " % of its two CPUs" << t.Dump();
    }
    // Without the loops the group is idle again.
    busy.Stop();
    EXPECT_TRUE(t.WaitFor([&] { return BarCells(t, kCpuBar) <= 10; }, 6000)) << t.Dump();
    t.Kill();
}

// The free memory the gauge shows for a group: its limit less its usage,
// the file pages counted as free.
long long GroupFreeBytes(const Group& g) {
    const std::string stat = g.Get(gH.memory, "memory.stat");
    auto field = [&](const std::string& key) {
        std::istringstream in(stat);
        std::string k;
        long long v;
        while (in >> k >> v)
            if (k == key) return v;
        return 0LL;
    };
    const long long limit =
        std::atoll(g.Get(gH.memory, gH.v2 ? "memory.max" : "memory.limit_in_bytes").c_str());
    const long long usage =
        std::atoll(g.Get(gH.memory, gH.v2 ? "memory.current" : "memory.usage_in_bytes").c_str());
    const long long file = gH.v2 ? field("active_file") + field("inactive_file") + field("slab_reclaimable")
                                 : field("total_active_file") + field("total_inactive_file");
    return limit - std::max(0LL, usage - file);
}

int CellsFor(long long freeBytes) {
    if (freeBytes >= 819200) return 1;
    return static_cast<int>(std::min(50LL, (819200 - std::max(0LL, freeBytes)) / 16384)) + 1;
}

// A memory limit 300 KiB above the group's usage: the bar past its first
// cell, where the scale puts the room left.
TEST(CgroupE2E, MemoryLimitJustAboveUsageFollowsTheScale) {
    Group g(gH, "memory");
    ASSERT_EQ(g.Error(), "");
    e2e::Terminal t;
    ASSERT_TRUE(StartMonitor(t)) << t.Error() << t.Dump();
    EXPECT_EQ(BarCells(t, kMemoryBar), 1) << "no limit: the machine's memory" << t.Dump();
    ASSERT_TRUE(g.Move(t.Pid()));
    t.PumpFor(1500);
    EXPECT_EQ(BarCells(t, kMemoryBar), 1) << "a group without a limit" << t.Dump();
    const long long usage =
        std::atoll(g.Get(gH.memory, gH.v2 ? "memory.current" : "memory.usage_in_bytes").c_str());
    ASSERT_TRUE(
        g.Set(gH.memory, gH.v2 ? "memory.max" : "memory.limit_in_bytes", std::to_string(usage + 300 * 1024)))
        << g.Error();
    std::string seen;
    const bool follows = t.WaitFor(
        [&] {
            const int want = CellsFor(GroupFreeBytes(g));
            const int got = BarCells(t, kMemoryBar);
            seen = "bar " + std::to_string(got) + " cells, the group's room gives " + std::to_string(want);
            return got > 1 && std::abs(got - want) <= 2;
        },
        6000);
    std::printf("memory limit 300 KiB above usage: %s\n", seen.c_str());
    EXPECT_TRUE(follows) << seen << "\nusage at the limit's setting " << usage << "\n"
                         << g.Get(gH.memory, "memory.stat") << t.Dump();
    t.Kill();
}

}  // namespace

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    if (geteuid() != 0 || !FindHierarchies(&gH)) {
        std::printf(
            "no control groups this test may make (root and a writable cgroup file system): skipped\n");
        return 77;
    }
    Group probe(gH, "probe");
    if (!probe.Error().empty()) {
        std::printf("cannot make a group: %s\nskipped\n", probe.Error().c_str());
        return 77;
    }
    return RUN_ALL_TESTS();
}
