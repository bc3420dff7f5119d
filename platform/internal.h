// internal.h - what the platform's service families ask of one another.
//
// Nothing outside platform/ includes this.  Each family declares what the
// others may call in a header of its own, included here: the kernel
// (kernel/kernel.h), video (video/video.h), the keyboard (kbd/kbd.h), the
// directory search (files/files.h) and memory (memory/memory.h).
#ifndef TRELVO_PLATFORM_INTERNAL_H
#define TRELVO_PLATFORM_INTERNAL_H

#include "kernel/kernel.h"
#include "os2.h"
#include "video/video.h"

#include <sys/types.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace plat {

// ---- the kernel is declared in kernel/kernel.h; endings.cpp: -------------

// The terminal is open: watch it for a hang-up (its descriptor from
// VideoHangupFd).  A read or write found the terminal gone: end as a hang-up
// does.  Both async-signal-safe, taking no lock (endings.cpp).
void TerminalWatch();
void TerminalHungUp();

// ---- kernel (threads.cpp): added for endings that meet a held pop-up ------

// True when the host thread (its gettid() number) is an OS/2 thread that has
// ended or that an ending has stopped for good: what it holds, such as a
// pop-up screen, may be given to the ending thread, which would otherwise
// wait for it for ever.
bool HostThreadStopped(uint64_t hostTid);

// ---- the video family ---------------------------------------------------
// Its entry points (Video*) are declared in video/video.h, included above.

}  // namespace plat

// The keyboard's, the files' and the memory services' entries live in their
// families' headers.
#include "files/files.h"
#include "kbd/kbd.h"
#include "memory/memory.h"

#endif  // TRELVO_PLATFORM_INTERNAL_H
