// SPDX-License-Identifier: MIT
// process.h - what the other families ask of the process family: threads,
// endings, OS/2 signals and the host's start-up.
// It needs only the names of the kernel's records, so that internal.h can
// include it.
#ifndef TRELVO_PLATFORM_PROCESS_PROCESS_H
#define TRELVO_PLATFORM_PROCESS_PROCESS_H

#include "os2.h"

#include <pthread.h>

#include <cstddef>
#include <cstdint>

namespace plat {

// The terminal is open: watch it for a hang-up (its descriptor from
// VideoHangupFd).  A read or write found the terminal gone: end as a hang-up
// does.  Both async-signal-safe, taking no lock (signalthread.cpp).
void TerminalWatch();
void TerminalHungUp();

// True when the host thread (its gettid() number) is an OS/2 thread that has
// ended or that an ending has stopped for good: what it holds, such as a
// pop-up screen, may be given to the ending thread, which would otherwise
// wait for it for ever (threads.cpp).
bool HostThreadStopped(uint64_t hostTid);

namespace kern {

struct ThreadRec;
struct Proc;

// ---- start-up (startup.cpp) -------------------------------------------------

// The routines marked (kernel) the kernel calls through its table of them
// (kKernelCalls, families.cpp), under the names of kernel/private.h.

// (kernel) The first service call on the host (ServiceEnter's first call).
void StartUpHost();

// ---- endings (ending.cpp, ender.cpp) ----------------------------------------

// (kernel) True when the calling thread must stop: its process is ending, and not
// on this thread.
bool ThreadMustStop(ThreadRec* me);
// (kernel) Stops the calling thread for good.
[[noreturn]] void StopThreadForGood(ThreadRec* me);
// Ends the process from the calling thread, which becomes the ending
// thread: the exit list, then the end (host) or the record of it (test).
[[noreturn]] void EndProcess(ThreadRec* me, USHORT exitType, int code, int hostSig);
// An ending that no thread of the process asked for (a signal without a
// handler, a hang-up, a trap): it runs on a thread of its own.
void EndFromOutside(Proc* p, USHORT exitType, int hostSig);

// ---- OS/2 signals (signals.cpp, signaltable.cpp) ----------------------------

// (kernel) A signal is waiting for thread 1 and may run now.
bool SignalWaits(ThreadRec* me);
// (kernel) Thread 1 runs the signals waiting for it, one after another.
void RunWaitingSignals(ThreadRec* me);
// A signal arrives for process p (hostSig: the host signal it came as).
void DeliverSignal(Proc* p, USHORT os2, int hostSig);
// The host signal that stands for an OS/2 signal (SIGHUP for any other).
int HostSignalOf(USHORT os2);
// The terminal went away: an unattended ending by SIGHUP.
void Hangup(Proc* p);

// ---- threads (threads.cpp, priority.cpp) ------------------------------------

// The smallest free thread identifier from 2, 0 if none.  KernelState().m held.
TID FreeTidLocked(Proc* p);
// The thread with that identifier in p (nullptr if none).  KernelState().m held.
ThreadRec* FindTidLocked(Proc* p, TID tid);
// Names the calling host thread (what top -H, gdb and /proc/PID/task/*/comm
// show): the name of its routine, cut to the host's 15 characters.
void NameThisThread(const char* name);
// Starts a host thread running main(arg) on a stack of stack bytes (0: the
// host's default): joinable into *th, or detached when th is nullptr.  A
// platform thread of the host's (platform true) starts with every signal
// blocked but the traps that only its own faults raise; any other with the
// caller's mask.  False, errno set, if the host refused.
bool StartHostThread(void* (*main)(void*), void* arg, size_t stack, bool platform, pthread_t* th);
// Starts a host thread for r running body(r) (StartHostThread, detached,
// the caller's mask); returns when the thread has told its host identifier.
// False if the host refused.
bool LaunchThread(ThreadRec* r, void (*body)(ThreadRec*), size_t stack);
// A thread of the process is done: out of every table, its critical
// section released.
void ThreadDone(ThreadRec* r);
// (kernel) An idle-time thread on every processor (wide) or back on the time-critical
// threads' one.
void SpreadIdleTime(ThreadRec* r, bool wide);

}  // namespace kern
}  // namespace plat

#endif  // TRELVO_PLATFORM_PROCESS_PROCESS_H
