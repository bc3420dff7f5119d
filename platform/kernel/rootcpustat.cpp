// SPDX-License-Identifier: MIT
// rootcpustat.cpp - the busy time of all processors from the root control
// group's cpu.stat.
//
// The root of the unified hierarchy keeps, in cpu.stat, the sum of the
// same counters that /proc/stat's first line shows as user, nice, system,
// irq and softirq (usage_usec, in microseconds; steal left out), and the
// kernel makes that file at a fraction of what /proc/stat costs (it writes
// every processor's line and every interrupt's count however little is
// read).  The root is at /sys/fs/cgroup where the unified hierarchy is the
// only one, at /sys/fs/cgroup/unified beside the controllers' own (a
// hybrid host).  A directory with a cgroup.type is not the root but a group
// (inside a container with a namespace of its own): its busy time is the
// group's, and it is not used.
#include "kernel/cgroup.h"
#include "kernel/private.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <string>

namespace plat {
namespace kern {

bool ParseRootBusy(const char* text, uint64_t* us) { return cg::ParseKeyed(text, "usage_usec", us); }

namespace {

// The root's cpu.stat, opened as a file of /proc is: a regular file, an
// open that never waits.  -1 when there is none.
int OpenRootCpuStat() {
    static const char* const kRoots[] = {"/sys/fs/cgroup", "/sys/fs/cgroup/unified"};
    for (const char* dir : kRoots) {
        const std::string d(dir);
        if (access((d + "/cgroup.controllers").c_str(), F_OK) != 0) continue;  // not the unified hierarchy
        if (access((d + "/cgroup.type").c_str(), F_OK) == 0) continue;         // a group, not the root
        const int fd = OpenProcFile((d + "/cpu.stat").c_str());
        if (fd >= 0) return fd;
    }
    return -1;
}

}  // namespace

bool ReadRootBusy(RootCpuStat& f, uint64_t* us, int64_t* at, int64_t* took) {
    if (!f.looked) {
        f.looked = true;
        f.fd = OpenRootCpuStat();
    }
    if (f.fd < 0) return false;
    char buf[512];
    // The instant of the reading: halfway through the read, so that a
    // thread held between the clock and the read (an idle-time one on a
    // busy machine) errs by half of the hold at most.
    const int64_t before = HostMonoNs();
    const ssize_t n = pread(f.fd, buf, sizeof buf - 1, 0);
    const int64_t after = HostMonoNs();
    if (n <= 0) return false;
    buf[n] = 0;
    *at = before + (after - before) / 2;
    *took = after - before;
    return ParseRootBusy(buf, us);
}

}  // namespace kern
}  // namespace plat
