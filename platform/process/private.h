// private.h - what the files of the process family share among themselves.
//
// Owned by platform/process/; included by its files and by the test
// devices' process half (testdev/processdevices.cpp).  The kernel's records
// (ThreadRec, Proc) come from kernel_private.h.
#ifndef TRELVO_PLATFORM_PROCESS_PRIVATE_H
#define TRELVO_PLATFORM_PROCESS_PRIVATE_H

#include "kernel_private.h"
#include "process/process.h"

#include <signal.h>
#include <sys/types.h>

#include <atomic>
#include <condition_variable>
#include <mutex>

namespace plat {
namespace kern {

// ---- threads (threads.cpp) ----------------------------------------------------

// The calling thread is inside its routine on the stack it was given.
bool OnGivenStack(ThreadRec* me);
// Leaves the routine for good.  On the given stack the thread switches back
// to its own stack and goes on there (then: stop, or end the process with
// me->endType, endCode, endSig), so that nothing is unwound on a stack that
// may be as small as 2 KiB; elsewhere it unwinds (ThreadUnwind).  Called
// only where the frames above own nothing: every lock let go.
[[noreturn]] void LeaveRoutine(ThreadRec* me, ThreadRec::Then then);

// ---- priorities (priority.cpp) ------------------------------------------------

// Records the class of r as asked of the host, and asks the host for it.
void ApplyHostPriority(ThreadRec* r);
// The nice value and the processors the process started with, read once.
void NoteStartingClass();
// The host's halves: scheduling, nice value and processors of a thread.
void HostApplyPriority(ThreadRec* r);
void HostSpreadIdle(ThreadRec* r, bool wide);

// ---- the ending (ending.cpp) --------------------------------------------------

// Runs the exit-list routines not run yet, one after another.
void RunExitList(Proc* p);
// The process's last step after its exit list (emergency: the terminal is
// given back with async-signal-safe calls only).
[[noreturn]] void Finish(Proc* p, bool emergency);
// The process ends through exit() (main returned): the exit list runs on
// the way out, unless an ending already ran it.
void AtExitHook();

// ---- the host's ending thread (ender.cpp) -------------------------------------

// A request for the host's ending thread.
struct EndRequest {
    std::mutex m;
    std::condition_variable cv;
    bool posted = false;
    USHORT exitType = TC_KILLPROCESS;
    int hostSig = 0;
    bool trap = false;
};

// The one request for the host's ending thread; never destroyed.
EndRequest& PendingEnding();
// Asks the host's ending thread for an ending (the first request counts).
void PostEnding(USHORT exitType, int hostSig);
// The host's ending thread: waits for a request, then ends the process.
void EnderBody(ThreadRec* r);
// The ending thread's host identifier while it waits (a trap there ends the
// process at once).
extern std::atomic<pid_t> gIdleEnderHost;

// ---- OS/2 signals (signals.cpp) -----------------------------------------------

// The process ends with exit type 3 and then dies of hostSig, and nobody is
// there to answer a prompt.
void EndUnattended(Proc* p, int hostSig);

// ---- the host's signal thread (signalthread.cpp) ------------------------------

// The signal thread's signalfd, made at start-up.
extern int gSignalFd;
// Traps and hang-ups reach the signal thread through this pipe (made at
// start-up; -1 before).
extern int gTrapPipe[2];
extern std::atomic<pid_t> gSignalThreadHost;
// Bytes on the trap pipe other than a trap's signal number: a hang-up, and
// a terminal opened that the signal thread is to watch.
constexpr char kHangupByte = 0;
constexpr char kWatchByte = 1;
// Hands one byte to the signal thread (host devices).  Async-signal-safe.
void TellSignalThread(char byte);
// The signal thread: the handled signals through a signalfd, traps through
// the pipe.
void SignalBody(ThreadRec* r);

// ---- traps (traps.cpp) --------------------------------------------------------

// A trap has been recorded (its signal, the trapped host thread in
// gTrappedHost), and a trap ending has reached its exit list.
extern std::atomic<bool> gTrapSeen;
extern std::atomic<int> gTrapSig;
extern std::atomic<bool> gTrapListBegun;
// Dies of sig with its default action, as the shell should report it.
[[noreturn]] void DieOf(int sig);
// The terminal given back and death by sig; async-signal-safe calls only.
[[noreturn]] void EmergencyDie(int sig);
// An alternate stack for the trap handler on the calling thread, and its
// removal before the thread ends.
void* InstallAltStack();
void RemoveAltStack(void* alt);
// Puts the trap handler on the trap signals.
void InstallTrapHandlers();
// The trap signals that can also come from outside go to the process's own
// threads, not to the calling platform thread.
void LeaveOutsideTrapsToOthers();
// A trap was recorded: the ending thread takes over.  True when a trap
// ending was asked for.
bool HandleTrap();
// A trap ending on the host's ending thread me.
[[noreturn]] void TrapEnd(ThreadRec* me, int sig, pid_t trapped);

}  // namespace kern
}  // namespace plat

#endif  // TRELVO_PLATFORM_PROCESS_PRIVATE_H
