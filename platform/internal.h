// internal.h - what the platform's service families ask of one another.
//
// Nothing outside platform/ includes this.  kernel.cpp owns threads, the clock,
// the service gate, signals and endings; the video family (video/) owns the
// cell screens and the terminal.  Each entry names its owner.  The keyboard
// (kbd/), the directory search (files/) and memory (memory/) declare theirs in
// their own folders, included at the end.
#ifndef TRELVO_PLATFORM_INTERNAL_H
#define TRELVO_PLATFORM_INTERNAL_H

#include "os2.h"
#include "video/video.h"

#include <sys/types.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace plat {

// ---- kernel.cpp ---------------------------------------------------------

// The first call of every service, with the service's OS/2 name.  Holds the
// calling thread while another thread owns the critical section or the process
// is ending; on thread 1 runs a pending signal handler; keeps the global
// information segment current.  Returns the return code that the test seam
// made this service answer (the service then returns it at once), else 0.
USHORT ServiceEnter(const char* service);

// True while the test devices are in use (set once, before any service).
bool TestDevicesInUse();

// OS/2 identifier of the calling thread: 1 for the main thread, 0 for a thread
// that the platform started for itself (terminal writer, signal thread).
TID CurrentTid();

// Monotonic time in nanoseconds: the host's, or the settable clock's.
int64_t NowNs();

// Waits on cv (with lock held) until pred() is true or the monotonic deadline
// (NowNs() scale, -1 = none) passes; returns pred().  Works on the settable
// clock too.  While waiting the thread counts as blocked; the process ending or
// a signal for thread 1 wakes it (it then returns pred() as it stands, and the
// caller returns to its service, which passes the gate again).
bool WaitUntil(std::unique_lock<std::mutex>& lock, std::condition_variable& cv, int64_t deadlineNs,
               bool (*pred)(void*), void* ctx);

// Wakes every thread blocked in WaitUntil so that it looks at its state again
// (used after the settable clock moved, a signal arrived or the process ends).
void WakeAllWaiters();

// A lock that an ending can take over: while the exit list runs after a trap,
// a lock still held by the trapped thread is taken over instead of waited for,
// so that a trap inside a platform call never hangs the exit list.
class Lock {
  public:
    void lock();
    void unlock();
    bool try_lock();

  private:
    std::mutex m_;
    std::atomic<pid_t> owner_{0};
    bool stolen_ = false;
};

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
