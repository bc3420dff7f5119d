// SPDX-License-Identifier: MIT
// kernel/cgroup.h - the control group the program runs in (cgroup v2 and
// v1): where its files are, what its CPU limit allows, and the files
// themselves behind a seam of their own, so that the tests can lay out any
// tree.  The kernel's idle clock and the memory family's figure use it;
// nothing here counts rows or columns.
//
// The group is found from /proc/self/cgroup and /proc/self/mountinfo: for
// each controller the directory of the program's group on the hierarchy
// that carries it (a v1 hierarchy of its own, else the v2 one), then each
// ancestor up to the root of that mount, the ones the program can see.
// Mounts are read once; /proc/self/cgroup and the limits again every second
// and a half, so a move to another group or a new limit shows within a
// second or two.  Every file is read through a descriptor kept open, with
// one pread from offset 0.
#ifndef TRELVO_PLATFORM_KERNEL_CGROUP_H
#define TRELVO_PLATFORM_KERNEL_CGROUP_H

#include "kernel/kernel.h"
#include "os2.h"

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace plat {
namespace cg {

// ---- the files (groupfiles.cpp) -----------------------------------------

// The files the group's figures come from: the host's, or the test
// devices' tree.  open answers a descriptor or -errno; read is a pread
// (bytes, or -errno); close lets a descriptor go.
struct GroupFiles {
    int (*open)(const char* path);
    ssize_t (*read)(int fd, char* buf, size_t len, off_t offset);
    void (*close)(int fd);
};
extern const GroupFiles kHostGroupFiles;
// The table in use: the host's until another is put in place (before any
// reader opens a file through it).
const GroupFiles& GroupFilesInUse();
void InstallGroupFiles(const GroupFiles* files);

// One file read again and again through a descriptor opened on first use
// and kept; pointed at another path, it lets the old one go.
class KeptFile {
  public:
    KeptFile() = default;
    KeptFile(const KeptFile&) = delete;
    KeptFile& operator=(const KeptFile&) = delete;
    ~KeptFile();
    void Point(const std::string& path);
    const std::string& Path() const { return path_; }
    // The file's text from its start into buf (at most len - 1 bytes, then
    // a NUL): its length, or -errno (-ENOENT when no path is set).
    ssize_t Read(char* buf, size_t len);
    // The whole file into text (any length); 0 or -errno.
    int ReadAll(std::string* text);

  private:
    std::string path_;
    int fd_ = -1;
};

// ---- where the group's files are (cgroups.cpp) ---------------------------

// One line of /proc/self/cgroup: v2 ("0::/path") or a v1 hierarchy and
// the controllers it carries.
struct SelfLine {
    bool v2 = false;
    std::vector<std::string> controllers;
    std::string path;
};
// One cgroup mount of /proc/self/mountinfo: its root inside the hierarchy,
// where it is mounted, and (v1) the controllers its options name.
struct GroupMount {
    bool v2 = false;
    std::vector<std::string> controllers;
    std::string root;
    std::string point;
};
// false when the text holds a line that is not "id:list:path".
bool ParseSelfCgroup(const std::string& text, std::vector<SelfLine>* lines);
// Every cgroup and cgroup2 mount; other lines are passed over.
void ParseMountinfo(const std::string& text, std::vector<GroupMount>* mounts);

// Where one controller's files are for the program: the group's directory
// first, then each ancestor up to the mount's root.  Empty when no
// hierarchy carries it, or the group lies outside every mount of it.
struct Place {
    bool v2 = false;
    std::vector<std::string> dirs;
};
Place FindPlace(const std::vector<SelfLine>& self, const std::vector<GroupMount>& mounts,
                const char* controller);

// How often /proc/self/cgroup and the limits are looked at again.
constexpr int64_t kGroupLookNs = 1500 * int64_t(1000000);

// Readers that look within this long of each other share one read.
constexpr int64_t kGroupShareNs = 250 * int64_t(1000000);

// The program's groups: the mounts, read once, and /proc/self/cgroup, read
// again at a reader's look unless another reader's look read it within
// kGroupShareNs.  The host's one is shared by the CPU and the memory
// readers: looks that fall together cost one read, and neither reader
// waits on the other's timing to see a move (with a timer of its own the
// discovery could hold a reader's look back by a whole interval, so a
// move showed up to twice kGroupLookNs late).
class Discovery {
  public:
    // Looks again if due at now; true when the groups changed since the
    // generation *seen (then *lines and *mounts are the new ones and *seen
    // is brought up to date).  *ok false when /proc/self/cgroup or the
    // mounts cannot be read or understood.
    bool Look(int64_t now, unsigned* seen, std::vector<SelfLine>* lines, std::vector<GroupMount>* mounts,
              bool* ok);

  private:
    void LookNow();

    Lock m_;
    int64_t next_ = INT64_MIN;
    bool looked_ = false, ok_ = false, mountsRead_ = false;
    unsigned gen_ = 0;
    std::vector<GroupMount> mounts_;
    std::vector<SelfLine> lines_;
    KeptFile self_;
    std::string selfText_;
};
// The host's one (never destroyed).
Discovery& HostDiscovery();

// TAVHOST set and not empty: the host's figures, whatever the group.
bool HostFiguresAsked();

// ---- numbers of the files (cgroups.cpp) ----------------------------------

// A number alone on its line ("12345\n"); max true for "max".  false for
// anything else.
bool ParseLimit(const char* text, uint64_t* value, bool* max);
// cpu.max: "max 100000" or "50000 100000"; quota 0 when max.
bool ParseCpuMax(const char* text, uint64_t* quota, uint64_t* period);
// The value of "key value" lines (cpu.stat, memory.stat).
bool ParseKeyed(const char* text, const char* key, uint64_t* value);
// A CPU list ("0-3,8,10-11\n") into ranges; false when malformed.
bool ParseCpuList(const char* text, std::vector<std::pair<unsigned, unsigned>>* ranges);
// How many CPUs two lists share.
unsigned CountShared(const std::vector<std::pair<unsigned, unsigned>>& a,
                     const std::vector<std::pair<unsigned, unsigned>>& b);

// ---- the CPU figure (cgroupcpu.cpp) --------------------------------------

// The busy share of what the group may use, as the counters of an idle
// clock: nanoseconds the limit allowed (total) and of them not used (idle)
// since the first reading of this basis.  basis names the reading's
// ground: 0 when no limit applies (the caller reads /proc/stat), and a new
// number whenever the ground moved (another group, a limit that appeared
// or went away), where the counters start again.
class CpuGroup {
  public:
    // On the groups that disc finds (nullptr: a discovery of its own).
    explicit CpuGroup(Discovery* disc = nullptr) : disc_(disc ? disc : &ownDisc_) {}
    // NO_ERROR, or ERROR_GEN_FAILURE when a limit applies and the group's
    // own usage cannot be read.
    USHORT Read(int64_t now, unsigned long long* idle, unsigned long long* total, unsigned* basis);
    // The tightest limit in CPUs last found, 0 for none (for tests).
    double Limit() const { return limit_; }

  private:
    struct Level {
        KeptFile max, quota, period, usage;
        bool ownUsage = false;  // usage of this level, else the group's
        double cpus = 0;        // its limit, 0 none
        uint64_t lastUsage = 0, usageNow = 0;
    };
    void LookAgain(int64_t now);
    bool ReadLimits();
    std::string Limiting() const;
    bool ReadUsage(KeptFile& f, bool v2, uint64_t* ns);

    Lock m_;
    Discovery ownDisc_;
    Discovery* disc_;
    unsigned seen_ = 0;
    std::vector<SelfLine> lines_;
    std::vector<GroupMount> mounts_;
    bool host_ = false, hostKnown_ = false;
    int64_t nextLook_ = INT64_MIN;
    bool usageV2_ = false, quotaV2_ = false, cpusetV2_ = false;
    KeptFile ownUsage_, online_;
    std::vector<KeptFile> cpusets_;  // the group's first, then ancestors
    std::vector<Level> levels_;      // one per directory of the cpu controller
    double limit_ = 0;
    double cpusLimit_ = 0;  // the cpuset's CPUs, 0 when all
    uint64_t lastOwn_ = 0;
    bool baseline_ = false;
    unsigned basis_ = 0, nextBasis_ = 1;
    int64_t lastNs_ = 0;
    unsigned long long idleSum_ = 0, totalSum_ = 0;
    std::vector<std::pair<unsigned, unsigned>> onlineList_, setList_;
    double carry_ = 0;  // ns used beyond the limit, owed by the next stretch
};

// The process's one CPU group reader (never destroyed), used by the idle
// clock.
CpuGroup& HostCpuGroup();
// The idle clock's counters from the group, see CpuGroup::Read.
USHORT GroupIdleCounters(int64_t now, unsigned long long* idle, unsigned long long* total, unsigned* basis);

}  // namespace cg
}  // namespace plat

#endif  // TRELVO_PLATFORM_KERNEL_CGROUP_H
