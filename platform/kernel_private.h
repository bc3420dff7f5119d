// kernel_private.h - the kernel's own state, shared by its files only.
//
// kernel.cpp owns the clock, the service gate, the waits, semaphores, the
// critical section and the small services; errclass.cpp DosErrClass;
// testdev_kernel.cpp the kernel half of the test devices; memory/segments.cpp
// the segments.  The process family (platform/process/, its interface in
// process/process.h) reads the kernel's records too.  Nothing outside these
// files includes it.
//
// Times are nanoseconds on NowNs()'s scale (the host's CLOCK_MONOTONIC, or
// the settable clock that starts at 0 at testdev::Reset).  The idle clock
// counts the same unit, but only while processors are idle.
#ifndef TRELVO_PLATFORM_KERNEL_PRIVATE_H
#define TRELVO_PLATFORM_KERNEL_PRIVATE_H

#include "internal.h"
#include "numbers.h"
#include "process/process.h"

#include <signal.h>
#include <sys/types.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace plat {
namespace kern {

constexpr int64_t kTickNs = 31250000;  // 32 ticks a second
constexpr int64_t kHalfTickNs = kTickNs / 2;
// The quarter: eight ticks, the longest time between two looks of an
// idle-time wait at the idle clock.
constexpr int64_t kQuarterTicks = 8;
constexpr int64_t kQuarterNs = kQuarterTicks * kTickNs;
// How old a reading of the host's idle share may be and still be carried
// forward: half a quarter.  The rounds that complete one after another at
// a check use the reading of that check; the next check, a quarter later,
// reads /proc/stat afresh (the dearest file of /proc to read, at some tens
// of microseconds): four readings a second.
constexpr int64_t kIdleReadNs = kQuarterNs / 2;
// An idle-time thread whose sleep starts within this time of the end of
// its last goes on from that end on the idle clock: two quarters, so that
// a thread that had to wait for a processor (SCHED_IDLE yields to any other
// work there) loses none of the rounds a check made due.
constexpr int64_t kIdleBackNs = 2 * kQuarterNs;
// An idle-time thread that comes back from a check or a round more than a
// tick late was kept waiting for its processor: it spreads to every
// processor for 10 s, twice as long each time it is kept waiting again
// soon after, up to 5 minutes.
constexpr int64_t kIdleLateNs = kTickNs;
constexpr int64_t kSpreadFirstNs = int64_t(10) * 1000 * kMsNs;
constexpr int64_t kSpreadMostNs = int64_t(300) * 1000 * kMsNs;
// An idle-clock sleep ends at the check that brings it within a quarter of
// a tick of its end, and the next sleep of the thread makes up the rest: a
// fresh reading of /proc/stat, counted in hundredths of a second, often
// lands a little behind the share carried forward, and a whole quarter
// more for so little would lose a round.
constexpr double kIdleSlackNs = double(kTickNs) / 4;
constexpr TID kMaxTid = 255;

struct Proc;

// One host thread as the kernel knows it.  OS/2 threads have a TID; the
// test's own thread and the platform's threads (TID 0) get one lazily too,
// so that every caller of a wait has a condition variable of its own.
struct ThreadRec {
    TID tid = 0;
    pid_t host = 0;
    Proc* proc = nullptr;  // the process whose OS/2 thread this is
    bool outside = false;  // test devices: the test's own thread

    // Priority as set by DosSetPrty, and what the host was asked for.
    USHORT prtyClass = PRTYC_REGULAR;
    USHORT prtyLevel = 0;
    USHORT hostClass = PRTYC_REGULAR;
    USHORT hostLevel = 0;

    // An own wait (sleep, semaphore, gate), all under KernelState().m.  blocked is
    // cleared by whoever wakes the thread for a reason (then the thread
    // counts as running again at once); deadline is when the clock should
    // wake it (-1 none; an idle-clock wait: its next check), idleWait that
    // a change of the settable idle share should too.
    bool blocked = false;
    bool waiting = false;  // in the waiter list
    int64_t deadline = -1;
    bool idleWait = false;
    void* waitSem = nullptr;

    // Woken by an idle-time thread's clear of handSem and not yet blocked
    // again: idle-time threads that wait for the handover (DosSemClear)
    // wait on this record as their word, and Block wakes them.  KernelState().m held.
    bool handPending = false;
    void* handSem = nullptr;
    bool handWait = false;  // this thread waits for such a handover

    // The thread sleeps on a wake-up count of its own (a futex word), not
    // on KernelState().m: a wake-up adds one and wakes the word, and may do so after
    // the waker has let KernelState().m go, so the woken thread does not run straight
    // into the lock its waker still holds.
    std::atomic<uint32_t> wakeWord{0};

    // A wait in WaitUntil on another family's condition variable.
    std::atomic<std::condition_variable*> foreignCv{nullptr};
    std::atomic<bool> foreignBlocked{false};
    std::atomic<uint64_t> ack{0};

    // Idle-time class: where the last sleep ended on the idle clock, and
    // when (real time), so that a thread that comes straight back does not
    // drift.
    double idleLastDeadline = 0;
    int64_t idleLastWakeNs = INT64_MIN;
    // Host: kept waiting for its processor, the thread runs on every
    // processor until spreadUntil (real time), for spreadFor more each time.
    int64_t spreadUntil = -1;
    int64_t spreadFor = 0;
    int64_t spreadEnded = -1;  // when it last went back

    // Platform locks held now (a trapped thread holding one gets the
    // emergency restore of the terminal).
    std::atomic<int> locksHeld{0};

    // Where the thread runs (DosCreateThread).
    PFNTHREAD routine = nullptr;
    PBYTE stackBase = nullptr;
    PBYTE stackTop = nullptr;
    bool ended = false;

    // While the routine runs on its given stack: the context on the host
    // thread's own stack to go back to (nullptr otherwise), and what the
    // thread does there when it leaves the routine early (LeaveRoutine).
    void* hostCtx = nullptr;
    enum class Then { Return, Stop, End } then = Then::Return;
    int endCode = 0;  // Then::End: the ending's code

    // What a helper that ends the process was asked for (test devices), or
    // the ending a thread takes off its given stack (Then::End).
    USHORT endType = TC_KILLPROCESS;
    int endSig = 0;
    void* startArg = nullptr;  // test devices: thread 1's routine
};

struct PendingSignal {
    USHORT os2;  // 1, 3, 4, 5, 6, 7
    int host;    // the host signal it came as (0 on the test devices)
};

// One process: on the host the only one; on the test devices the simulated
// process of Start(), or the "outside" process of the test's own thread.
struct Proc {
    bool simulated = false;  // started by testdev::Start
    std::map<TID, ThreadRec*> threads;

    // Test devices: OS/2 threads not blocked in a platform wait, host
    // threads not finished.
    std::atomic<int> running{0};
    std::atomic<int> alive{0};

    // Critical section.
    std::atomic<ThreadRec*> critOwner{nullptr};
    unsigned critCount = 0;

    // Ending.  stopAll: every thread but the ender stops at its next
    // service or wait; ender == nullptr with stopAll is a kill (Kill()).
    std::atomic<bool> stopAll{false};
    std::atomic<ThreadRec*> ender{nullptr};
    std::atomic<bool> exitListRunning{false};
    std::atomic<bool> ended{false};
    int exitCode = -1;
    USHORT exitType = TC_EXIT;
    int hostSignal = 0;  // die of it at the end (kills, traps)
    std::vector<PFNEXITLIST> exitList;
    size_t exitNext = 0;

    // Signals.
    PFNSIGHANDLER handler[8] = {};
    USHORT action[8] = {};
    std::deque<PendingSignal> pending;
    std::atomic<bool> sigPending{false};
    std::atomic<bool> handlerRunning{false};

    USHORT errorFlags = 0;
};

// Internal unwinding: a thread of an ending process leaves its routine.
struct ThreadUnwind {};
// An exit-list routine's turn ends (DosExitList(3), or DosExit inside it).
struct RoutineDone {};

// What a wait waits for (KernelState().m held while it is asked).
struct WaitFor {
    bool (*ready)(void* ctx) = nullptr;  // nullptr: only the deadline
    void* ctx = nullptr;
    int64_t deadline = -1;  // real: NowNs scale; -1 none
    bool idle = false;      // the deadline is on the idle clock
    double idleStart = 0;   // idle clock at the start
    double idleNeed = 0;    // idle nanoseconds to pass
    void* sem = nullptr;    // woken by DosSemClear of this word
};

struct Kernel {
    // One lock for the kernel's state; a Lock, so that a trap ending can
    // take it over from the trapped thread.
    Lock m;
    std::vector<ThreadRec*> waiters;       // own waits, KernelState().m held
    std::vector<ThreadRec*> foreign;       // WaitUntil waits, KernelState().m held
    std::condition_variable_any settleCv;  // a thread blocked or ended
    std::vector<ThreadRec*> dead;          // records of ended threads, kept
    std::vector<ThreadRec*> others;        // records of threads the kernel did not start, kept
    std::vector<Proc*> deadProcs;          // processes of earlier tests, kept

    std::atomic<bool> testMode{false};
    std::atomic<int> started{0};  // host start-up: 0, 1 running, 2 done

    Proc* host = nullptr;             // the host's process
    Proc* outside = nullptr;          // test devices: the test's own thread
    std::atomic<Proc*> sim{nullptr};  // test devices: the simulated process

    // Settable clock and the test's time base.
    std::atomic<int64_t> virtNs{0};
    std::atomic<int64_t> wallBaseMs{0};  // wall clock (ms since 1970) at virtual 0
    std::atomic<uint64_t> activity{0};

    // Idle clock on the test devices: idle ns at virtual idleBaseNs.
    double idleShare = 1.0;
    double idleBase = 0;
    int64_t idleBaseNs = 0;

    // Fault injection.
    struct Fault {
        std::string service;
        USHORT rc;
        unsigned skip;
        unsigned times;  // 0: for ever
    };
    std::atomic<bool> faultsArmed{false};
    std::mutex faultM;
    std::vector<Fault> faults;

    std::mutex beepM;
    std::vector<std::pair<USHORT, USHORT>> beeps;

    // Timed events of the test devices (signals, hang-ups).
    struct Event {
        int64_t atNs;
        USHORT os2Signal;  // 0: hang-up
    };
    std::vector<Event> events;  // KernelState().m held
    std::atomic<bool> eventsArmed{false};
};

Kernel& KernelState();
void SetSelf(ThreadRec* r);
void MarkTestThread();
int64_t VirtNow();
ThreadRec* Self();
Proc* HostProcess();
pid_t HostTid();
Proc* ProcOf(ThreadRec* me);

// Wake-ups decided under KernelState().m and handed to their threads after it is let
// go (WakeLater::Deliver).  A few fit; any beyond are woken at once.  The
// records are never freed, so a late wake-up never meets a freed one.
struct WakeLater {
    static constexpr int kRoom = 4;
    ThreadRec* r[kRoom];
    int n = 0;
    void Deliver();
};

// Waits on the kernel's lock (held by lk) as a platform wait: the gate,
// endings and thread 1's signals are seen to inside.  Returns ready(), or
// false when the deadline passed.
bool Wait(std::unique_lock<Lock>& lk, ThreadRec* me, WaitFor& w);
// Wakes the own waits of the threads of p (nullptr: all), KernelState().m held.
void WakeLocked(Proc* p);
// Wakes own waits on one semaphore word, KernelState().m held; with later, the
// wake-ups go out when the caller calls later->Deliver() after letting
// KernelState().m go.
void WakeSemLocked(void* sem, WakeLater* later = nullptr);
// A thread woken for a reason counts as running at once (test devices);
// it is woken now, or through later.  KernelState().m held.
void MarkAwakeLocked(ThreadRec* r, WakeLater* later = nullptr);

// Ticks: whole ticks in ms (rounded up); the wake-up time of a sleep of
// that many ticks from now.
int64_t TicksFor(uint32_t ms);
int64_t TickDeadline(int64_t now, int64_t ticks);
// The next look at the idle clock of an idle-time wait of me, KernelState().m held.
int64_t NextCheck(ThreadRec* me, int64_t now);
// The idle clock now (host: /proc/stat, read only when asked).
double IdleClock(int64_t now, int64_t maxAgeNs = kMsNs);
// Sets up a wait of ms on the clock proper, or on the idle clock for an
// idle-time thread (lk, on KernelState().m, is let go while the host's idle clock is
// read).
void SetUpTimeout(std::unique_lock<Lock>& lk, WaitFor& w, ThreadRec* me, LONG ms);
void NoteIdleWake(ThreadRec* me, const WaitFor& w);

// Information segments.
void RefreshInfoSeg();
void InitInfoSeg();
void InfoSegClockSet();
SEL InfoSegSelector(bool global);
int64_t WallMsNow();

// Threads, endings, OS/2 signals and start-up: process/process.h.

// Trap endings: the lock takeover of Lock.
extern std::atomic<bool> gTrapEnding;
extern std::atomic<pid_t> gTrappedHost;
extern std::atomic<pid_t> gEnderHost;

// Segments (memory/segments.cpp): registers one, its selector (0 when the
// table is full); the segment that holds p (its last byte included).
SEL AddSegment(PBYTE base, size_t size);
bool FindSegment(PBYTE p, PBYTE* base, size_t* size);

// Test devices (testdev_kernel.cpp).
void FireDueEventsLocked(std::unique_lock<Lock>& lk);
void OutsideTick(std::unique_lock<Lock>& lk);

}  // namespace kern
}  // namespace plat

#endif  // TRELVO_PLATFORM_KERNEL_PRIVATE_H
