// SPDX-License-Identifier: MIT
// The one map of host signals to OS/2 signals: every lookup the process
// family makes (delivery, handlers, the signals the signal thread takes,
// the traps) comes from it, so a wrong row would misroute a signal.
#include <gtest/gtest.h>

#include <signal.h>

#include "os2.h"
#include "process/private.h"
#include "process/process.h"

namespace {

using namespace plat::kern;

struct Mapped {
    USHORT os2;
    int host;
    bool endsUnhandled;
};

// OS/2 1 Ctrl-C, 3 kill, 4 Ctrl-Break end the process by default; 5, 6, 7
// are the process flags.
const Mapped kMapped[] = {
    {SIG_CTRLC, SIGINT, true},    {SIG_KILLPROCESS, SIGTERM, true}, {SIG_CTRLBREAK, SIGQUIT, true},
    {SIG_PFLG_A, SIGUSR1, false}, {SIG_PFLG_B, SIGUSR2, false},
};

TEST(SignalTable, EachOs2SignalHasItsHostSignalBothWays) {
    for (const Mapped& m : kMapped) {
        SCOPED_TRACE(m.os2);
        EXPECT_EQ(HostSignalOf(m.os2), m.host);
        EXPECT_EQ(Os2SignalOf(m.host), m.os2);
        EXPECT_TRUE(ValidSignal(m.os2));
        EXPECT_EQ(IsKillSignal(m.os2), m.endsUnhandled);
    }
    // SIGRTMIN is no constant: flag C is found at run time.
    EXPECT_EQ(HostSignalOf(SIG_PFLG_C), SIGRTMIN);
    EXPECT_EQ(Os2SignalOf(SIGRTMIN), SIG_PFLG_C);
    EXPECT_TRUE(ValidSignal(SIG_PFLG_C));
    EXPECT_FALSE(IsKillSignal(SIG_PFLG_C));
}

TEST(SignalTable, NumbersOutsideTheMapAreNoSignals) {
    for (USHORT os2 : {0, int(SIG_BROKENPIPE), 8, 255}) {
        SCOPED_TRACE(os2);
        EXPECT_FALSE(ValidSignal(os2));
        EXPECT_FALSE(IsKillSignal(os2));
        EXPECT_EQ(HostSignalOf(os2), SIGHUP);  // a hang-up
    }
    // Host signals that are no OS/2 signal: the terminal's, job control's,
    // the unattended endings', a later real-time signal.
    for (int host : {SIGHUP, SIGWINCH, SIGTSTP, SIGCONT, SIGALRM, SIGPIPE, SIGRTMIN + 1, SIGSEGV})
        EXPECT_EQ(Os2SignalOf(host), 0) << host;
}

TEST(SignalTable, SignalThreadTakesEveryHandledSignalAndNoTrap) {
    sigset_t handled, traps;
    HandledSignals(&handled);
    TrapSignals(&traps);
    for (int s : {SIGINT, SIGTERM, SIGQUIT, SIGUSR1, SIGUSR2, SIGHUP, SIGWINCH, SIGTSTP, SIGCONT, SIGALRM,
                  SIGVTALRM, SIGPROF, SIGPWR, SIGIO, SIGSTKFLT, SIGPIPE, SIGRTMIN, SIGRTMAX}) {
        EXPECT_EQ(sigismember(&handled, s), 1) << s;
        EXPECT_EQ(sigismember(&traps, s), 0) << s;
    }
    for (int s : {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT, SIGSYS, SIGTRAP, SIGXCPU, SIGXFSZ}) {
        EXPECT_EQ(sigismember(&traps, s), 1) << s;
        EXPECT_EQ(sigismember(&handled, s), 0) << s;
    }
    // Never blockable, never taken.
    EXPECT_EQ(sigismember(&handled, SIGKILL), 0);
    EXPECT_EQ(sigismember(&handled, SIGSTOP), 0);
}

}  // namespace
