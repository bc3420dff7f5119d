// kernel_private.h - what the kernel and the process family (threads.cpp,
// endings.cpp) share.
//
// The kernel's records and state are declared in kernel/records.h, its waits,
// ticks, idle clock and information segments in kernel/waits.h, both
// included here.  Below: what threads.cpp (segments, threads, priorities) and
// endings.cpp (the exit list, DosExit, signals, traps, the host's signal
// thread) offer the kernel.  Nothing outside platform/ includes this.
#ifndef TRELVO_PLATFORM_KERNEL_PRIVATE_H
#define TRELVO_PLATFORM_KERNEL_PRIVATE_H

#include "internal.h"
#include "kernel/records.h"
#include "kernel/waits.h"
#include "numbers.h"

#include <signal.h>
#include <sys/types.h>

namespace plat {
namespace kern {

// Host start-up (ServiceEnter's first call).
void HostStartUp();
void HostStartSignals();

// Endings (endings.cpp).
[[noreturn]] void StopThisThread(ThreadRec* me);
bool MustStop(ThreadRec* me);
void RunSignals(ThreadRec* me);
bool SignalDue(ThreadRec* me);
void DeliverSignal(Proc* p, USHORT os2, int hostSig);
int HostSignalOf(USHORT os2);
void Hangup(Proc* p);
void EndFromOutside(Proc* p, USHORT exitType, int hostSig);
void AtExitHook();
void InstallTrapHandlers();
void HandledSignals(sigset_t* set);
void* InstallAltStack();
void RemoveAltStack(void* alt);
// Ends the process from the calling thread, which becomes the ending
// thread: the exit list, then the end (host) or the record of it (test).
[[noreturn]] void EndProcess(ThreadRec* me, USHORT exitType, int code, int hostSig);

// Threads (threads.cpp).
SEL AddSegment(PBYTE base, size_t size);
TID FreeTidLocked(Proc* p);
ThreadRec* FindTidLocked(Proc* p, TID tid);
void ApplyHostPriority(ThreadRec* r);
// An idle-time thread on every processor (wide) or back on the time-critical
// threads' one.
void SpreadIdleThread(ThreadRec* r, bool wide);
void NoteStartingClass();
bool LaunchThread(ThreadRec* r, void (*body)(ThreadRec*), size_t stack);
void ThreadDone(ThreadRec* r);
// The calling thread is inside its routine on the stack it was given.
bool OnGivenStack(ThreadRec* me);
// Leaves the routine for good.  On the given stack the thread switches back
// to its own stack and goes on there (then: stop, or end the process with
// me->endType, endCode, endSig), so that nothing is unwound on a stack that
// may be as small as 2 KiB; elsewhere it unwinds (ThreadUnwind).  Called
// only where the frames above own nothing: every lock let go.
[[noreturn]] void LeaveRoutine(ThreadRec* me, ThreadRec::Then then);

}  // namespace kern
}  // namespace plat

#endif  // TRELVO_PLATFORM_KERNEL_PRIVATE_H
