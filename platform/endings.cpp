// endings.cpp - the exit list, DosExit, signals, traps and hang-ups.
//
// Every ending runs on one thread, the ending thread: the thread that called
// DosExit(1), thread 1 for a signal that its handler ends the process with,
// or a thread of the platform's own (given a TID for the purpose) for a
// signal without a handler, a hang-up or a trap.  From the moment an ending
// begins every other thread of the process stops at its next service call
// or when its wait wakes; then the exit-list routines run one after another
// in the order they were added, each once, and the process ends (on the test
// devices the ending is recorded and every thread unwinds).
//
// On the host the handled signals are blocked in every thread and taken by
// one platform thread through a signalfd; a host signal handler exists only
// for traps, and it only records the trap and wakes that thread.  Signals
// with a handler of DosSetSigHandler run it on thread 1, at its next service
// call or inside its current wait.  OS/2 signal numbers: 1 Ctrl-C (SIGINT),
// 3 kill (SIGTERM), 4 Ctrl-Break (SIGQUIT), 5, 6, 7 process flags A, B, C
// (SIGUSR1, SIGUSR2, SIGRTMIN).
//
// Every other host signal whose default would end the process ends it
// through the exit list too.  Faults raised by the program or its run-time
// (SIGABRT, SIGSYS, SIGTRAP) and the limits it went over (SIGXCPU, SIGXFSZ)
// are traps, like SIGSEGV.  The asynchronous ones that nothing here uses
// (SIGALRM, SIGVTALRM, SIGPROF, SIGPWR, SIGIO, SIGSTKFLT, SIGPIPE and the
// real-time signals after SIGRTMIN) end it as a hang-up does: exit type 3,
// no prompt waiting for a key, then death by that signal.  A process over
// its processor time limit is killed a second later, so its trap notice
// waits for no key either.
#include "kernel_private.h"
#include "testdev.h"

#include <errno.h>
#include <fcntl.h>
#include <malloc.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/signalfd.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

namespace plat {
namespace kern {

namespace {

constexpr int kTrapSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT, SIGSYS, SIGTRAP, SIGXCPU, SIGXFSZ};

// Asynchronous signals that end the process without a prompt.
constexpr int kUnattendedSignals[] = {SIGALRM, SIGVTALRM, SIGPROF, SIGPWR, SIGIO, SIGSTKFLT, SIGPIPE};

// Bytes on the trap pipe other than a trap's signal number: a hang-up, and
// a terminal opened that the signal thread is to watch.
constexpr char kHangupByte = 0;
constexpr char kWatchByte = 1;

// The signal thread's signalfd, made at start-up.
int gSignalFd = -1;

// A trap ending has reached its exit list.  The trapped thread may hold a
// lock that cannot be taken over (the C library's heap, inside malloc): an
// ending that does not get this far in kTrapStallMs, or a process still
// there that long after a hang-up, or a kill signal during a trap ending,
// ends the process at once, with the terminal given back and death by the
// trap's signal.  Signal thread only, but for the flag.
std::atomic<bool> gTrapListBegun{false};
constexpr int64_t kTrapStallMs = 2000;
int64_t gWatchUntilMs = -1;
bool gWatchAll = false;

int gTrapPipe[2] = {-1, -1};
std::atomic<bool> gTrapSeen{false};
std::atomic<int> gTrapSig{0};
std::atomic<pid_t> gSignalThreadHost{0};
std::atomic<pid_t> gIdleEnderHost{0};
std::atomic<pid_t> gStarterHost{0};
bool gSuspended = false;  // signal thread only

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
EndRequest& ER() {
    static EndRequest* r = new EndRequest;
    return *r;
}

// Ctrl-C, kill and Ctrl-Break end the process when nothing handles them.
bool IsKillSignal(USHORT os2) { return os2 == SIG_CTRLC || os2 == SIG_KILLPROCESS || os2 == SIG_CTRLBREAK; }

// The signals a handler can be set for.
bool ValidSignal(USHORT os2) { return os2 == 1 || (os2 >= 3 && os2 <= 7); }

}  // namespace

// The host signal that stands for an OS/2 signal (0: a hang-up).
int HostSignalOf(USHORT os2) {
    switch (os2) {
        case SIG_CTRLC: return SIGINT;
        case SIG_KILLPROCESS: return SIGTERM;
        case SIG_CTRLBREAK: return SIGQUIT;
        case SIG_PFLG_A: return SIGUSR1;
        case SIG_PFLG_B: return SIGUSR2;
        case SIG_PFLG_C: return SIGRTMIN;
        default: return SIGHUP;
    }
}

namespace {

// Dies of sig with its default action, as the shell should report it.
[[noreturn]] void DieOf(int sig) {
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
[[noreturn]] void EmergencyDie(int sig) {
    VideoRestoreTerminalEmergency();
    DieOf(sig);
}

}  // namespace

// ---- the ending -------------------------------------------------------------

// True when the calling thread must stop: its process is ending, and not
// on this thread.
bool MustStop(ThreadRec* me) {
    Proc* p = me->proc;
    return p && p->stopAll.load() && p->ender.load() != me;
}

// Stops the calling thread for good: on the test devices it leaves its
// routine, on the host it waits until the process is gone.
void StopThisThread(ThreadRec* me) {
    if (TestDevicesInUse()) LeaveRoutine(me, ThreadRec::Then::Stop);
    for (;;) pause();
}

// Runs the exit-list routines not run yet, one after another.
static void RunExitList(Proc* p) {
    Kernel& k = KernelState();
    std::unique_lock<Lock> lk(k.m);
    p->exitListRunning = true;
    while (p->exitNext < p->exitList.size()) {
        PFNEXITLIST fn = p->exitList[p->exitNext++];
        const USHORT type = p->exitType;
        lk.unlock();
        try {
            fn(type);
        } catch (RoutineDone&) {
        }
        lk.lock();
    }
    p->exitListRunning = false;
    // Signals that came while it ran were held; they go now.
    p->pending.clear();
    p->sigPending = false;
}

// The process's last step after its exit list.
[[noreturn]] static void Finish(Proc* p, bool emergency) {
    Kernel& k = KernelState();
    if (TestDevicesInUse()) {
        {
            std::lock_guard<Lock> g(k.m);
            if (p->hostSignal) p->exitCode = 128 + p->hostSignal;
            p->ended = true;
            WakeLocked(p);
            k.settleCv.notify_all();
        }
        throw ThreadUnwind{};
    }
    if (emergency)
        VideoRestoreTerminalEmergency();
    else
        VideoRestoreTerminal();
    std::fflush(stdout);
    std::fflush(stderr);
    if (p->hostSignal) DieOf(p->hostSignal);
    _exit(p->exitCode & 0xFF);
}

// The calling thread becomes the ending thread (or, if another was
// first, stops), runs the exit list and ends the process.
void EndProcess(ThreadRec* me, USHORT exitType, int code, int hostSig) {
    if (OnGivenStack(me)) {
        // The exit list runs on this thread's own stack, not on the one its
        // routine was given, which may be too small for the routines and
        // for unwinding.
        me->endType = exitType;
        me->endCode = code;
        me->endSig = hostSig;
        LeaveRoutine(me, ThreadRec::Then::End);
    }
    Kernel& k = KernelState();
    Proc* p = me->proc;
    bool first = false;
    {
        std::lock_guard<Lock> g(k.m);
        if (!p->stopAll.load()) {
            // A hang-up or unattended signal held back while a handler ran:
            // the process that the handler ends dies of it all the same.
            if (!hostSig)
                for (const PendingSignal& q : p->pending)
                    if (q.os2 == 0) {
                        hostSig = q.host;
                        break;
                    }
            first = true;
            p->stopAll = true;
            p->ender = me;
            p->exitType = exitType;
            p->exitCode = code;
            p->hostSignal = hostSig;
            p->pending.clear();
            p->sigPending = false;
            WakeLocked(p);
        }
    }
    // Another ending was first: this thread only stops.
    if (!first && p->ender.load() != me) StopThisThread(me);
    RunExitList(p);
    Finish(p, false);
}

// A trap ending on the host's ending thread me: the trapped thread is
// parked in the trap handler for good.
[[noreturn]] static void TrapEnd(ThreadRec* me, int sig, pid_t trapped) {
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

// Test devices: the helper that ends the process from outside.
static void TestEnderBody(ThreadRec* r) {
    try {
        EndProcess(r, r->endType, 0, r->endSig);
    } catch (ThreadUnwind&) {
    }
    ThreadDone(r);
}

// An ending that no thread of the process asked for (a signal without a
// handler, a hang-up, a trap): it runs on a platform thread given a TID.
void EndFromOutside(Proc* p, USHORT exitType, int hostSig) {
    Kernel& k = KernelState();
    if (TestDevicesInUse()) {
        if (!p->simulated) return;  // the test's own thread: nothing to end
        ThreadRec* r = new ThreadRec;
        {
            std::lock_guard<Lock> g(k.m);
            if (p->stopAll.load()) {
                delete r;
                return;
            }
            const TID tid = FreeTidLocked(p);
            if (!tid) {
                delete r;
                return;
            }
            r->tid = tid;
            r->proc = p;
            r->endType = exitType;
            r->endSig = hostSig;
            p->threads[tid] = r;
            p->running.fetch_add(1);
            p->alive.fetch_add(1);
        }
        if (!LaunchThread(r, TestEnderBody, 0)) {
            std::fprintf(stderr, "testdev: cannot start the ending thread\n");
            std::abort();
        }
        return;
    }
    EndRequest& e = ER();
    std::lock_guard<std::mutex> g(e.m);
    if (e.posted) return;
    e.posted = true;
    e.exitType = exitType;
    e.hostSig = hostSig;
    e.trap = false;
    e.cv.notify_all();
}

// ---- signals ------------------------------------------------------------------

// A signal is waiting for thread 1 and may run now.
bool SignalDue(ThreadRec* me) {
    Proc* p = me->proc;
    return me->tid == 1 && p && p->sigPending.load() && !p->handlerRunning.load() &&
           !p->exitListRunning.load() && !p->stopAll.load();
}

// Thread 1 runs the signals waiting for it, one after another.
void RunSignals(ThreadRec* me) {
    Kernel& k = KernelState();
    Proc* p = me->proc;
    for (;;) {
        PendingSignal s;
        PFNSIGHANDLER h;
        USHORT act;
        {
            std::lock_guard<Lock> g(k.m);
            if (!SignalDue(me) || p->pending.empty()) {
                if (p->pending.empty()) p->sigPending = false;
                return;
            }
            s = p->pending.front();
            p->pending.pop_front();
            p->sigPending = !p->pending.empty();
            h = s.os2 ? p->handler[s.os2] : nullptr;
            act = s.os2 ? p->action[s.os2] : SIGA_KILL;
            p->handlerRunning = true;
        }
        // The test's own thread has no process to end: endings held back
        // for it are dropped.
        if (s.os2 == 0) {
            if (!me->outside) EndProcess(me, TC_KILLPROCESS, 0, s.host);  // a hang-up held back
        } else if (act == SIGA_ACCEPT && h) {
            h(0, s.os2);
        } else if (act == SIGA_KILL && IsKillSignal(s.os2) && !me->outside) {
            EndProcess(me, TC_KILLPROCESS, 0, s.host);
        }
        std::lock_guard<Lock> g(k.m);
        p->handlerRunning = false;
    }
}

// Wakes thread 1 of p for its signals.  KernelState().m held.
static void WakeThread1Locked(Proc* p) {
    ThreadRec* t1 = FindTidLocked(p, 1);
    if (!t1) return;
    MarkAwakeLocked(t1);
    if (std::condition_variable* cv = t1->foreignCv.load()) cv->notify_all();
}

// A signal arrives for process p.
void DeliverSignal(Proc* p, USHORT os2, int hostSig) {
    Kernel& k = KernelState();
    if (!ValidSignal(os2)) return;
    // During an ending (a trap's too, whose thread may hold the lock for
    // good) signals are held and then dropped.
    if (p->stopAll.load() || p->ended.load() || gTrapSeen.load()) return;
    {
        std::lock_guard<Lock> g(k.m);
        if (p->stopAll.load() || p->ended.load()) return;  // held, then dropped
        const USHORT act = p->action[os2];
        const bool handled = act == SIGA_ACCEPT && p->handler[os2];
        if (handled || (act == SIGA_KILL && IsKillSignal(os2) && p->handlerRunning.load())) {
            for (const PendingSignal& q : p->pending)
                if (q.os2 == os2) return;
            p->pending.push_back({os2, hostSig});
            p->sigPending = true;
            WakeThread1Locked(p);
            return;
        }
        if (act != SIGA_KILL || !IsKillSignal(os2)) return;  // ignored
    }
    EndFromOutside(p, TC_KILLPROCESS, hostSig);
}

// The process ends with exit type 3 and then dies of hostSig (after a
// handler that runs now, if one does), and nobody is there to answer a
// prompt: the keyboard reads ESC from now on.
static void EndUnattended(Proc* p, int hostSig) {
    Kernel& k = KernelState();
    KeyboardGone();
    if (p->stopAll.load() || p->ended.load() || gTrapSeen.load()) return;
    {
        std::lock_guard<Lock> g(k.m);
        if (p->stopAll.load() || p->ended.load()) return;
        if (p->handlerRunning.load()) {
            p->pending.push_back({0, hostSig});
            p->sigPending = true;
            WakeThread1Locked(p);
            return;
        }
    }
    EndFromOutside(p, TC_KILLPROCESS, hostSig);
}

// The terminal went away: an unattended ending by SIGHUP.
void Hangup(Proc* p) { EndUnattended(p, SIGHUP); }

}  // namespace kern

// A read or write found the terminal gone: the signal thread takes it as a
// hang-up.  Async-signal-safe; takes no lock.
void TerminalHungUp() {
    if (TestDevicesInUse() || kern::gTrapPipe[1] < 0) return;
    ssize_t ignored = write(kern::gTrapPipe[1], &kern::kHangupByte, 1);
    (void)ignored;
}

// The terminal is open: the signal thread watches it for a hang-up.
void TerminalWatch() {
    if (TestDevicesInUse() || kern::gTrapPipe[1] < 0) return;
    ssize_t ignored = write(kern::gTrapPipe[1], &kern::kWatchByte, 1);
    (void)ignored;
}

namespace kern {

// ---- host start-up, the signal thread, traps --------------------------------

// The process cannot run safely (without its signal thread Ctrl-C and kill
// would be lost): one line on standard error, the terminal as it was found,
// exit status 255.
[[noreturn]] static void StartUpFailed(const char* what) {
    const int err = errno;
    VideoRestoreTerminal();
    std::fflush(stdout);
    std::fprintf(stderr, "%s: %s: %s\n", program_invocation_short_name, what, std::strerror(err));
    std::fflush(stderr);
    _exit(255);
}

// The host signals that the signal thread takes.
void HandledSignals(sigset_t* set) {
    sigemptyset(set);
    for (int s : {SIGINT, SIGTERM, SIGQUIT, SIGUSR1, SIGUSR2, SIGHUP, SIGWINCH, SIGTSTP, SIGCONT})
        sigaddset(set, s);
    for (int s : kUnattendedSignals) sigaddset(set, s);
    for (int s = SIGRTMIN; s <= SIGRTMAX; ++s) sigaddset(set, s);
}

// The signals that trap: each stays unblocked in every thread.
void TrapSignals(sigset_t* set) {
    sigemptyset(set);
    for (int s : kTrapSignals) sigaddset(set, s);
}

// An alternate stack for the trap handler on the calling thread.
void* InstallAltStack() {
    size_t size = 64 * 1024;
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
// that the ending needs, ends the process at once.
static void TrapHandler(int sig, siginfo_t*, void*) {
    const pid_t me = static_cast<pid_t>(syscall(SYS_gettid));
    if (gTrapSeen.exchange(true) || me == gSignalThreadHost.load() || me == gIdleEnderHost.load() ||
        gTrapPipe[1] < 0)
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
static void LeaveOutsideTrapsToOthers() {
    sigset_t s;
    sigemptyset(&s);
    for (int sig : {SIGABRT, SIGSYS, SIGTRAP, SIGXCPU, SIGXFSZ}) sigaddset(&s, sig);
    pthread_sigmask(SIG_BLOCK, &s, nullptr);
}

// The host's ending thread: waits for a request, then becomes the ending
// thread of the process.
static void EnderBody(ThreadRec* r) {
    gIdleEnderHost = HostTid();
    LeaveOutsideTrapsToOthers();
    EndRequest& e = ER();
    std::unique_lock<std::mutex> g(e.m);
    e.cv.wait(g, [&] { return e.posted; });
    const bool trap = e.trap;
    const USHORT type = e.exitType;
    const int sig = e.hostSig;
    g.unlock();
    Kernel& k = KernelState();
    Proc* p = KernelState().host;
    if (trap) {
        // From here on this thread may take over the locks that the trapped
        // thread holds, the kernel's own included.
        gEnderHost = HostTid();
        gTrapEnding = true;
        if (sig == SIGXCPU) KeyboardGone();
    }
    {
        std::lock_guard<Lock> lk(k.m);
        r->proc = p;
        r->tid = FreeTidLocked(p);
        if (r->tid) p->threads[r->tid] = r;
    }
    gIdleEnderHost = 0;
    if (trap) TrapEnd(r, sig, gTrappedHost.load());
    EndProcess(r, type, 0, sig);
}

// A trap was recorded: the ending thread takes over, unless the process is
// already ending on another thread (then the trapped thread just stays
// parked).  True when a trap ending was asked for.
static bool HandleTrap() {
    const int sig = gTrapSig.load();
    const pid_t trapped = gTrappedHost.load();
    Proc* p = KernelState().host;
    // No kernel lock here: the trapped thread may hold it for good.
    ThreadRec* ender = p->ender.load();
    if (p->stopAll.load() && !(ender && ender->host == trapped)) return false;
    EndRequest& e = ER();
    std::lock_guard<std::mutex> g(e.m);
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

// Milliseconds of the monotonic clock.
static int64_t MonoMs() {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return int64_t(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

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
    if (gWatchAll || !gTrapListBegun.load()) EmergencyDie(gTrapSig.load());
}

// One host signal, as the signal thread takes it.
static void HandleHostSignal(int sig) {
    Proc* p = KernelState().host;
    // A kill during a trap ending: the ending may be stuck behind the
    // trapped thread, and nothing of it is worth waiting for.
    if (sig == SIGTERM && gTrapSeen.load()) EmergencyDie(gTrapSig.load());
    switch (sig) {
        case SIGINT: DeliverSignal(p, SIG_CTRLC, sig); break;
        case SIGTERM: DeliverSignal(p, SIG_KILLPROCESS, sig); break;
        case SIGQUIT: DeliverSignal(p, SIG_CTRLBREAK, sig); break;
        case SIGUSR1: DeliverSignal(p, SIG_PFLG_A, sig); break;
        case SIGUSR2: DeliverSignal(p, SIG_PFLG_B, sig); break;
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
        default:
            if (sig == SIGRTMIN)
                DeliverSignal(p, SIG_PFLG_C, sig);
            else
                EndUnattended(p, sig);
            break;
    }
}

// The signal thread: the handled signals through a signalfd, traps through
// a pipe.
static void SignalBody(ThreadRec* /*r*/) {
    gSignalThreadHost = HostTid();
    LeaveOutsideTrapsToOthers();
    const int sfd = gSignalFd;
    int tfd = -1;
    for (;;) {
        // The terminal is watched for its hang-up too (a process without a
        // controlling terminal gets no SIGHUP when it goes away).
        struct pollfd fds[3] = {{sfd, POLLIN, 0}, {gTrapPipe[0], POLLIN, 0}, {tfd, 0, 0}};
        int timeout = VideoAway() ? 200 : -1;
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

// The first service call on the host: thread 1, the blocked signals (before
// any other thread exists), the trap handler, the signal and ending threads.
void HostStartUp() {
    Kernel& k = KernelState();
    int expected = 0;
    if (!k.started.compare_exchange_strong(expected, 1)) {
        if (gStarterHost.load() == HostTid()) return;  // re-entered from start-up
        while (k.started.load(std::memory_order_acquire) != 2) sched_yield();
        return;
    }
    gStarterHost = HostTid();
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
    if (!LaunchThread(new ThreadRec, EnderBody, 256 * 1024)) StartUpFailed("cannot start the ending thread");
    if (!LaunchThread(new ThreadRec, SignalBody, 256 * 1024)) StartUpFailed("cannot start the signal thread");
    k.started.store(2, std::memory_order_release);
}

// The process ends through exit() (main returned): the exit list runs on
// the way out, unless an ending already ran it.
void AtExitHook() {
    Kernel& k = KernelState();
    Proc* p = k.host;
    if (!p || TestDevicesInUse()) return;
    ThreadRec* me = Self();
    {
        std::lock_guard<Lock> g(k.m);
        if (p->stopAll.load()) return;
        p->stopAll = true;
        p->ender = me;
        p->exitType = TC_EXIT;
        WakeLocked(p);
    }
    if (me->proc != p) me->proc = p;
    RunExitList(p);
    VideoRestoreTerminal();
}

}  // namespace kern
}  // namespace plat

using namespace plat;
using namespace plat::kern;

// Action 1 ends the process with the code after its exit list; action 0
// ends the calling thread (on thread 1 the process).  Inside an exit-list
// routine it ends that routine's turn and the code becomes the process's.
void DosExit(USHORT action, USHORT exitCode) {
    ServiceEnter("DosExit");  // it cannot fail; the gate may stop the caller
    ThreadRec* me = Self();
    Proc* p = ProcOf(me);
    if (TestDevicesInUse() && (!p || me->outside)) throw testdev::ExitCalled{action, exitCode};
    if (!p) {
        VideoRestoreTerminal();
        std::fflush(stdout);
        std::fflush(stderr);
        _exit(exitCode & 0xFF);
    }
    if (p->exitListRunning.load() && p->ender.load() == me) {
        {
            std::lock_guard<Lock> g(KernelState().m);
            if (!p->hostSignal) p->exitCode = exitCode;
        }
        throw RoutineDone{};
    }
    if (action == EXIT_THREAD && me->tid != 1) LeaveRoutine(me, ThreadRec::Then::Stop);
    EndProcess(me, TC_EXIT, exitCode, 0);
}

// 1 adds a routine (kept in order, once), 2 removes one, 3 ends the
// running routine's turn (only during exit processing).
USHORT DosExitList(USHORT fnCode, PFNEXITLIST routine) {
    if (USHORT rc = ServiceEnter("DosExitList")) return rc;
    ThreadRec* me = Self();
    Proc* p = ProcOf(me);
    if (!p) return ERROR_INVALID_FUNCTION;
    Kernel& k = KernelState();
    switch (fnCode) {
        case EXLST_ADD: {
            if (!routine) return ERROR_INVALID_PARAMETER;
            std::lock_guard<Lock> g(k.m);
            for (PFNEXITLIST f : p->exitList)
                if (f == routine) return NO_ERROR;
            p->exitList.push_back(routine);
            return NO_ERROR;
        }
        case EXLST_REMOVE: {
            std::lock_guard<Lock> g(k.m);
            for (size_t i = 0; i < p->exitList.size(); ++i)
                if (p->exitList[i] == routine) {
                    p->exitList.erase(p->exitList.begin() + long(i));
                    if (i < p->exitNext) --p->exitNext;
                    return NO_ERROR;
                }
            return ERROR_INVALID_FUNCTION;
        }
        case EXLST_EXIT:
            if (p->exitListRunning.load() && p->ender.load() == me) throw RoutineDone{};
            return ERROR_INVALID_FUNCTION;
        default: return ERROR_INVALID_FUNCTION;
    }
}

// Installs a handler (action 2), the default (0: Ctrl-C, Ctrl-Break and kill
// end the process) or ignore (1) for signals 1, 3, 4, 5, 6, 7; 4
// (acknowledge) leaves things as they are.  The previous routine and action
// are handed back where asked.
USHORT DosSetSigHandler(PFNSIGHANDLER routine, PFNSIGHANDLER* prevRoutine, PUSHORT prevAction, USHORT action,
                        USHORT sigNum) {
    if (USHORT rc = ServiceEnter("DosSetSigHandler")) return rc;
    if (!ValidSignal(sigNum)) return ERROR_INVALID_SIGNAL_NUMBER;
    if (action > SIGA_ACKNOWLEDGE || action == SIGA_ERROR) return ERROR_INVALID_PARAMETER;
    if (action == SIGA_ACCEPT && !routine) return ERROR_INVALID_PARAMETER;
    Proc* p = ProcOf(Self());
    if (!p) return ERROR_INVALID_FUNCTION;
    std::lock_guard<Lock> g(KernelState().m);
    if (prevRoutine) *prevRoutine = p->handler[sigNum];
    if (prevAction) *prevAction = p->action[sigNum];
    if (action == SIGA_ACKNOWLEDGE) return NO_ERROR;
    p->action[sigNum] = action;
    p->handler[sigNum] = action == SIGA_ACCEPT ? routine : nullptr;
    return NO_ERROR;
}
