// source.h - the memory family's seam: where DosMemAvail's figure comes
// from, as one table.
#ifndef TRELVO_PLATFORM_MEMORY_SOURCE_H
#define TRELVO_PLATFORM_MEMORY_SOURCE_H

#include "os2.h"

#include <atomic>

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

}  // namespace plat

#endif  // TRELVO_PLATFORM_MEMORY_SOURCE_H
