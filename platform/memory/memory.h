// memory.h - what the other families ask of the memory services.
//
// Owned by memory/ (memavail.cpp, and testdev/memory.cpp for the reset);
// included by the test devices.
#ifndef TRELVO_PLATFORM_MEMORY_MEMORY_H
#define TRELVO_PLATFORM_MEMORY_MEMORY_H

namespace plat {

// Test devices: DosMemAvail's figure goes back to 16 MiB (testdev/memory.cpp).
void MemoryTestReset();

}  // namespace plat

#endif  // TRELVO_PLATFORM_MEMORY_MEMORY_H
