// SPDX-License-Identifier: MIT
// internal.h - what the platform's service families ask of one another.
//
// Each family declares what the others may call in a header of its own, all
// included here:
//   kernel/kernel.h    the clock, the service gate, the waits, the platform's mutex,
//                      the hooks a family gives the kernel
//   process/process.h  threads, endings, OS/2 signals, the hang-up watch
//   video/video.h      the cell screens and the terminal (Video*)
//   kbd/kbd.h          terminal input
//   memory/memory.h    the segments
// and service.h, the one way into a service (its gate and host stack).
#ifndef TRELVO_PLATFORM_INTERNAL_H
#define TRELVO_PLATFORM_INTERNAL_H

#include "kbd/kbd.h"
#include "kernel/kernel.h"
#include "memory/memory.h"
#include "os2.h"
#include "process/process.h"
#include "service.h"
#include "video/video.h"

#endif  // TRELVO_PLATFORM_INTERNAL_H
