// SPDX-License-Identifier: MIT
// cgroupcpu.cpp - the CPU figure of the program's group: its usage over
// the time that its CPU limit allows, as the counters of the idle clock.
//
// The limit is the tightest of the quota of each directory of the cpu
// controller from the group up (cpu.max, or cpu.cfs_quota_us over
// cpu.cfs_period_us), the CPUs of the group's cpuset and the online CPUs;
// a quota at or above the CPUs there are limits nothing.  Each limited
// level's busy share is its usage over its limit (an ancestor's own usage
// where its directory has one, for the siblings that share its quota; the
// group's otherwise), and the busiest level is the figure: with half a
// CPU's quota and the group using half a CPU, all of it is busy.  Where no
// limit applies the idle clock reads /proc/stat as before.
//
// Usage (cpu.stat's usage_usec, cpuacct.usage) is read at every reading of
// the idle clock, in place of /proc/stat; the limits and /proc/self/cgroup
// every second and a half.  A limit that cannot be read gives the host's figures
// until the next look; the group's own usage that cannot be read, while a
// limit applies, is a failure of the idle clock.  Counters are nanoseconds.
#include "kernel/cgroup.h"
#include "numbers.h"

#include <cerrno>
#include <cstring>

namespace plat {
namespace cg {

namespace {

// The most that one stretch's use beyond its limit carries to the next.
constexpr int64_t kCarryNs = 250 * kMsNs;

// A file that is not there limits nothing; one that is there but cannot
// be read, or says something else, is not a figure.
enum class Got { Value, None, Bad };

Got ReadText(KeptFile& f, char* buf, size_t len) {
    const ssize_t n = f.Read(buf, len);
    if (n == -ENOENT) return Got::None;
    return n < 0 ? Got::Bad : Got::Value;
}

}  // namespace

// The group's or a level's usage in nanoseconds.
bool CpuGroup::ReadUsage(KeptFile& f, bool v2, uint64_t* ns) {
    char buf[1024];
    if (f.Read(buf, sizeof buf) < 0) return false;
    if (v2) {
        uint64_t us;
        if (!ParseKeyed(buf, "usage_usec", &us)) return false;
        *ns = us * 1000;
        return true;
    }
    bool max;
    return ParseLimit(buf, ns, &max) && !max;
}

// Which of the cpuset and the levels limit, one letter each ('l' or '-').
std::string CpuGroup::Limiting() const {
    std::string s(1, cpusLimit_ > 0 ? 'l' : '-');
    for (const Level& l : levels_) s += l.cpus > 0 ? 'l' : '-';
    return s;
}

// /proc/self/cgroup again; on a move, the files of the new group.
void CpuGroup::LookAgain(int64_t now) {
    nextLook_ = now + kGroupLookNs;
    if (!hostKnown_) {
        host_ = HostFiguresAsked();
        hostKnown_ = true;
    }
    // Which levels limit: another set starts the counters again.
    const std::string before = Limiting();
    limit_ = 0;
    if (host_) return;  // limit_ stays 0: the host's figures
    bool ok;
    if (disc_->Look(now, &seen_, &lines_, &mounts_, &ok)) {
        const Place cpu = FindPlace(lines_, mounts_, "cpu");
        const Place acct = FindPlace(lines_, mounts_, "cpuacct");
        const Place set = FindPlace(lines_, mounts_, "cpuset");
        usageV2_ = acct.v2;
        ownUsage_.Point(acct.dirs.empty() ? std::string()
                                          : acct.dirs[0] + (acct.v2 ? "/cpu.stat" : "/cpuacct.usage"));
        quotaV2_ = cpu.v2;
        // v1: an ancestor's usage is there when cpuacct shares the cpu
        // controller's hierarchy.
        const bool together = cpu.v2 || cpu.dirs == acct.dirs;
        levels_ = std::vector<Level>(cpu.dirs.size());
        for (size_t i = 0; i < cpu.dirs.size(); ++i) {
            Level& l = levels_[i];
            const std::string& d = cpu.dirs[i];
            if (cpu.v2) {
                l.max.Point(d + "/cpu.max");
            } else {
                l.quota.Point(d + "/cpu.cfs_quota_us");
                l.period.Point(d + "/cpu.cfs_period_us");
            }
            l.ownUsage = i > 0 && together;
            if (l.ownUsage) l.usage.Point(d + (cpu.v2 ? "/cpu.stat" : "/cpuacct.usage"));
        }
        // v2 keeps cpuset.cpus.effective where the controller is on, the
        // nearest such directory up counts; v1 in the group's own.
        cpusetV2_ = set.v2;
        cpusets_ = std::vector<KeptFile>(set.v2 ? set.dirs.size() : std::min<size_t>(1, set.dirs.size()));
        for (size_t i = 0; i < cpusets_.size(); ++i)
            cpusets_[i].Point(set.dirs[i] + (set.v2 ? "/cpuset.cpus.effective" : "/cpuset.effective_cpus"));
        online_.Point("/sys/devices/system/cpu/online");
        baseline_ = false;
    }
    if (!ok || !ReadLimits()) {
        limit_ = cpusLimit_ = 0;
        for (Level& l : levels_) l.cpus = 0;
    }
    if (Limiting() != before) baseline_ = false;
}

// The limits now: false when one cannot be read.
bool CpuGroup::ReadLimits() {
    char buf[1024];
    // Kept from look to look, so that a look allocates nothing.
    std::vector<std::pair<unsigned, unsigned>>& online = onlineList_;
    std::vector<std::pair<unsigned, unsigned>>& set = setList_;
    if (ReadText(online_, buf, sizeof buf) != Got::Value || !ParseCpuList(buf, &online)) return false;
    const unsigned nOnline = CountShared(online, online);
    if (nOnline == 0) return false;
    unsigned cpus = nOnline;
    for (size_t i = 0; i < cpusets_.size(); ++i) {
        Got g = ReadText(cpusets_[i], buf, sizeof buf);
        if (g == Got::None && !cpusetV2_ &&
            cpusets_[i].Path().find("/cpuset.effective_cpus") != std::string::npos) {
            // Kernels before 4.x keep only cpuset.cpus.
            std::string p = cpusets_[i].Path();
            cpusets_[i].Point(p.replace(p.rfind('/'), std::string::npos, "/cpuset.cpus"));
            g = ReadText(cpusets_[i], buf, sizeof buf);
        }
        if (g == Got::None) continue;
        if (g == Got::Bad || !ParseCpuList(buf, &set)) return false;
        const unsigned shared = CountShared(set, online);
        // An empty set is a group without tasks to run: it says nothing here.
        if (shared > 0) cpus = shared;
        break;
    }
    cpusLimit_ = cpus < nOnline ? cpus : 0;
    limit_ = cpusLimit_;
    for (size_t i = 0; i < levels_.size(); ++i) {
        Level& l = levels_[i];
        uint64_t quota = 0, period = 0;
        if (quotaV2_) {
            const Got g = ReadText(l.max, buf, sizeof buf);
            if (g == Got::Bad || (g == Got::Value && !ParseCpuMax(buf, &quota, &period))) return false;
        } else {
            const Got g = ReadText(l.quota, buf, sizeof buf);
            if (g == Got::Bad) return false;
            bool max;
            // -1: no quota.
            if (g == Got::Value && std::strncmp(buf, "-1", 2) != 0) {
                if (!ParseLimit(buf, &quota, &max) || max) return false;
                if (ReadText(l.period, buf, sizeof buf) != Got::Value || !ParseLimit(buf, &period, &max) ||
                    max || period == 0)
                    return false;
            }
        }
        const double q = quota ? double(quota) / double(period) : 0;
        // The group's own quota meets its cpuset; an ancestor's the online CPUs.
        const double room = i == 0 ? double(cpus) : double(nOnline);
        l.cpus = q > 0 && q < room ? q : 0;
        if (l.cpus > 0 && (limit_ == 0 || l.cpus < limit_)) limit_ = l.cpus;
    }
    return true;
}

USHORT CpuGroup::Read(int64_t now, unsigned long long* idle, unsigned long long* total, unsigned* basis) {
    std::lock_guard<Lock> g(m_);
    if (now >= nextLook_ || nextLook_ == INT64_MIN) LookAgain(now);
    if (limit_ == 0) {
        *basis = 0;
        return NO_ERROR;
    }
    uint64_t own;
    if (!ReadUsage(ownUsage_, usageV2_, &own)) {
        baseline_ = false;
        return ERROR_GEN_FAILURE;
    }
    // Each limited level's usage now: its own, or the group's.
    bool rebase = !baseline_;
    for (Level& l : levels_) {
        if (l.cpus == 0) continue;
        l.usageNow = own;
        if (l.ownUsage && !ReadUsage(l.usage, quotaV2_, &l.usageNow)) {
            // Not there after all: the group's usage from now on.
            l.ownUsage = false;
            l.usageNow = own;
            rebase = true;
        }
    }
    if (rebase) {
        carry_ = 0;
        // New ground: these readings start the counters' next stretch.
        basis_ = nextBasis_++;
        if (nextBasis_ == 0) nextBasis_ = 1;
        baseline_ = true;
    } else if (now > lastNs_) {
        const double dt = double(now - lastNs_);
        // Counters that went back (a group made anew under the same name)
        // count as nothing used.
        double busy = cpusLimit_ > 0 ? double(int64_t(own - lastOwn_)) / (cpusLimit_ * dt) : 0;
        for (const Level& l : levels_) {
            if (l.cpus == 0) continue;
            const double b = double(int64_t(l.usageNow - l.lastUsage)) / (l.cpus * dt);
            if (b > busy) busy = b;
        }
        // A quota is paid out in periods that the readings do not line up
        // with: a stretch may hold one period more than its share and the
        // next one less.  What one stretch used beyond its limit is carried
        // to the next (a quarter's worth at most), so that a group held at
        // its limit reads all busy, not a little less.
        double idleNs = dt * (1 - busy) - carry_;
        carry_ = 0;
        if (idleNs < 0) {
            carry_ = -idleNs < double(kCarryNs) ? -idleNs : double(kCarryNs);
            idleNs = 0;
        }
        if (idleNs > dt) idleNs = dt;
        totalSum_ += static_cast<unsigned long long>(dt);
        idleSum_ += static_cast<unsigned long long>(idleNs + 0.5);
    }
    if (rebase || now > lastNs_) {
        lastOwn_ = own;
        lastNs_ = now;
        for (Level& l : levels_) l.lastUsage = l.usageNow;
    }
    *idle = idleSum_;
    *total = totalSum_;
    *basis = basis_;
    return NO_ERROR;
}

CpuGroup& HostCpuGroup() {
    static CpuGroup* g = new CpuGroup(&HostDiscovery());
    return *g;
}

USHORT GroupIdleCounters(int64_t now, unsigned long long* idle, unsigned long long* total, unsigned* basis) {
    return HostCpuGroup().Read(now, idle, total, basis);
}

}  // namespace cg
}  // namespace plat
