// SPDX-License-Identifier: MIT
// startup.cpp - the first service call on the host: thread 1, the blocked
// signals (before any other thread exists), the trap handler, the signal
// and ending threads.  The test devices never start up this way.
#include "process/private.h"

#include <errno.h>
#include <fcntl.h>
#include <malloc.h>
#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace plat {
namespace kern {

namespace {

// The stack of each of the platform's own threads (signal, ending).
constexpr size_t kPlatformThreadStack = 256 * 1024;

std::atomic<pid_t> gStarterHost{0};

// The process cannot run safely (without its signal thread Ctrl-C and kill
// would be lost): one line on standard error, the terminal as it was found,
// exit status 255.
[[noreturn]] void StartUpFailed(const char* what) {
    const int err = errno;
    VideoRestoreTerminal();
    std::fflush(stdout);
    std::fprintf(stderr, "%s: %s: %s\n", program_invocation_short_name, what, std::strerror(err));
    std::fflush(stderr);
    _exit(255);
}

// The main thread's stack grows on demand up to the stack limit in force
// (RLIMIT_STACK's soft limit), and the terminal's set-up alone takes more
// than 96 KiB of it.  Below kNeededStack the soft limit is raised toward
// the hard one (to kRaisedStack at most, the usual default); where the hard
// limit is below kNeededStack too, the program says so and ends rather than
// die of the overrun.
constexpr rlim_t kNeededStack = 512 * 1024;
constexpr rlim_t kRaisedStack = 8 * 1024 * 1024;

void EnsureStack() {
    struct rlimit lim;
    if (getrlimit(RLIMIT_STACK, &lim) != 0 || lim.rlim_cur == RLIM_INFINITY || lim.rlim_cur >= kNeededStack)
        return;
    if (lim.rlim_max == RLIM_INFINITY || lim.rlim_max >= kNeededStack) {
        struct rlimit raised = lim;
        raised.rlim_cur =
            lim.rlim_max == RLIM_INFINITY || lim.rlim_max > kRaisedStack ? kRaisedStack : lim.rlim_max;
        if (setrlimit(RLIMIT_STACK, &raised) == 0) return;
    }
    // Written in one call from a static buffer: the standard error stream's
    // own formatting would take 8 KiB of the very stack that is short.
    static char line[200];
    const int n =
        std::snprintf(line, sizeof line, "%s: stack limit %lu KiB, needs %lu KiB: raise it with ulimit -s\n",
                      program_invocation_short_name, static_cast<unsigned long>(lim.rlim_cur / 1024),
                      static_cast<unsigned long>(kNeededStack / 1024));
    if (n > 0 && write(STDERR_FILENO, line, static_cast<size_t>(n) < sizeof line ? n : sizeof line - 1) < 0) {
        // Nothing more can be said.
    }
    _exit(255);
}

}  // namespace

// The first service call on the host: thread 1, the blocked signals (before
// any other thread exists), the trap handler, the signal and ending threads.
void StartUpHost() {
    Kernel& k = KernelState();
    int expected = 0;
    if (!k.started.compare_exchange_strong(expected, 1)) {
        if (gStarterHost.load() == HostTid()) return;  // re-entered from start-up
        while (k.started.load(std::memory_order_acquire) != 2) sched_yield();
        return;
    }
    gStarterHost = HostTid();
    EnsureStack();
    // One heap for every thread: the threads allocate a few kilobytes
    // between them, and a heap of its own for each would keep pages of its
    // own resident and hold on to what the others could reuse.
    mallopt(M_ARENA_MAX, 1);
    sigset_t set;
    HandledSignals(&set);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    sigset_t traps;
    TrapSignals(&traps);
    pthread_sigmask(SIG_UNBLOCK, &traps, nullptr);
    // A write to a closed pipe raises SIGPIPE in the writing thread, where
    // it stays blocked (the write answers EPIPE); only one sent to the
    // process reaches the signal thread.
    gSignalFd = signalfd(-1, &set, SFD_CLOEXEC);
    if (gSignalFd < 0) StartUpFailed("cannot take signals (signalfd)");
    // The host's process; the main thread is its thread 1 (if start-up
    // comes from another thread, thread 1 joins when it first calls).
    HostProcess();
    Self();
    NoteStartingClass();
    InstallTrapHandlers();
    if (getpid() == HostTid()) InstallAltStack();
    if (pipe2(gTrapPipe, O_CLOEXEC) != 0) StartUpFailed("cannot make the trap pipe");
    fcntl(gTrapPipe[1], F_SETFL, O_NONBLOCK);
    std::atexit(AtExitHook);
    if (!LaunchThread(new ThreadRec, EnderBody, kPlatformThreadStack))
        StartUpFailed("cannot start the ending thread");
    if (!LaunchThread(new ThreadRec, SignalBody, kPlatformThreadStack))
        StartUpFailed("cannot start the signal thread");
    k.started.store(2, std::memory_order_release);
}

}  // namespace kern
}  // namespace plat
