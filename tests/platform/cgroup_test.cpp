// SPDX-License-Identifier: MIT
// cgroup_test.cpp - the program's control group on the test devices' tree
// of group files: where the files are (v1 and v2), the CPU figure as the
// idle clock's counters, the room a memory limit leaves, limits that
// change, a move to another group, files that cannot be read.
//
// Nothing here counts rows or columns.  Times are nanoseconds.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "kernel/cgroup.h"
#include "memory/private.h"
#include "os2.h"
#include "testdev.h"

namespace {

using plat::cg::CpuGroup;
using Files = std::map<std::string, std::string>;

// Read and Room take their time in nanoseconds, so the tests write milliseconds times this: a
// quarter of a second is 250 * kMs, or 250,000,000.
constexpr int64_t kMs = 1000000;
// One line in the form of /proc/self/mountinfo. The fourth field is the root of the mount within
// its hierarchy, the fifth the mount point, and the type follows the lone dash. With root "/" a
// group path is simply appended: 0::/a/b is found at /sys/fs/cgroup/a/b.
const char kV2Mount[] = "30 20 0:26 / /sys/fs/cgroup rw,nosuid - cgroup2 cgroup2 rw\n";
// A hierarchy per controller, as this machine has them, and cpu with
// cpuacct together as most distributions mount them.
const char kV1Mounts[] =
    "36 27 0:32 / /sys/fs/cgroup rw - tmpfs tmpfs rw,mode=755\n"
    "37 36 0:33 / /sys/fs/cgroup/cpu,cpuacct rw - cgroup cgroup rw,cpu,cpuacct\n"
    "39 36 0:35 / /sys/fs/cgroup/cpuset rw - cgroup cgroup rw,cpuset\n"
    "40 36 0:36 / /sys/fs/cgroup/memory rw - cgroup cgroup rw,memory\n"
    "46 36 0:42 / /sys/fs/cgroup/unified rw - cgroup2 cgroup2 rw\n";
// There is no cpuset line here, so a test that wants one adds it behind these two.
const char kV1Apart[] =
    "37 36 0:33 / /sys/fs/cgroup/cpu rw - cgroup cgroup rw,cpu\n"
    "38 36 0:34 / /sys/fs/cgroup/cpuacct rw - cgroup cgroup rw,cpuacct\n";

// Adds to the tree that is there, and a path laid again takes the new text. That lets a case put
// its limits over a base, and lets Busy change the usage halfway, without repeating the other
// files.
void Lay(const Files& files) {
    for (const auto& f : files) testdev::SetGroupFile(f.first, f.second);
}

// The busy share between two readings of a CPU group, from the counters
// it gives; -1 when no limit applies at the second, -2 on a failure.
struct Step {
    Files change;  // files set before the reading
    int64_t atMs;
};
// The first reading has to come before the new files are laid, as it is the base the counters are
// measured from. The share is one less the idle part: if total grows by 1000 and idle by 200, the
// result is 0.8. The group keeps its state between calls, so a test may chain them, each starting
// at the time where the last one ended. Times that do not move forward give -3 beside the failed
// expectation, which avoids a division by zero.
double Busy(CpuGroup& g, int64_t fromMs, int64_t toMs, const Files& between) {
    unsigned long long i0, t0, i1, t1;
    unsigned b0, b1;
    if (g.Read(fromMs * kMs, &i0, &t0, &b0) != NO_ERROR) return -2;
    Lay(between);
    if (g.Read(toMs * kMs, &i1, &t1, &b1) != NO_ERROR) return -2;
    // A basis of 0 means that no limit applies. This is asked before the two bases are compared,
    // so a limit that is gone by the second reading gives -1 and not a failed comparison.
    if (b1 == 0) return -1;
    EXPECT_EQ(b0, b1) << "the same ground at both readings";
    EXPECT_GT(t1, t0);
    return t1 > t0 ? 1.0 - double(i1 - i0) / double(t1 - t0) : -3;
}

// The v2 usage is in microseconds, while the v1 file cpuacct.usage holds nanoseconds: 125 ms is
// 125000 here and 125000000 there. User and system time stay 0, so a reader that added them up in
// place of the usage_usec line would see no use at all.
std::string Usec(long long us) {
    return "usage_usec " + std::to_string(us) + "\nuser_usec 0\nsystem_usec 0\n";
}

// The file line is the sum of the two file lists, so counting it beside them would count the same
// pages twice. Stat2(1048576, 1048576, 524288) stands for 2621440 bytes that can be given back:
// both lists and the slab.
std::string Stat2(long long active, long long inactive, long long slab) {
    return "anon 100\nfile " + std::to_string(active + inactive) + "\nactive_file " + std::to_string(active) +
           "\ninactive_file " + std::to_string(inactive) + "\nslab_reclaimable " + std::to_string(slab) +
           "\n";
}
// The lines without total_ hold 1 as a lure, since the room has to come from the total_ lines,
// which take in the groups below. For Stat1(4096, 8192) the right sum is 12288; the plain lines
// would give 2.
std::string Stat1(long long active, long long inactive) {
    return "cache 0\nactive_file 1\ninactive_file 1\ntotal_cache 0\ntotal_active_file " +
           std::to_string(active) + "\ntotal_inactive_file " + std::to_string(inactive) + "\n";
}

// Each busy figure is the usage over 250 ms divided by what the limit allows in that time. A quota
// of 50000 in a period of 100000 is half a CPU, or 125 ms in a quarter of a second, so 125000
// microseconds used give 1.0 and 62500 give 0.5. A quota that reaches the four online CPUs holds
// nothing back and counts as no limit.
TEST(CgroupCpu, BusyShareOfWhatTheLimitAllows) {
    const std::string g2 = "/sys/fs/cgroup/a/b", p2 = "/sys/fs/cgroup/a";
    const std::string acct = "/sys/fs/cgroup/cpu,cpuacct/g/h", acctUp = "/sys/fs/cgroup/cpu,cpuacct/g";
    // Group b lies inside a, on four online CPUs and with no limit file at all, so a limit in a
    // case comes from that case alone. The usage starts at 1000 and 5000, not at 0, so that a
    // reader using the plain figure instead of the difference would be off.
    const Files v2 = {{"/proc/self/cgroup", "0::/a/b\n"},
                      {"/proc/self/mountinfo", kV2Mount},
                      {"/sys/devices/system/cpu/online", "0-3\n"},
                      {g2 + "/cpu.stat", Usec(1000)},
                      {p2 + "/cpu.stat", Usec(5000)}};
    // The v1 base has the quota file from the start, at -1 for no limit, and a case overwrites it.
    // Usage begins at 1 ms for the group and 5 ms for its parent: 126000000 later on means 125 ms
    // used.
    const Files v1 = {
        {"/proc/self/cgroup", "4:memory:/m\n3:cpuset:/s\n2:cpu,cpuacct:/g/h\n1:name=systemd:/\n0::/\n"},
        {"/proc/self/mountinfo", kV1Mounts},
        {"/sys/devices/system/cpu/online", "0-3\n"},
        {acct + "/cpuacct.usage", "1000000\n"},
        {acctUp + "/cpuacct.usage", "5000000\n"},
        {acct + "/cpu.cfs_quota_us", "-1\n"},
        {acct + "/cpu.cfs_period_us", "100000\n"}};
    // A quota is measured against the usage of the group that carries it. Where the parent's one
    // CPU is taken by siblings, the parent used 250 ms of 250 and the figure is 1.0, although the
    // group itself used only 25 ms. A cpuset is measured against the group's own usage, even if
    // the file is the parent's: 125 ms on one CPU give 0.5. With several limits the smallest
    // counts, so a quota of three CPUs over a cpuset of two allows 500 ms.
    struct Case {
        const char* title;
        const Files* base;
        Files set;      // the limits
        Files between;  // the usage 250 ms later
        double busy;    // -1: no limit applies (the host's figure)
    } cases[] = {
        {"v2 quota of half a CPU, half a CPU used",
         &v2,
         {{g2 + "/cpu.max", "50000 100000\n"}},
         {{g2 + "/cpu.stat", Usec(1000 + 125000)}},
         1.0},
        {"v2 quota of half a CPU, a quarter used",
         &v2,
         {{g2 + "/cpu.max", "50000 100000\n"}},
         {{g2 + "/cpu.stat", Usec(1000 + 62500)}},
         0.5},
        {"v2 max: no limit", &v2, {{g2 + "/cpu.max", "max 100000\n"}}, {{g2 + "/cpu.stat", Usec(90000)}}, -1},
        {"v2 quota above the CPUs",
         &v2,
         {{g2 + "/cpu.max", "800000 100000\n"}},
         {{g2 + "/cpu.stat", Usec(90000)}},
         -1},
        {"v2 quota of exactly the CPUs",
         &v2,
         {{g2 + "/cpu.max", "400000 100000\n"}},
         {{g2 + "/cpu.stat", Usec(90000)}},
         -1},
        {"v2 no cpu.max anywhere (controller off)", &v2, {}, {{g2 + "/cpu.stat", Usec(90000)}}, -1},
        {"v2 parent's quota of one CPU taken by siblings",
         &v2,
         {{g2 + "/cpu.max", "max 100000\n"}, {p2 + "/cpu.max", "100000 100000\n"}},
         {{g2 + "/cpu.stat", Usec(1000 + 25000)}, {p2 + "/cpu.stat", Usec(5000 + 250000)}},
         1.0},
        {"v2 parent's quota of two CPUs, a tenth used",
         &v2,
         {{p2 + "/cpu.max", "200000 100000\n"}},
         {{g2 + "/cpu.stat", Usec(1000 + 50000)}, {p2 + "/cpu.stat", Usec(5000 + 50000)}},
         0.1},
        {"v2 the tighter of group and parent",
         &v2,
         {{g2 + "/cpu.max", "300000 100000\n"}, {p2 + "/cpu.max", "100000 100000\n"}},
         {{g2 + "/cpu.stat", Usec(1000 + 125000)}, {p2 + "/cpu.stat", Usec(5000 + 125000)}},
         0.5},
        {"v2 cpuset of two CPUs, both full",
         &v2,
         {{g2 + "/cpuset.cpus.effective", "2-3\n"}},
         {{g2 + "/cpu.stat", Usec(1000 + 500000)}},
         1.0},
        {"v2 cpuset of two CPUs, one full",
         &v2,
         {{g2 + "/cpuset.cpus.effective", "2-3\n"}},
         {{g2 + "/cpu.stat", Usec(1000 + 250000)}},
         0.5},
        {"v2 cpuset only where the parent turns it on",
         &v2,
         {{p2 + "/cpuset.cpus.effective", "1\n"}},
         {{g2 + "/cpu.stat", Usec(1000 + 125000)}},
         0.5},
        {"v2 cpuset of offline CPUs beside the online ones: all of them",
         &v2,
         {{g2 + "/cpuset.cpus.effective", "0-7\n"}},
         {{g2 + "/cpu.stat", Usec(90000)}},
         -1},
        {"v2 quota above a cpuset of two: the cpuset",
         &v2,
         {{g2 + "/cpu.max", "300000 100000\n"}, {g2 + "/cpuset.cpus.effective", "0,3\n"}},
         {{g2 + "/cpu.stat", Usec(1000 + 250000)}},
         0.5},
        {"v1 quota of half a CPU, co-mounted with cpuacct",
         &v1,
         {{acct + "/cpu.cfs_quota_us", "50000\n"}},
         {{acct + "/cpuacct.usage", "126000000\n"}},
         1.0},
        {"v1 quota of a CPU, a fifth used",
         &v1,
         {{acct + "/cpu.cfs_quota_us", "100000\n"}},
         {{acct + "/cpuacct.usage", "51000000\n"}},
         0.2},
        {"v1 quota -1: no limit", &v1, {}, {{acct + "/cpuacct.usage", "99000000\n"}}, -1},
        {"v1 ancestor's quota, its own usage",
         &v1,
         {{acctUp + "/cpu.cfs_quota_us", "100000\n"}, {acctUp + "/cpu.cfs_period_us", "100000\n"}},
         {{acct + "/cpuacct.usage", "2000000\n"}, {acctUp + "/cpuacct.usage", "255000000\n"}},
         1.0},
        {"v1 cpuset of one CPU",
         &v1,
         {{"/sys/fs/cgroup/cpuset/s/cpuset.effective_cpus", "3\n"}},
         {{acct + "/cpuacct.usage", "126000000\n"}},
         0.5},
        {"v1 older kernel: cpuset.cpus only",
         &v1,
         {{"/sys/fs/cgroup/cpuset/s/cpuset.cpus", "0-1\n"}},
         {{acct + "/cpuacct.usage", "251000000\n"}},
         0.5},
    };
    for (const Case& c : cases) {
        // Without the reset a limit file of the case before would still be there, and the cases
        // that expect no limit would find one.
        testdev::Reset();
        Lay(*c.base);
        // The limits go over the base, in this order, because the v1 cases replace the base's
        // quota of -1 under the same path.
        Lay(c.set);
        CpuGroup g;
        const double busy = Busy(g, 0, 250, c.between);
        // Both -1 and -2 are below zero, so the exact comparison matters: a failed reading must
        // not pass for the absence of a limit.
        if (c.busy < 0) {
            EXPECT_EQ(busy, -1) << c.title;
        } else {
            EXPECT_NEAR(busy, c.busy, 0.001) << c.title;
        }
    }
}

// The quota sits on /y, the parent of the program's group /y/z, which has no quota file of its
// own; that is no failure. Usage can only come from the program's group on the other hierarchy,
// /x. Half a CPU allows 125 ms in 250, and 100 ms used give 0.8.
TEST(CgroupCpu, CpuAndCpuacctOnHierarchiesApart) {
    testdev::Reset();
    // The quota on the cpu hierarchy, the usage on cpuacct's, as on this
    // machine; no ancestor's usage beside an ancestor's quota.
    Lay({{"/proc/self/cgroup", "3:cpuset:/\n2:cpuacct:/x\n1:cpu:/y/z\n0::/\n"},
         {"/proc/self/mountinfo",
          std::string(kV1Apart) + "39 36 0:35 / /sys/fs/cgroup/cpuset rw - cgroup cgroup rw,cpuset\n"},
         {"/sys/devices/system/cpu/online", "0-14\n"},
         {"/sys/fs/cgroup/cpu/y/cpu.cfs_quota_us", "50000\n"},
         {"/sys/fs/cgroup/cpu/y/cpu.cfs_period_us", "100000\n"},
         {"/sys/fs/cgroup/cpuacct/x/cpuacct.usage", "0\n"}});
    CpuGroup g;
    EXPECT_NEAR(Busy(g, 0, 250, {{"/sys/fs/cgroup/cpuacct/x/cpuacct.usage", "100000000\n"}}), 0.8, 0.001);
    // Limit is in CPUs, not in percent or microseconds: 50000 over 100000 is 0.5.
    EXPECT_NEAR(g.Limit(), 0.5, 1e-9);
}

// Files that cannot be read: a limit is never a figure (the host's then),
// the group's own usage under a limit is the idle clock's failure.
TEST(CgroupCpu, UnreadableFiles) {
    // The usage stays at 0 through every case, so a limit wrongly taken as good would give a share
    // of 0. That differs from both -1 and -2, and each outcome can be told from the others.
    const std::string g2 = "/sys/fs/cgroup/a";
    const Files base = {{"/proc/self/cgroup", "0::/a\n"},
                        {"/proc/self/mountinfo", kV2Mount},
                        {"/sys/devices/system/cpu/online", "0-3\n"},
                        {g2 + "/cpu.max", "50000 100000\n"},
                        {g2 + "/cpu.stat", Usec(0)}};
    struct Case {
        const char* title;
        std::string path;
        // With an error number the path is made to fail, at open or at a later read as atOpen
        // says. With 0 the file is readable and only its text is bad, and atOpen has no effect.
        int err;  // 0: the text below instead
        bool atOpen;
        std::string text;
        double busy;  // -1 host figures, -2 failure
    } cases[] = {
        {"limit refused at open", g2 + "/cpu.max", EACCES, true, "", -1},
        {"limit fails to read", g2 + "/cpu.max", EIO, false, "", -1},
        {"limit malformed", g2 + "/cpu.max", 0, false, "fifty 100000\n", -1},
        {"period zero", g2 + "/cpu.max", 0, false, "50000 0\n", -1},
        {"cpuset malformed", g2 + "/cpuset.cpus.effective", 0, false, "3-1\n", -1},
        {"online CPUs unreadable", "/sys/devices/system/cpu/online", EACCES, true, "", -1},
        {"/proc/self/cgroup unreadable", "/proc/self/cgroup", EACCES, true, "", -1},
        {"outside the mount (another namespace's group)", "/proc/self/cgroup", 0, false, "0::/../x\n", -1},
        {"own usage refused", g2 + "/cpu.stat", EACCES, true, "", -2},
        {"own usage fails to read", g2 + "/cpu.stat", EIO, false, "", -2},
        {"own usage without usage_usec", g2 + "/cpu.stat", 0, false, "user_usec 5\n", -2},
    };
    for (const Case& c : cases) {
        testdev::Reset();
        Lay(base);
        if (c.err)
            testdev::FailGroupFile(c.path, c.err, c.atOpen);
        else
            testdev::SetGroupFile(c.path, c.text);
        CpuGroup g;
        // Exact comparison is right here, since the expected values are the marks Busy returns and
        // not computed shares.
        EXPECT_EQ(Busy(g, 0, 250, {}), c.busy) << c.title;
    }
}

TEST(CgroupCpu, HostSwitchGivesTheHostsFigure) {
    testdev::Reset();
    Lay({{"/proc/self/cgroup", "0::/a\n"},
         {"/proc/self/mountinfo", kV2Mount},
         {"/sys/devices/system/cpu/online", "0-3\n"},
         {"/sys/fs/cgroup/a/cpu.max", "50000 100000\n"},
         {"/sys/fs/cgroup/a/cpu.stat", Usec(0)}});
    // The variable is set before the group is built and a new group is built for the second value,
    // so the test does not depend on a running group noticing the change.
    setenv("TAVHOST", "1", 1);
    CpuGroup host;
    EXPECT_EQ(Busy(host, 0, 250, {}), -1) << "TAVHOST=1";
    // Half a CPU for 250 ms allows the 125 ms used, so 1.0 shows that the group's quota is in
    // force again with an empty value.
    setenv("TAVHOST", "", 1);
    CpuGroup empty;
    EXPECT_NEAR(Busy(empty, 0, 250, {{"/sys/fs/cgroup/a/cpu.stat", Usec(125000)}}), 1.0, 0.001)
        << "TAVHOST empty is not set";
    // The environment belongs to the whole process and would reach the tests that run after this
    // one.
    unsetenv("TAVHOST");
}

// A limit set while running, and a move to another group, show within a
// second and a half; the counters then start on a new ground.
TEST(CgroupCpu, LimitChangeAndMoveSeenWithinASecondAndAHalf) {
    testdev::Reset();
    Lay({{"/proc/self/cgroup", "0::/a\n"},
         {"/proc/self/mountinfo", kV2Mount},
         {"/sys/devices/system/cpu/online", "0-3\n"},
         {"/sys/fs/cgroup/a/cpu.stat", Usec(0)},
         {"/sys/fs/cgroup/b/cpu.max", "100000 100000\n"},
         {"/sys/fs/cgroup/b/cpu.stat", Usec(0)}});
    CpuGroup g;
    unsigned long long idle, total;
    // Starts at a value other than 0, so that the 0 expected below must have been written by Read.
    unsigned basis = 7;
    ASSERT_EQ(g.Read(0, &idle, &total, &basis), NO_ERROR);
    EXPECT_EQ(basis, 0u) << "no limit at start";
    testdev::SetGroupFile("/sys/fs/cgroup/a/cpu.max", "50000 100000\n");
    ASSERT_EQ(g.Read(500 * kMs, &idle, &total, &basis), NO_ERROR);
    EXPECT_EQ(basis, 0u) << "not looked at again so soon";
    // Limits are looked at again only after some time, so the reading at 500 ms still has the old
    // answer. Every later look in this test falls 1500 ms after the one before it: at 1500, 3000
    // and 4500 ms.
    ASSERT_EQ(g.Read(1500 * kMs, &idle, &total, &basis), NO_ERROR);
    // The basis names the ground the counters stand on. Differences are only meaningful between
    // readings with the same basis, so it has to change with the group even though both groups
    // have a quota.
    const unsigned first = basis;
    EXPECT_NE(first, 0u) << "the new quota a second and a half on";
    EXPECT_NEAR(g.Limit(), 0.5, 1e-9);
    testdev::SetGroupFile("/proc/self/cgroup", "0::/b\n");
    ASSERT_EQ(g.Read(3000 * kMs, &idle, &total, &basis), NO_ERROR);
    EXPECT_NE(basis, 0u);
    EXPECT_NE(basis, first) << "another group: another ground";
    EXPECT_NEAR(g.Limit(), 1.0, 1e-9) << "the new group's quota";
    // Changed after the reading at 3000 ms, which is thus the base in the new group: 125 ms used
    // of the 250 that one CPU allows give 0.5.
    testdev::SetGroupFile("/sys/fs/cgroup/b/cpu.stat", Usec(125000));
    unsigned long long idle2, total2;
    ASSERT_EQ(g.Read(3250 * kMs, &idle2, &total2, &basis), NO_ERROR);
    EXPECT_NEAR(1.0 - double(idle2 - idle) / double(total2 - total), 0.5, 0.001);
    // A quota taken away: the host's figure again after the next look.
    testdev::SetGroupFile("/sys/fs/cgroup/b/cpu.max", "max 100000\n");
    ASSERT_EQ(g.Read(4500 * kMs, &idle, &total, &basis), NO_ERROR);
    EXPECT_EQ(basis, 0u);
}

// A group held at a quota of half a CPU is paid out by 100 ms periods: a
// quarter holds 150 ms, the next 100 ms, and both read all busy.
TEST(CgroupCpu, QuotaPeriodsAcrossReadingsReadAllBusy) {
    testdev::Reset();
    Lay({{"/proc/self/cgroup", "0::/a\n"},
         {"/proc/self/mountinfo", kV2Mount},
         {"/sys/devices/system/cpu/online", "0-3\n"},
         {"/sys/fs/cgroup/a/cpu.max", "50000 100000\n"},
         {"/sys/fs/cgroup/a/cpu.stat", Usec(0)}});
    CpuGroup g;
    EXPECT_NEAR(Busy(g, 0, 250, {{"/sys/fs/cgroup/a/cpu.stat", Usec(150000)}}), 1.0, 0.001);
    EXPECT_NEAR(Busy(g, 250, 500, {{"/sys/fs/cgroup/a/cpu.stat", Usec(250000)}}), 1.0, 0.001)
        << "the period the last quarter took early";
    EXPECT_NEAR(Busy(g, 500, 750, {{"/sys/fs/cgroup/a/cpu.stat", Usec(250000 + 62500)}}), 0.5, 0.001)
        << "nothing carried once it is paid";
}

// The CPU and the memory readers on one discovery, in group a; group b
// limits both.
class CgroupDiscovery : public ::testing::Test {
  protected:
    void SetUp() override {
        testdev::Reset();
        // Group a has no limit files, so there the basis is 0 and the room UINT64_MAX. Group b
        // allows one CPU and 2 MiB with 1 MiB in use, which leaves a room of 1048576.
        Lay({{"/proc/self/cgroup", "0::/a\n"},
             {"/proc/self/mountinfo", kV2Mount},
             {"/sys/devices/system/cpu/online", "0-3\n"},
             {"/sys/fs/cgroup/b/cpu.max", "100000 100000\n"},
             {"/sys/fs/cgroup/b/cpu.stat", Usec(0)},
             {"/sys/fs/cgroup/b/memory.max", "2097152\n"},
             {"/sys/fs/cgroup/b/memory.current", "1048576\n"},
             {"/sys/fs/cgroup/b/memory.stat", Stat2(0, 0, 0)}});
    }

    // Only the line that names the group changes; the files of b are there from the start, so a
    // reader still showing no limit is still on group a.
    static void MoveToB() { testdev::SetGroupFile("/proc/self/cgroup", "0::/b\n"); }

    // Must stay above the two readers: members are built in the order they are declared and
    // destroyed in reverse, and both readers are handed its address. They are built before SetUp
    // lays the tree, so what they report has to come from looks made in Read and Room.
    plat::cg::Discovery d;
    CpuGroup cpu{&d};
    plat::MemoryGroup mem{&d};
    unsigned long long idle = 0, total = 0;
    unsigned basis = 0;
    uint64_t room = 0;
};

// Looks that fall together read /proc/self/cgroup once between them, and
// both readers see a move.
TEST_F(CgroupDiscovery, SharedByTheCpuAndMemoryReaders) {
    ASSERT_EQ(cpu.Read(0, &idle, &total, &basis), NO_ERROR);
    ASSERT_EQ(mem.Room(10 * kMs, &room), NO_ERROR);
    EXPECT_EQ(basis, 0u);
    EXPECT_EQ(room, UINT64_MAX);
    // The move falls between two rounds of looks. In each round the memory reader comes 10 ms
    // after the CPU reader, and for both the second look is 1500 ms after the first.
    MoveToB();
    ASSERT_EQ(cpu.Read(1500 * kMs, &idle, &total, &basis), NO_ERROR);
    ASSERT_EQ(mem.Room(1510 * kMs, &room), NO_ERROR);
    EXPECT_NE(basis, 0u) << "the CPU reader in the new group";
    EXPECT_EQ(room, 1048576u) << "the memory reader in the new group";
}

// A reader's look sees a move made since the last read, however the other
// reader's looks fall: the memory reader looks a little before the CPU
// reader each time, and once read behind its own timing it would have gone
// on with the groups as they were until a look later.
TEST_F(CgroupDiscovery, EachReadersLookSeesAMove) {
    ASSERT_EQ(cpu.Read(0, &idle, &total, &basis), NO_ERROR);
    ASSERT_EQ(mem.Room(1400 * kMs, &room), NO_ERROR);
    ASSERT_EQ(cpu.Read(1500 * kMs, &idle, &total, &basis), NO_ERROR);
    EXPECT_EQ(room, UINT64_MAX);
    MoveToB();
    // This look is 1500 ms after the memory reader's last one but only 1400 ms after the CPU
    // reader's, which came before the move. Going by the age of the shared read alone would
    // therefore still give group a and no limit.
    ASSERT_EQ(mem.Room(2900 * kMs, &room), NO_ERROR);
    EXPECT_EQ(room, 1048576u) << "the memory reader's next look after the move";
}

// Every file is opened once and read again through its descriptor.
TEST(CgroupCpu, ReadsThroughKeptDescriptors) {
    testdev::Reset();
    Lay({{"/proc/self/cgroup", "0::/a\n"},
         {"/proc/self/mountinfo", kV2Mount},
         {"/sys/devices/system/cpu/online", "0-3\n"},
         {"/sys/fs/cgroup/a/cpu.max", "50000 100000\n"},
         {"/sys/fs/cgroup/a/cpu.stat", Usec(0)}});
    CpuGroup g;
    unsigned long long idle, total;
    unsigned basis;
    ASSERT_EQ(g.Read(0, &idle, &total, &basis), NO_ERROR);
    // Counted after the first reading, which has to open the files. The forty that follow are 250
    // ms apart, so they include several new looks at the limits as well as the usage.
    const unsigned opens = testdev::GroupFileOpens();
    for (int i = 1; i <= 40; ++i) ASSERT_EQ(g.Read(i * 250 * kMs, &idle, &total, &basis), NO_ERROR);
    EXPECT_EQ(testdev::GroupFileOpens(), opens) << "ten seconds of readings opened nothing more";
}

// ---- where the files are ----------------------------------------------------

TEST(CgroupPlace, DirectoriesOfAController) {
    struct Case {
        const char* title;
        std::string self, mounts;
        const char* controller;
        // The order matters: the program's own group first, then each parent up to the mount
        // point. An empty list means that the group cannot be reached through the mounts.
        std::vector<std::string> dirs;
        bool v2;
    } cases[] = {
        {"v2 nested",
         "0::/user.slice/u.scope\n",
         kV2Mount,
         "cpu",
         {"/sys/fs/cgroup/user.slice/u.scope", "/sys/fs/cgroup/user.slice", "/sys/fs/cgroup"},
         true},
        {"v2 root", "0::/\n", kV2Mount, "memory", {"/sys/fs/cgroup"}, true},
        {"v1 co-mounted",
         "2:cpu,cpuacct:/g\n0::/\n",
         kV1Mounts,
         "cpuacct",
         {"/sys/fs/cgroup/cpu,cpuacct/g", "/sys/fs/cgroup/cpu,cpuacct"},
         false},
        {"v1 without that controller's line: v2",
         "2:cpu,cpuacct:/g\n0::/u\n",
         kV1Mounts,
         "memory",
         {"/sys/fs/cgroup/unified/u", "/sys/fs/cgroup/unified"},
         true},
        {"a container's bind mount of its own group",
         "4:memory:/docker/abc\n",
         "40 36 0:36 /docker/abc /sys/fs/cgroup/memory ro - cgroup cgroup rw,memory\n",
         "memory",
         {"/sys/fs/cgroup/memory"},
         false},
        {"below a bind mount's root",
         "4:memory:/docker/abc/x\n",
         "40 36 0:36 /docker/abc /sys/fs/cgroup/memory ro - cgroup cgroup rw,memory\n",
         "memory",
         {"/sys/fs/cgroup/memory/x", "/sys/fs/cgroup/memory"},
         false},
        {"another container's group is not seen",
         "4:memory:/docker/other\n",
         "40 36 0:36 /docker/abc /sys/fs/cgroup/memory ro - cgroup cgroup rw,memory\n",
         "memory",
         {},
         false},
        {"a name that only begins like the root",
         "4:memory:/docker/abcd\n",
         "40 36 0:36 /docker/abc /sys/fs/cgroup/memory ro - cgroup cgroup rw,memory\n",
         "memory",
         {},
         false},
        {"outside a cgroup namespace", "0::/../../x\n", kV2Mount, "cpu", {}, false},
        {"a blank in the mount point",
         "0::/a\n",
         "30 20 0:26 / /mnt/c\\040g rw - cgroup2 cgroup2 rw\n",
         "cpu",
         {"/mnt/c g/a", "/mnt/c g"},
         true},
        {"no cgroup mount at all", "0::/a\n", "22 1 8:1 / / rw - ext4 /dev/sda1 rw\n", "cpu", {}, false},
    };
    // The mount's root is taken off the group's path and the rest goes behind the mount point:
    // /docker/abc/x under root /docker/abc becomes /sys/fs/cgroup/memory/x. It must match whole
    // path parts, so /docker/abcd is not below /docker/abc. A blank is written as \040 in
    // mountinfo and has to be turned back. A controller without a v1 line of its own falls back to
    // the 0:: line and the cgroup2 mount.
    for (const Case& c : cases) {
        std::vector<plat::cg::SelfLine> self;
        std::vector<plat::cg::GroupMount> mounts;
        ASSERT_TRUE(plat::cg::ParseSelfCgroup(c.self, &self)) << c.title;
        plat::cg::ParseMountinfo(c.mounts, &mounts);
        const plat::cg::Place p = plat::cg::FindPlace(self, mounts, c.controller);
        EXPECT_EQ(p.dirs, c.dirs) << c.title;
        // With no directories there is no version to speak of, so v2 is not looked at.
        if (!c.dirs.empty()) {
            EXPECT_EQ(p.v2, c.v2) << c.title;
        }
    }
}

TEST(CgroupNumbers, Parsers) {
    uint64_t a, b;
    bool max;
    EXPECT_TRUE(plat::cg::ParseLimit("max\n", &a, &max) && max);
    EXPECT_TRUE(plat::cg::ParseLimit("314572800\n", &a, &max) && !max && a == 314572800u);
    EXPECT_FALSE(plat::cg::ParseLimit("-1\n", &a, &max));
    EXPECT_FALSE(plat::cg::ParseLimit("12 kB\n", &a, &max));
    // Too large for 64 bits; it has to be refused, not wrapped round to some smaller limit.
    EXPECT_FALSE(plat::cg::ParseLimit("99999999999999999999999\n", &a, &max));
    // No limit comes back as a quota of 0, so a quota written as 0 is refused further down and the
    // two cannot be confused.
    EXPECT_TRUE(plat::cg::ParseCpuMax("max 100000\n", &a, &b) && a == 0 && b == 100000);
    EXPECT_TRUE(plat::cg::ParseCpuMax("150000 100000\n", &a, &b) && a == 150000 && b == 100000);
    EXPECT_FALSE(plat::cg::ParseCpuMax("150000\n", &a, &b));
    EXPECT_FALSE(plat::cg::ParseCpuMax("0 100000\n", &a, &b));
    std::vector<std::pair<unsigned, unsigned>> l, online;
    ASSERT_TRUE(plat::cg::ParseCpuList("0-3,8,10-11\n", &l));
    ASSERT_TRUE(plat::cg::ParseCpuList("0-14\n", &online));
    // CPUs 0 to 3, 8, 10 and 11 are seven, and all lie within 0 to 14.
    EXPECT_EQ(plat::cg::CountShared(l, online), 7u);
    // The same list is filled a second time and must lose its old entries: left in, they would
    // still make the count 7 and not 3.
    ASSERT_TRUE(plat::cg::ParseCpuList("2,2,1-3\n", &l));
    EXPECT_EQ(plat::cg::CountShared(l, online), 3u) << "a CPU listed twice counts once";
    EXPECT_FALSE(plat::cg::ParseCpuList("3-1\n", &l));
    EXPECT_FALSE(plat::cg::ParseCpuList("1,\n", &l));
    EXPECT_FALSE(plat::cg::ParseCpuList("a\n", &l));
    EXPECT_TRUE(plat::cg::ParseKeyed("usage_usec 5\nuser_usec 3\n", "user_usec", &a) && a == 3);
    // The key has to match as a whole word, not as the beginning of a longer one.
    EXPECT_FALSE(plat::cg::ParseKeyed("usage_usecs 5\n", "usage_usec", &a));
}

// ---- memory -------------------------------------------------------------

TEST(CgroupMemory, RoomBeforeTheTightestLimit) {
    const std::string g2 = "/sys/fs/cgroup/a/b", p2 = "/sys/fs/cgroup/a", m1 = "/sys/fs/cgroup/memory/m";
    const Files v2 = {{"/proc/self/cgroup", "0::/a/b\n"},     {"/proc/self/mountinfo", kV2Mount},
                      {g2 + "/memory.current", "10485760\n"}, {g2 + "/memory.stat", Stat2(0, 0, 0)},
                      {p2 + "/memory.current", "20971520\n"}, {p2 + "/memory.stat", Stat2(0, 0, 0)}};
    // The root of the hierarchy carries 9223372036854771712, the largest multiple of a 4096-byte
    // page in a signed 64-bit number, which v1 shows for no limit. It must come out as no limit,
    // not as a huge room.
    const Files v1 = {{"/proc/self/cgroup", "4:memory:/m\n0::/\n"},
                      {"/proc/self/mountinfo", kV1Mounts},
                      {m1 + "/memory.usage_in_bytes", "10485760\n"},
                      {m1 + "/memory.stat", Stat1(0, 0)},
                      {"/sys/fs/cgroup/memory/memory.limit_in_bytes", "9223372036854771712\n"},
                      {"/sys/fs/cgroup/memory/memory.usage_in_bytes", "999999999\n"},
                      {"/sys/fs/cgroup/memory/memory.stat", Stat1(0, 0)}};
    const uint64_t none = UINT64_MAX;
    struct Case {
        const char* title;
        const Files* base;
        Files set;
        USHORT rc;
        uint64_t room;
    } cases[] = {
        {"v2 300 KiB above usage", &v2, {{g2 + "/memory.max", "10792960\n"}}, NO_ERROR, 307200},
        {"v2 max", &v2, {{g2 + "/memory.max", "max\n"}}, NO_ERROR, none},
        {"v2 no memory.max (controller off)", &v2, {}, NO_ERROR, none},
        {"v2 file pages and slab counted as free",
         &v2,
         {{g2 + "/memory.max", "10485760\n"}, {g2 + "/memory.stat", Stat2(1048576, 1048576, 524288)}},
         NO_ERROR,
         2621440},
        {"v2 parent's limit tighter",
         &v2,
         {{g2 + "/memory.max", "104857600\n"}, {p2 + "/memory.max", "21000000\n"}},
         NO_ERROR,
         28480},
        {"v2 usage above the limit", &v2, {{g2 + "/memory.max", "8388608\n"}}, NO_ERROR, 0},
        {"v2 a limit of nothing", &v2, {{g2 + "/memory.max", "0\n"}}, NO_ERROR, 0},
        {"v1 no limit (the largest page count)",
         &v1,
         {{m1 + "/memory.limit_in_bytes", "9223372036854771712\n"}},
         NO_ERROR,
         none},
        {"v1 300 KiB above usage", &v1, {{m1 + "/memory.limit_in_bytes", "10792960\n"}}, NO_ERROR, 307200},
        {"v1 the hierarchy's file pages",
         &v1,
         {{m1 + "/memory.limit_in_bytes", "10485760\n"}, {m1 + "/memory.stat", Stat1(4096, 8192)}},
         NO_ERROR,
         12288},
        {"v2 limit unreadable: the host's figure", &v2, {{g2 + "/memory.max", "lots\n"}}, NO_ERROR, none},
        {"v2 usage unreadable under a limit",
         &v2,
         {{g2 + "/memory.max", "10792960\n"}, {g2 + "/memory.current", "\n"}},
         ERROR_GEN_FAILURE,
         0},
        {"v2 stat without file lines under a limit",
         &v2,
         {{g2 + "/memory.max", "10792960\n"}, {g2 + "/memory.stat", "anon 5\n"}},
         ERROR_GEN_FAILURE,
         0},
    };
    for (const Case& c : cases) {
        testdev::Reset();
        Lay(*c.base);
        Lay(c.set);
        plat::MemoryGroup g;
        // No case expects 42, so a call that reports success without setting the room is noticed.
        uint64_t room = 42;
        EXPECT_EQ(g.Room(0, &room), c.rc) << c.title;
        // The room is only defined on success; the 0 in the failing rows is a filler.
        if (c.rc == NO_ERROR) {
            EXPECT_EQ(room, c.room) << c.title;
        }
    }
}

TEST(CgroupMemory, UnreadableFilesAndTheHostSwitch) {
    // Read without trouble, this group has a room of 307200. No case expects that figure, so a
    // failure that went unnoticed would show.
    const Files base = {{"/proc/self/cgroup", "0::/a\n"},
                        {"/proc/self/mountinfo", kV2Mount},
                        {"/sys/fs/cgroup/a/memory.max", "10792960\n"},
                        {"/sys/fs/cgroup/a/memory.current", "10485760\n"},
                        {"/sys/fs/cgroup/a/memory.stat", Stat2(0, 0, 0)}};
    struct Case {
        const char* title;
        std::string path;
        int err;
        bool atOpen;
        USHORT rc;
        uint64_t room;
    } cases[] = {
        {"limit refused", "/sys/fs/cgroup/a/memory.max", EACCES, true, NO_ERROR, UINT64_MAX},
        {"limit fails to read", "/sys/fs/cgroup/a/memory.max", EIO, false, NO_ERROR, UINT64_MAX},
        {"usage refused", "/sys/fs/cgroup/a/memory.current", EACCES, true, ERROR_GEN_FAILURE, 0},
        {"stat fails to read", "/sys/fs/cgroup/a/memory.stat", EIO, false, ERROR_GEN_FAILURE, 0},
        {"mountinfo unreadable", "/proc/self/mountinfo", EACCES, true, NO_ERROR, UINT64_MAX},
    };
    for (const Case& c : cases) {
        testdev::Reset();
        Lay(base);
        testdev::FailGroupFile(c.path, c.err, c.atOpen);
        plat::MemoryGroup g;
        uint64_t room = 42;
        EXPECT_EQ(g.Room(0, &room), c.rc) << c.title;
        if (c.rc == NO_ERROR) {
            EXPECT_EQ(room, c.room) << c.title;
        }
    }
    // The last case left mountinfo failing, and that alone would give UINT64_MAX. The tree is laid
    // afresh so that the switch is the only reason for the result.
    testdev::Reset();
    Lay(base);
    setenv("TAVHOST", "yes", 1);
    plat::MemoryGroup host;
    uint64_t room = 42;
    EXPECT_EQ(host.Room(0, &room), NO_ERROR);
    EXPECT_EQ(room, UINT64_MAX) << "TAVHOST: the host's figure";
    unsetenv("TAVHOST");
}

TEST(CgroupMemory, LimitChangeSeenWithinASecondAndAHalfUsageAtEveryCall) {
    testdev::Reset();
    Lay({{"/proc/self/cgroup", "0::/a\n"},
         {"/proc/self/mountinfo", kV2Mount},
         {"/sys/fs/cgroup/a/memory.max", "max\n"},
         {"/sys/fs/cgroup/a/memory.current", "10485760\n"},
         {"/sys/fs/cgroup/a/memory.stat", Stat2(0, 0, 0)}});
    plat::MemoryGroup g;
    uint64_t room;
    ASSERT_EQ(g.Room(0, &room), NO_ERROR);
    EXPECT_EQ(room, UINT64_MAX);
    // The new limit is 1 MiB above the usage, which gives the 1048576 expected once the limit is
    // looked at again.
    testdev::SetGroupFile("/sys/fs/cgroup/a/memory.max", "11534336\n");
    ASSERT_EQ(g.Room(250 * kMs, &room), NO_ERROR);
    EXPECT_EQ(room, UINT64_MAX) << "not looked at again so soon";
    ASSERT_EQ(g.Room(1500 * kMs, &room), NO_ERROR);
    EXPECT_EQ(room, 1048576u) << "a second and a half on";
    // Only 250 ms pass before the next call, too soon for a new look at the limit, yet the new
    // usage must show: 11534336 less 11000000 is 534336.
    testdev::SetGroupFile("/sys/fs/cgroup/a/memory.current", "11000000\n");
    const unsigned opens = testdev::GroupFileOpens();
    ASSERT_EQ(g.Room(1750 * kMs, &room), NO_ERROR);
    EXPECT_EQ(room, 534336u) << "usage at every call";
    EXPECT_EQ(testdev::GroupFileOpens(), opens) << "through the kept descriptor";
}

}  // namespace
