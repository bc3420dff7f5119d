// SPDX-License-Identifier: MIT
// signalthread.cpp - the host's signals, taken by one platform thread: the
// signal thread.
//
// On the host the handled signals (the signal table) are blocked in every
// thread and taken here through a signalfd; a host signal handler exists
// only for traps (traps.cpp), and it only records the trap and wakes this
// thread through the trap pipe, which also carries a hang-up that a read or
// write found and the terminal to watch.  A signal with an OS/2 number goes
// to the process's signals (signals.cpp); the terminal's and job control's
// go to video; every other signal whose default would end the process ends
// it as a hang-up does: exit type 3, no prompt waiting for a key, then
// death by that signal.
#include "process/private.h"

#include <errno.h>
#include <poll.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <algorithm>
#include <ctime>

namespace plat {
namespace kern {

int gSignalFd = -1;
int gTrapPipe[2] = {-1, -1};
std::atomic<pid_t> gSignalThreadHost{0};

namespace {

// A trap ending has reached its exit list (gTrapListBegun) and come to wait
// there (gTrapEnderWaited: its notice is up).  The trapped thread may hold a
// lock that cannot be taken over (the C library's heap, inside malloc): an
// ending that does not get this far in kTrapStallMs, or
// a process still there that long after a hang-up, or a kill signal during
// a trap ending, ends the process at once, with the terminal given back and
// death by the trap's signal.  Signal thread only.
constexpr int64_t kTrapStallMs = 2000;
int64_t gWatchUntilMs = -1;
bool gWatchAll = false;

// While the process may be a background job, the signal thread looks for
// the terminal's foreground this often.
constexpr int kAwayLookMs = 200;

bool gSuspended = false;  // signal thread only

}  // namespace

// The host's way to the signal thread; nothing before start-up made the pipe.
void TellSignalThread(char byte) {
    if (gTrapPipe[1] < 0) return;
    ssize_t ignored = write(gTrapPipe[1], &byte, 1);
    (void)ignored;
}

// Milliseconds of the monotonic clock.
static int64_t MonoMs() { return HostMonoNs() / kMsNs; }

// A trap ending is watched for kTrapStallMs: if all, it must have ended by
// then, else have reached its exit list.
static void WatchTrapEnding(bool all) {
    gWatchAll = gWatchAll || all;
    gWatchUntilMs = MonoMs() + kTrapStallMs;
}

// The watch's time has come: a stalled trap ending ends now.
static void CheckTrapWatch() {
    if (gWatchUntilMs < 0 || MonoMs() < gWatchUntilMs) return;
    gWatchUntilMs = -1;
    if (gWatchAll || !gTrapListBegun.load() || !gTrapEnderWaited.load()) EmergencyDie(gTrapSig.load());
}

// One host signal, as the signal thread takes it.
static void HandleHostSignal(int sig) {
    Proc* p = KernelState().host;
    // A kill during a trap ending: the ending may be stuck behind the
    // trapped thread, and nothing of it is worth waiting for.
    if (sig == SIGTERM && gTrapSeen.load()) EmergencyDie(gTrapSig.load());
    if (USHORT os2 = Os2SignalOf(sig)) {
        DeliverSignal(p, os2, sig);
        return;
    }
    switch (sig) {
        case SIGHUP:
            Hangup(p);
            if (gTrapSeen.load()) WatchTrapEnding(true);
            break;
        case SIGWINCH: VideoResized(); break;
        case SIGTSTP:
            VideoSuspend();
            gSuspended = true;
            kill(getpid(), SIGSTOP);
            break;
        case SIGCONT:
            // Continued by the shell's fg or bg, or after an outside SIGSTOP:
            // the terminal is taken back only in the foreground.
            gSuspended = false;
            VideoContinued();
            break;
        default: EndUnattended(p, sig); break;
    }
}

// The signal thread: the handled signals through a signalfd, traps through
// a pipe.
void SignalBody(ThreadRec* /*r*/) {
    NameThisThread("SignalBody");
    gSignalThreadHost = HostTid();
    LeaveOutsideTrapsToOthers();
    const int sfd = gSignalFd;
    int tfd = -1;
    for (;;) {
        // The terminal is watched for its hang-up too (a process without a
        // controlling terminal gets no SIGHUP when it goes away).
        struct pollfd fds[3] = {{sfd, POLLIN, 0}, {gTrapPipe[0], POLLIN, 0}, {tfd, 0, 0}};
        int timeout = VideoAway() ? kAwayLookMs : -1;
        if (gWatchUntilMs >= 0) {
            const int64_t left = std::max<int64_t>(0, gWatchUntilMs - MonoMs());
            if (timeout < 0 || left < timeout) timeout = int(left);
        }
        const int n = poll(fds, 3, timeout);
        CheckTrapWatch();
        if (n < 0) {
            if (errno == EINTR) continue;
            return;
        }
        if (n == 0) {
            VideoForeground();
            continue;
        }
        bool hungUp = false;
        if (fds[1].revents & POLLIN) {
            char c;
            if (read(gTrapPipe[0], &c, 1) == 1) {
                if (c == kHangupByte) {
                    hungUp = true;
                } else if (c == kWatchByte) {
                    tfd = VideoHangupFd();
                } else {
                    if (HandleTrap()) WatchTrapEnding(false);
                }
            }
        }
        if (tfd >= 0 && (fds[2].revents & (POLLHUP | POLLERR | POLLNVAL))) {
            tfd = -1;
            hungUp = true;
        }
        if (hungUp) {
            Hangup(KernelState().host);
            if (gTrapSeen.load()) WatchTrapEnding(true);
        }
        if (sfd >= 0 && (fds[0].revents & POLLIN)) {
            struct signalfd_siginfo si;
            if (read(sfd, &si, sizeof si) == ssize_t(sizeof si)) HandleHostSignal(int(si.ssi_signo));
        }
    }
}

}  // namespace kern

// A read or write found the terminal gone: the signal thread takes it as a
// hang-up.  Async-signal-safe; takes no lock.
void TerminalHungUp() { kern::ProcessDevicesInUse().tellSignalThread(kern::kHangupByte); }

// The terminal is open: the signal thread watches it for a hang-up.
void TerminalWatch() { kern::ProcessDevicesInUse().tellSignalThread(kern::kWatchByte); }

}  // namespace plat
