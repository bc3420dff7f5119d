// SPDX-License-Identifier: MIT
// cgroupmem.cpp - what the program's group may still take before a memory
// limit: for each directory of the memory controller from the group up,
// its limit (memory.max, memory.limit_in_bytes) less its usage
// (memory.current, memory.usage_in_bytes), the reclaimable file pages and
// slab counted as free as MemAvailable counts them (memory.stat).  The
// smallest room of any level bounds DosMemAvail's figure.
//
// The limits, memory.stat and /proc/self/cgroup are read every 1.5 s;
// the usage of each limited level at every call.  A limit that cannot be
// read gives the host's figure until the next look; the usage of a limited
// level that cannot be read is a failure of the figure.  Bytes throughout.
#include "memory/private.h"
#include "numbers.h"

#include <cerrno>

namespace plat {

namespace {

// v1 writes "no limit" as the largest page count in bytes, just under 2^63.
constexpr uint64_t kNoLimitV1 = uint64_t(1) << 62;

}  // namespace

// The reclaimable bytes of memory.stat: the file pages on both lists
// (shared memory sits with the anonymous ones) and, on v2, reclaimable slab.
bool ParseReclaimable(const char* text, bool v2, uint64_t* bytes) {
    uint64_t active, inactive, slab = 0;
    if (v2) {
        if (!cg::ParseKeyed(text, "active_file", &active) ||
            !cg::ParseKeyed(text, "inactive_file", &inactive))
            return false;
        cg::ParseKeyed(text, "slab_reclaimable", &slab);
    } else if (!cg::ParseKeyed(text, "total_active_file", &active) ||
               !cg::ParseKeyed(text, "total_inactive_file", &inactive)) {
        return false;
    }
    *bytes = active + inactive + slab;
    return true;
}

// Limits, memory.stat, and on a move the new group's files.
void MemoryGroup::LookAgain(int64_t now) {
    nextLook_ = now + cg::kGroupLookNs;
    if (!hostKnown_) {
        host_ = cg::HostFiguresAsked();
        hostKnown_ = true;
    }
    usable_ = false;
    if (host_) return;
    bool ok;
    if (disc_->Look(now, &seen_, &lines_, &mounts_, &ok)) {
        const cg::Place p = cg::FindPlace(lines_, mounts_, "memory");
        v2_ = p.v2;
        levels_ = std::vector<Level>(p.dirs.size());
        for (size_t i = 0; i < p.dirs.size(); ++i) {
            levels_[i].limit.Point(p.dirs[i] + (v2_ ? "/memory.max" : "/memory.limit_in_bytes"));
            levels_[i].usage.Point(p.dirs[i] + (v2_ ? "/memory.current" : "/memory.usage_in_bytes"));
            levels_[i].stat.Point(p.dirs[i] + "/memory.stat");
        }
    }
    if (!ok) return;
    statFailed_ = false;
    char buf[4096];
    for (Level& l : levels_) {
        l.limited = false;
        const ssize_t n = l.limit.Read(buf, sizeof buf);
        if (n == -ENOENT) continue;  // the controller is off there: no limit
        uint64_t v;
        bool max;
        if (n < 0 || !cg::ParseLimit(buf, &v, &max)) return;
        if (max || (!v2_ && v >= kNoLimitV1)) continue;
        l.limited = true;
        l.bytes = v;
        // The stat is the usage's: it cannot be read, the figure cannot.
        if (l.stat.Read(buf, sizeof buf) < 0 || !ParseReclaimable(buf, v2_, &l.reclaimable))
            statFailed_ = true;
    }
    usable_ = true;
}

USHORT MemoryGroup::Room(int64_t now, uint64_t* room) {
    std::lock_guard<Lock> g(m_);
    if (now >= nextLook_ || nextLook_ == INT64_MIN) LookAgain(now);
    *room = UINT64_MAX;
    if (!usable_) return NO_ERROR;
    char buf[64];
    for (Level& l : levels_) {
        if (!l.limited) continue;
        if (statFailed_) return ERROR_GEN_FAILURE;
        uint64_t usage;
        bool max;
        if (l.usage.Read(buf, sizeof buf) < 0 || !cg::ParseLimit(buf, &usage, &max) || max)
            return ERROR_GEN_FAILURE;
        const uint64_t used = usage > l.reclaimable ? usage - l.reclaimable : 0;
        const uint64_t left = l.bytes > used ? l.bytes - used : 0;
        if (left < *room) *room = left;
    }
    return NO_ERROR;
}

MemoryGroup& HostMemoryGroup() {
    static MemoryGroup* g = new MemoryGroup(&cg::HostDiscovery());
    return *g;
}

}  // namespace plat
