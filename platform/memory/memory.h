// SPDX-License-Identifier: MIT
// memory.h - what the other families ask of the memory services: the
// segments that DosAllocSeg gave out.
#ifndef TRELVO_PLATFORM_MEMORY_MEMORY_H
#define TRELVO_PLATFORM_MEMORY_MEMORY_H

#include "os2.h"

#include <cstddef>

namespace plat {

// Segments (memory/segments.cpp): registers one, its selector (0 when the
// table is full), which the kernel calls through its table (kKernelCalls,
// families.cpp) for the information segments; the segment that holds p
// (its last byte included).
namespace kern {
SEL RegisterSegment(PBYTE base, size_t size);
bool FindSegment(PBYTE p, PBYTE* base, size_t* size);
}  // namespace kern

}  // namespace plat

#endif  // TRELVO_PLATFORM_MEMORY_MEMORY_H
