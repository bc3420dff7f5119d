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

#endif  // TRELVO_PLATFORM_KERNEL_PRIVATE_H
