// SPDX-License-Identifier: MIT
// traps.cpp - traps: faults of the program or its run-time, caught on an
// alternate stack and ended through the exit list.
//
// The trap handler only records the trap, wakes the signal thread
// (signalthread.cpp) and parks the trapped thread for good; the host's
// ending thread (ender.cpp) then runs the trap ending; the platform's locks
// that the trapped thread holds are taken over by the threads that go on
// (Lock).  Faults raised by the
// program or its run-time (SIGABRT, SIGSYS, SIGTRAP) and the limits it went
// over (SIGXCPU, SIGXFSZ) are traps, like SIGSEGV.  A process over its
// processor time limit is killed a second later, so its trap notice waits
// for no key.
#include "process/private.h"

#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace plat {
namespace kern {

std::atomic<bool> gTrapListBegun{false};
std::atomic<bool> gTrapSeen{false};
std::atomic<int> gTrapSig{0};

namespace {

// The trap handler's stack: at least this, and four times the host's least.
constexpr size_t kAltStackBytes = 64 * 1024;

}  // namespace

// Dies of sig with its default action, as the shell should report it.
// The signal thread's signalfd is closed first: a signal that the host sends
// to the whole process on the way (as a user-mode emulator does for raise)
// must reach its default action, not be read by the signal thread.
void DieOf(int sig) {
    if (gSignalFd >= 0) close(gSignalFd);
    struct sigaction sa = {};
    sa.sa_handler = SIG_DFL;
    sigemptyset(&sa.sa_mask);
    sigaction(sig, &sa, nullptr);
    sigset_t s;
    sigemptyset(&s);
    sigaddset(&s, sig);
    sigprocmask(SIG_UNBLOCK, &s, nullptr);
    raise(sig);
    _exit(128 + sig);
}

// Only async-signal-safe calls from here on.
void EmergencyDie(int sig) {
    VideoRestoreTerminalEmergency();
    DieOf(sig);
}

// An alternate stack for the trap handler on the calling thread.
void* InstallAltStack() {
    size_t size = kAltStackBytes;
    long min = sysconf(_SC_SIGSTKSZ);
    if (min > 0 && size_t(min) * 4 > size) size = size_t(min) * 4;
    void* mem = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mem == MAP_FAILED) return nullptr;
    stack_t ss = {};
    ss.ss_sp = mem;
    ss.ss_size = size;
    if (sigaltstack(&ss, nullptr) != 0) {
        munmap(mem, size);
        return nullptr;
    }
    return mem;
}

// Takes the alternate stack away again before the thread ends.
void RemoveAltStack(void* alt) {
    stack_t ss = {}, old = {};
    ss.ss_flags = SS_DISABLE;
    if (sigaltstack(&ss, &old) == 0 && old.ss_sp == alt) munmap(alt, old.ss_size);
}

// The trap handler: records the trap, wakes the signal thread and parks the
// trapped thread for good.  A trap while a trap ending runs, or in a thread
// that the ending needs (the signal thread, the ending thread, the
// terminal's writer, without which no notice can be drawn), ends the process
// at once.
static void TrapHandler(int sig, siginfo_t*, void*) {
    const pid_t me = static_cast<pid_t>(syscall(SYS_gettid));
    if (gTrapSeen.exchange(true) || me == gSignalThreadHost.load() || me == gIdleEnderHost.load() ||
        me == static_cast<pid_t>(VideoWriterHost()) || gTrapPipe[1] < 0)
        EmergencyDie(sig);
    gTrappedHost = me;
    gTrapSig = sig;
    const char c = static_cast<char>(sig);
    ssize_t ignored = write(gTrapPipe[1], &c, 1);
    (void)ignored;
    sigset_t all;
    sigfillset(&all);
    for (;;) sigsuspend(&all);
}

// Puts the trap handler on SIGSEGV, SIGBUS, SIGILL and SIGFPE.
void InstallTrapHandlers() {
    struct sigaction sa = {};
    sa.sa_sigaction = TrapHandler;
    sa.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigfillset(&sa.sa_mask);
    for (int s : kTrapSignals) sigaction(s, &sa, nullptr);
}

// The trap signals that can also come from outside (kill, a limit) go to the
// process's own threads, not to the platform's signal and ending threads: a
// trap there could not be shown.  Their own faults still trap.
void LeaveOutsideTrapsToOthers() {
    sigset_t s;
    sigemptyset(&s);
    for (int sig : kOutsideTrapSignals) sigaddset(&s, sig);
    pthread_sigmask(SIG_BLOCK, &s, nullptr);
}

// A trap was recorded: the ending thread takes over, unless the process is
// already ending on another thread (then the trapped thread just stays
// parked).  True when a trap ending was asked for.
bool HandleTrap() {
    const int sig = gTrapSig.load();
    const pid_t trapped = gTrappedHost.load();
    Proc* p = KernelState().host;
    // No kernel lock here: the trapped thread may hold it for good.
    ThreadRec* ender = p->ender.load();
    if (p->stopAll.load() && !(ender && ender->host == trapped)) return false;
    EndRequest& e = PendingEnding();
    std::lock_guard<Lock> g(e.m);
    if (e.posted && !e.trap) {
        // The ending thread is busy with another ending and trapped itself.
        EmergencyDie(sig);
    }
    e.posted = true;
    e.trap = true;
    e.exitType = TC_TRAP;
    e.hostSig = sig;
    e.cv.notify_all();
    return true;
}

// A trap ending on the host's ending thread me: the trapped thread is
// parked in the trap handler for good.
void TrapEnd(ThreadRec* me, int sig, pid_t trapped) {
    Kernel& k = KernelState();
    Proc* p = me->proc;
    bool heldLocks = true;  // a platform thread, or one holding a lock
    {
        std::lock_guard<Lock> g(k.m);
        for (auto& t : p->threads)
            if (t.second->host == trapped) heldLocks = t.second->locksHeld.load() > 0;
        p->stopAll = true;
        p->ender = me;  // also when the trapped thread was running an ending
        p->exitType = TC_TRAP;
        p->hostSignal = sig;
        p->pending.clear();
        p->sigPending = false;
        WakeLocked(p);
    }
    gTrapListBegun = true;
    RunExitList(p);
    Finish(p, heldLocks);
}

}  // namespace kern
}  // namespace plat
