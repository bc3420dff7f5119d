// SPDX-License-Identifier: MIT
// process/private.h - what the files of the process family share among
// themselves and with the test devices: threads, endings and signals inside
// the family; the one map between host signals and OS/2 signals (1 Ctrl-C
// SIGINT, 3 kill SIGTERM, 4 Ctrl-Break SIGQUIT, 5, 6, 7 process flags A, B,
// C SIGUSR1, SIGUSR2, SIGRTMIN) and the host signals sorted into traps, job
// control and unattended endings; and the seam, the devices the family's
// services reach and the hooks of a simulation.
#ifndef TRELVO_PLATFORM_PROCESS_PRIVATE_H
#define TRELVO_PLATFORM_PROCESS_PRIVATE_H

#include "internal.h"
#include "kernel/private.h"
#include "os2.h"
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
    Lock m;
    std::condition_variable_any cv;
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

// ---- the signal table (signaltable.cpp) -------------------------------------

// One OS/2 signal and the host signal that stands for it.  endsUnhandled:
// the default action (SIGA_KILL) ends the process.
struct SignalRow {
    USHORT os2;
    int host;  // kHostRtMin: SIGRTMIN, which is no constant
    bool endsUnhandled;
};

constexpr int kHostRtMin = -1;

constexpr SignalRow kSignalTable[] = {
    {SIG_CTRLC, SIGINT, true},    {SIG_KILLPROCESS, SIGTERM, true}, {SIG_CTRLBREAK, SIGQUIT, true},
    {SIG_PFLG_A, SIGUSR1, false}, {SIG_PFLG_B, SIGUSR2, false},     {SIG_PFLG_C, kHostRtMin, false},
};

// Faults of the program or its run-time and the limits it went over: traps.
constexpr int kTrapSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT, SIGSYS, SIGTRAP, SIGXCPU, SIGXFSZ};
// The trap signals that can also come from outside (kill, a limit).
constexpr int kOutsideTrapSignals[] = {SIGABRT, SIGSYS, SIGTRAP, SIGXCPU, SIGXFSZ};
// Asynchronous signals that end the process without a prompt (as do the
// real-time signals after SIGRTMIN).
constexpr int kUnattendedSignals[] = {SIGALRM, SIGVTALRM, SIGPROF, SIGPWR, SIGIO, SIGSTKFLT, SIGPIPE};
// The terminal and job control: hang-up, resize, Ctrl-Z, fg/bg.
constexpr int kJobAndTerminalSignals[] = {SIGHUP, SIGWINCH, SIGTSTP, SIGCONT};

// The host signal of a row.
int HostOf(const SignalRow& row);
// The OS/2 signal that a host signal stands for, 0 if none.
USHORT Os2SignalOf(int host);
// Ctrl-C, kill and Ctrl-Break end the process when nothing handles them.
bool IsKillSignal(USHORT os2);
// The signals a handler can be set for.
bool ValidSignal(USHORT os2);
// The host signals that the signal thread takes (blocked in every thread).
void HandledSignals(sigset_t* set);
// The signals that trap: each stays unblocked in every thread.
void TrapSignals(sigset_t* set);
// What a platform thread of the host's blocks: every signal but the traps
// that only its own faults raise.
void PlatformThreadBlocked(sigset_t* set);

// ---- the seam: the devices in use and the hooks of a simulation --------------

struct ProcessDevices {
    // A thread of DosCreateThread starts and ends: host, the handled
    // signals blocked and an alternate stack for traps (handed back to
    // leaveThread); test devices, nothing.
    void* (*enterThread)();
    void (*leaveThread)(void* alt);
    // Does not return.  The calling thread stops for good: host, it waits
    // until the process is gone; test devices, it leaves its routine.
    void (*stopThread)(ThreadRec* me);
    // Does not return.  The process's last step after its exit list: host,
    // the terminal given back and the exit or death; test devices, the end
    // recorded and the thread unwound.
    void (*finish)(Proc* p, bool emergency);
    // An ending no thread asked for: host, a request to the ending thread;
    // test devices, a helper thread of the simulated process ends it.
    void (*endFromOutside)(Proc* p, USHORT exitType, int hostSig);
    // The host's scheduling of a thread (the record is kept by the caller).
    void (*applyPriority)(ThreadRec* r);
    void (*spreadIdle)(ThreadRec* r, bool wide);
    // Does not return.  DosExit from a thread of no process, or from the
    // test's own thread.
    void (*exitOutside)(USHORT action, USHORT exitCode);
    // A byte for the host's signal thread (a hang-up, a terminal to watch).
    // Async-signal-safe.
    void (*tellSignalThread)(char byte);
    // The exit list runs when main returns (host start-up registered it).
    bool exitListAtExit;
};

// What only a simulation asks of the process family; absent on the host.
struct ProcessSim {
    // DosCreateThread from a thread that cannot have threads (the test's
    // own): says why and answers true.
    bool (*refuseThreadFrom)(ThreadRec* me);
    // Thread counts of the simulated process, KernelState().m held: a thread
    // added, one that could not be started, one that is done.
    void (*threadAdded)(Proc* p);
    void (*threadNotStarted)(Proc* p);
    void (*threadDone)(Proc* p);
};

// The tables in use: the host's devices and no hooks, until
// InstallProcessDevices puts others in place (before any service runs on
// them).
extern const ProcessDevices kHostProcessDevices;
extern std::atomic<const ProcessDevices*> gProcessDevices;
extern std::atomic<const ProcessSim*> gProcessSim;
inline const ProcessDevices& ProcessDevicesInUse() {
    return *gProcessDevices.load(std::memory_order_relaxed);
}
inline const ProcessSim* ProcessSimInUse() { return gProcessSim.load(std::memory_order_relaxed); }
void InstallProcessDevices(const ProcessDevices* devices, const ProcessSim* sim);

}  // namespace kern
}  // namespace plat

#endif  // TRELVO_PLATFORM_PROCESS_PRIVATE_H
