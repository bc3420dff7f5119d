// meminfo.h - the host's side of DosMemAvail, open to the platform's tests.
//
// Nothing outside platform/ and its tests includes this.  Nothing here counts
// rows or columns.
#ifndef TRELVO_PLATFORM_MEMINFO_H
#define TRELVO_PLATFORM_MEMINFO_H

#include "os2.h"

#include <cstddef>
#include <cstdint>

namespace plat {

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

#endif  // TRELVO_PLATFORM_MEMINFO_H
