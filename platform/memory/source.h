// source.h - where DosMemAvail's figure comes from, inside memory/.
//
// Owned by memory/memavail.cpp; included by memory/ and testdev/memory.cpp.
// DosMemAvail asks one MemorySource: the host's /proc/meminfo or the test
// devices' settable figure.  DosMemAvail picks one of the two; nothing else
// in the memory services asks which devices are in use.
#ifndef TRELVO_PLATFORM_MEMORY_SOURCE_H
#define TRELVO_PLATFORM_MEMORY_SOURCE_H

#include "os2.h"

namespace plat {

struct MemorySource {
    // The memory available in bytes, saturated at 0xFFFFFFFF; NO_ERROR or
    // the service's failure.
    USHORT (*avail)(PULONG pcbFree);
};

extern const MemorySource kHostMemorySource;  // memory/memavail.cpp
extern const MemorySource kTestMemorySource;  // testdev/memory.cpp

}  // namespace plat

#endif  // TRELVO_PLATFORM_MEMORY_SOURCE_H
