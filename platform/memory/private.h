// SPDX-License-Identifier: MIT
// memory/private.h - what the memory family's files share, and its tests:
// the seam, where DosMemAvail's figure comes from, as one table; and the
// host's side of DosMemAvail, the /proc/meminfo parser.
#ifndef TRELVO_PLATFORM_MEMORY_PRIVATE_H
#define TRELVO_PLATFORM_MEMORY_PRIVATE_H

#include "kernel/cgroup.h"
#include "os2.h"

#include <atomic>
#include <cstddef>
#include <cstdint>

namespace plat {

struct MemorySource {
    // The memory available in bytes, saturated at 0xFFFFFFFF; NO_ERROR or
    // the service's failure.
    USHORT (*avail)(PULONG pcbFree);
};

// The host's /proc/meminfo.
extern const MemorySource kHostMemorySource;

// The source in use: the host's until InstallMemorySource puts another in
// place (before any service runs on it).
extern std::atomic<const MemorySource*> gMemorySource;
inline const MemorySource& MemorySourceInUse() { return *gMemorySource.load(std::memory_order_relaxed); }
void InstallMemorySource(const MemorySource* source);

// ---- the host's figure (memavail.cpp) -----------------------------------

// Finds the "MemAvailable:" line in the text of /proc/meminfo (len bytes, not
// NUL-terminated) and stores its figure in bytes (kB times 1024); false when
// there is no such line or it holds no number.  Pure: only the text is read.
// Example: "MemTotal: 8 kB\nMemAvailable:    2048 kB\n" -> 2,097,152.
bool ParseMemAvailable(const char* text, size_t len, uint64_t* bytes);

// The host's figure, whatever device the services use: MemAvailable,
// saturated at 0xFFFFFFFF.  NO_ERROR, or ERROR_GEN_FAILURE when /proc/meminfo
// cannot be read or has no MemAvailable line.
USHORT HostMemAvail(PULONG pcbFree);

// ---- the group's room (cgroupmem.cpp) ------------------------------------

// The reclaimable bytes of a memory.stat text: file pages of both lists
// and (v2) reclaimable slab; false when the file lines are missing.
bool ParseReclaimable(const char* text, bool v2, uint64_t* bytes);

// What the program's group may still take before the tightest memory
// limit of it and its ancestors, reclaimable pages counted as free.
class MemoryGroup {
  public:
    // On the groups that disc finds (nullptr: a discovery of its own).
    explicit MemoryGroup(cg::Discovery* disc = nullptr) : disc_(disc ? disc : &ownDisc_) {}
    // *room: the bytes left, UINT64_MAX where no limit applies (or one
    // cannot be read: the host's figure then holds).  NO_ERROR, or
    // ERROR_GEN_FAILURE when a limited level's usage cannot be read.
    USHORT Room(int64_t now, uint64_t* room);

  private:
    struct Level {
        cg::KeptFile limit, usage, stat;
        bool limited = false;
        uint64_t bytes = 0, reclaimable = 0;
    };
    void LookAgain(int64_t now);

    Lock m_;
    cg::Discovery ownDisc_;
    cg::Discovery* disc_;
    unsigned seen_ = 0;
    std::vector<cg::SelfLine> lines_;
    std::vector<cg::GroupMount> mounts_;
    bool host_ = false, hostKnown_ = false, v2_ = false;
    bool usable_ = false, statFailed_ = false;
    int64_t nextLook_ = INT64_MIN;
    std::vector<Level> levels_;
};

// The process's one reader of its group's memory (never destroyed).
MemoryGroup& HostMemoryGroup();

}  // namespace plat

#endif  // TRELVO_PLATFORM_MEMORY_PRIVATE_H
