// kernel_private.h - what the kernel and the process family share: the
// kernel's records and state (kernel/records.h), its waits, ticks, idle clock
// and information segments (kernel/waits.h), the process family's threads,
// endings and signals (process/process.h), and the segments
// (memory/segments.cpp).  Nothing outside platform/ includes this.
#ifndef TRELVO_PLATFORM_KERNEL_PRIVATE_H
#define TRELVO_PLATFORM_KERNEL_PRIVATE_H

#include "internal.h"
#include "kernel/records.h"
#include "kernel/waits.h"
#include "numbers.h"
#include "process/process.h"

#include <signal.h>
#include <sys/types.h>

namespace plat {
namespace kern {

// Segments (memory/segments.cpp): registers one, its selector (0 when the
// table is full); the segment that holds p (its last byte included).
SEL AddSegment(PBYTE base, size_t size);
bool FindSegment(PBYTE p, PBYTE* base, size_t* size);

}  // namespace kern
}  // namespace plat

#endif  // TRELVO_PLATFORM_KERNEL_PRIVATE_H
