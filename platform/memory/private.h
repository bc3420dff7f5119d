// SPDX-License-Identifier: MIT
// memory/private.h - what the memory family's files share, and its tests:
// the seam, where DosMemAvail's figure comes from, as one table; and the
// host's side of DosMemAvail, the /proc/meminfo parser.
#ifndef TRELVO_PLATFORM_MEMORY_PRIVATE_H
#define TRELVO_PLATFORM_MEMORY_PRIVATE_H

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

}  // namespace plat

#endif  // TRELVO_PLATFORM_MEMORY_PRIVATE_H
