// signaltable.h - the one map between host signals and OS/2 signals, and
// the host signals the process family sorts into traps, job control and
// unattended endings.
//
// Owned by process/signaltable.cpp; included by the process family only.
// OS/2 signal numbers: 1 Ctrl-C (SIGINT), 3 kill (SIGTERM), 4 Ctrl-Break
// (SIGQUIT), 5, 6, 7 process flags A, B, C (SIGUSR1, SIGUSR2, SIGRTMIN).
#ifndef TRELVO_PLATFORM_PROCESS_SIGNALTABLE_H
#define TRELVO_PLATFORM_PROCESS_SIGNALTABLE_H

#include "os2.h"

#include <signal.h>

namespace plat {
namespace kern {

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

}  // namespace kern
}  // namespace plat

#endif  // TRELVO_PLATFORM_PROCESS_SIGNALTABLE_H
