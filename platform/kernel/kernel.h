// SPDX-License-Identifier: MIT
// kernel.h - what the other service families ask of the kernel.
// The kernel owns the clock, thread records, the waits, the service gate,
// the platform's mutex (taken over from a trapped thread), semaphores and the small services.
#ifndef TRELVO_PLATFORM_KERNEL_KERNEL_H
#define TRELVO_PLATFORM_KERNEL_KERNEL_H

#include "os2.h"

#include <sys/types.h>
#include <time.h>

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>

namespace plat {

// What the kernel has another family do, set once by that family (the
// video family's, before main): beforeBlock before a thread blocks in a
// service, with no platform lock held; threadBegins on a new OS/2 thread's
// host stack, before it switches to the stack it was given; ringBell for
// DosBeep's tone on the host.  Any may be null.
struct KernelHooks {
    void (*beforeBlock)();
    void (*threadBegins)();
    void (*ringBell)();
};
void SetKernelHooks(const KernelHooks* hooks);

namespace kern {
struct ThreadRec;

// What the kernel has the process and memory families do: the host's
// start-up at the first service, the ending's stop and thread 1's signals
// at a wait and the gate, an idle-time thread spread over the processors,
// a segment for the information segments.  One constant table, filled
// where the families are put together (platform/families.cpp), so that no
// file of the kernel names another family; the kernel calls it through
// the routines of the same names in kernel/private.h.
struct KernelCalls {
    void (*hostStartUp)();
    bool (*mustStop)(ThreadRec* me);
    void (*stopThisThread)(ThreadRec* me);  // does not return
    bool (*signalDue)(ThreadRec* me);
    void (*runSignals)(ThreadRec* me);
    void (*spreadIdleThread)(ThreadRec* r, bool wide);
    SEL (*addSegment)(PBYTE base, size_t size);
};
extern const KernelCalls kKernelCalls;
}  // namespace kern

// The hooks, where one is set: a thread is about to block; a new thread
// begins on its host stack; one bell.
void BeforeBlock();
void ThreadBegins();
void Bell();

// OS/2 identifier of the calling thread: 1 for the main thread, 0 for a thread
// that the platform started for itself (terminal writer, signal thread).
TID CurrentTid();

// Monotonic time in nanoseconds: the host's, or the settable clock's.
int64_t NowNs();

// Wall clock in ms since 1970 (UTC): the host's, or the settable clock's.
int64_t WallMs();

// The platform's one kind of mutex.  A thread that traps holding one never
// gives it back: from then on the threads that go on (the ending's, the
// signal thread, the terminal's writer) take it over instead of waiting for
// ever, one at a time, through a second mutex of its own.  Every other
// holder gives it back within microseconds.  Waits under it go through
// std::condition_variable_any (WaitUntil).
class Lock {
  public:
    void lock();
    void unlock();
    bool try_lock();

  private:
    bool MayTakeOver();
    void Took(pid_t me);

    std::timed_mutex m_;
    std::mutex over_;                  // held in turn once m_'s owner trapped
    std::atomic<pid_t> owner_{0};      // m_'s holder (host thread)
    std::atomic<pid_t> overOwner_{0};  // over_'s holder
};

// Waits on cv (with lock held) until pred() is true or the monotonic deadline
// (NowNs() scale, -1 = none) passes; returns pred().  Works on the settable
// clock too.  While waiting the thread counts as blocked; the process ending or
// a signal for thread 1 wakes it (it then returns pred() as it stands, and the
// caller returns to its service, which passes the gate again).
bool WaitUntil(std::unique_lock<Lock>& lock, std::condition_variable_any& cv, int64_t deadlineNs,
               bool (*pred)(void*), void* ctx);

// The host's clock id (CLOCK_MONOTONIC, CLOCK_REALTIME) in nanoseconds,
// whichever devices are in use; the monotonic one.
int64_t HostClockNs(clockid_t id);
inline int64_t HostMonoNs() { return HostClockNs(CLOCK_MONOTONIC); }

namespace kern {
// The host's identifier (gettid) of the calling thread.
pid_t HostTid();

// Opens a file of /proc for reading: -1 (errno set) unless a regular file
// stands at path; the open never blocks (kernel/procfile.cpp).
int OpenProcFile(const char* path);
}  // namespace kern

}  // namespace plat

#endif  // TRELVO_PLATFORM_KERNEL_KERNEL_H
