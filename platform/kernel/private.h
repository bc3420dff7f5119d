// SPDX-License-Identifier: MIT
// kernel/private.h - what the kernel's files, the process family and the
// test devices share of the kernel: the thread and process records and the
// kernel's state; the waits and wake-ups, the tick grid, the idle clock and
// the information segments; and the seam, the devices the services reach
// and the hooks of a simulation.
//
// Times are nanoseconds on NowNs()'s scale (the host's CLOCK_MONOTONIC, or
// the settable clock that starts at 0 at testdev::Reset).  The idle clock
// counts the same unit, but only while processors are idle.
#ifndef TRELVO_PLATFORM_KERNEL_PRIVATE_H
#define TRELVO_PLATFORM_KERNEL_PRIVATE_H

#include "kernel/kernel.h"
#include "numbers.h"

#include <sys/types.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace plat {
namespace kern {

// ---- records and the kernel's state ------------------------------------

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
    std::atomic<std::condition_variable_any*> foreignCv{nullptr};
    std::atomic<bool> foreignBlocked{false};
    std::atomic<uint64_t> ack{0};

    // Idle-time class: where the last sleep ended on the idle clock, and
    // when (real time; moved on by any time the gate held the thread
    // since), so that a thread that comes straight back does not drift.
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

    // While the routine runs on its given stack: the switch between it and
    // the host thread's own stack (process/threads.cpp; nullptr otherwise),
    // and what the thread does there when it leaves the routine early
    // (LeaveRoutine).
    void* hostCtx = nullptr;
    enum class Then { Return, Stop, End } then = Then::Return;
    // A service called from the routine runs on the host stack: the body to
    // run there.
    void (*callFn)(void*) = nullptr;
    void* callArg = nullptr;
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
    // A process flag that came before the program said what it wants done
    // with it (its host signal, 0: none) is kept until it does.
    bool actionSet[8] = {};
    int early[8] = {};

    USHORT errorFlags = 0;
};

// Internal unwinding: a thread of an ending process leaves its routine.
struct ThreadUnwind {};
// An exit-list routine's turn ends (DosExitList(3), or DosExit inside it).
struct RoutineDone {};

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

    // Host start-up: 0, 1 running, 2 done (the test devices store 2 at once).
    std::atomic<int> started{0};

    Proc* host = nullptr;             // the host's process
    Proc* outside = nullptr;          // test devices: the test's own thread
    std::atomic<Proc*> sim{nullptr};  // test devices: the simulated process

    // Test devices: a count of the changes that a settling thread must see
    // (Settle), bumped when a thread blocks or the clock moves.
    std::atomic<uint64_t> activity{0};

    // The gate calls the devices' atGate while any of these is set: faults
    // to inject, timed events to deliver, a thread's gates to watch (all
    // test devices only).
    static constexpr unsigned kGateFaults = 1;
    static constexpr unsigned kGateEvents = 2;
    static constexpr unsigned kGateWatch = 4;
    std::atomic<unsigned> gateArmed{0};
};

// The kernel's state; never destroyed (threads may run while the process
// exits).
inline Kernel& KernelState() {
    static Kernel* k = new Kernel;
    return *k;
}

// The calling thread's record, nullptr until it has one.  Records are never
// freed (a late wake-up may still reach one), so nothing is done at thread
// exit.
extern thread_local ThreadRec* tSelfRecord;

// The calling thread's record, made on its first call (AdoptSelf).
ThreadRec* AdoptSelf();
inline ThreadRec* Self() {
    if (ThreadRec* r = tSelfRecord) return r;
    return AdoptSelf();
}

void SetSelf(ThreadRec* r);
Proc* HostProcess();
Proc* ProcOf(ThreadRec* me);

// The first thread of any process there is (the host's, and on the test
// devices the simulated one and the test's own thread's) for which
// match(record) is true; nullptr if none.  KernelState().m held.
template <class Match>
ThreadRec* FindThreadLocked(Match match) {
    Kernel& k = KernelState();
    for (Proc* p : {k.host, k.sim.load(), k.outside})
        if (p)
            for (auto& t : p->threads)
                if (match(t.second)) return t.second;
    return nullptr;
}

// ---- waits, ticks, the idle clock, the information segments -----------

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

// What a wait waits for (KernelState().m held while it is asked).
struct WaitFor {
    bool (*ready)(void* ctx) = nullptr;  // nullptr: only the deadline
    void* ctx = nullptr;
    int64_t deadline = -1;  // real: NowNs scale; -1 none
    bool idle = false;      // the deadline is on the idle clock
    double idleStart = 0;   // idle clock at the start
    double idleNeed = 0;    // idle nanoseconds to pass
    void* sem = nullptr;    // woken by DosSemClear of this word
    USHORT failed = 0;      // the idle clock could not be read: the service's code
};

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
// false when the deadline passed or the idle clock could not be read
// (w.failed then holds the code).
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
// Sets up a wait of ms on the clock proper, or on the idle clock for an
// idle-time thread (lk, on KernelState().m, is let go while the host's idle clock is
// read).  Returns 0, or the code of an idle clock that cannot be read.
USHORT SetUpTimeout(std::unique_lock<Lock>& lk, WaitFor& w, ThreadRec* me, LONG ms);
void NoteIdleWake(ThreadRec* me, const WaitFor& w);

// Information segments.
void RefreshInfoSeg();
void InitInfoSeg();
void InfoSegClockSet();
SEL InfoSegSelector(bool global);
int64_t WallMsNow();

// Trap endings: the trapped host thread (whose locks are taken over), and
// the thread that runs a trap ending (which the signal thread's watch
// follows).
extern std::atomic<bool> gTrapEnding;
extern std::atomic<pid_t> gTrappedHost;
extern std::atomic<pid_t> gEnderHost;
// The trap ending's thread has come to wait (its notice is up, or its time
// runs): set by NoteWaitOfTrapEnder, read by the signal thread's watch.
extern std::atomic<bool> gTrapEnderWaited;
void NoteWaitOfTrapEnder();

// ---- inside the kernel --------------------------------------------------

// Sleeps while the word still holds seen, until a wake-up or the absolute
// deadline on CLOCK_MONOTONIC (ns; -1 none).  False when the deadline came.
bool FutexWait(std::atomic<uint32_t>* word, uint32_t seen, int64_t untilNs);
// Wakes a thread's own wait: one more wake-up on its word.
void WakeThread(ThreadRec* r);
// Takes r out of a list of waiters (its order is not kept).  KernelState().m
// held.
void RemoveWaiter(std::vector<ThreadRec*>& list, ThreadRec* r);
// Leaves the list of own waits.  KernelState().m held.
void Unlist(ThreadRec* me);
// Blocks in an own wait until woken or until the deadline (-1 none).
// KernelState().m held.
void Block(std::unique_lock<Lock>& lk, ThreadRec* me, int64_t deadline, bool idle, void* sem);
// The gate is closed for me while another thread owns the critical section.
bool GateClosed(Proc* p, ThreadRec* me);
// me ends the process p: the others stop at their next service, for good.
bool EndsAlone(Proc* p, ThreadRec* me);
// The slow way through the gate: stop, wait for the critical section, or
// run thread 1's signal handlers.
void SlowGate(ThreadRec* me);
// An idle-time thread back late (late: how much) spreads to every processor.
void NoteIdleTimeliness(ThreadRec* me, int64_t now, int64_t late);
// The host's idle clock (/proc/stat) into *clock: a reading younger than
// maxAgeNs is carried forward at its share.  Returns 0, or
// ERROR_GEN_FAILURE (ERROR_TOO_MANY_OPEN_FILES) when /proc/stat cannot be
// opened, read or understood.
USHORT HostIdleClock(int64_t now, int64_t maxAgeNs, double* clock);
// Idle + iowait and the total of the counters of /proc/stat's aggregate
// line ("cpu " and at least four numbers) in text; false for anything else.
bool ParseStat(const char* text, unsigned long long* idle, unsigned long long* total);

// ---- what the kernel has the process and memory families do ------------

// Through their table (kKernelCalls, kernel.h): the host's start-up; the
// calling thread must stop (its process ends on another thread), and stops
// for good; a signal waits for thread 1, which runs the waiting ones; an
// idle-time thread on every processor (wide) or back; a segment registered
// (its selector, 0 when the table is full).
inline void HostStartUp() { kKernelCalls.hostStartUp(); }
inline bool MustStop(ThreadRec* me) { return kKernelCalls.mustStop(me); }
[[noreturn]] inline void StopThisThread(ThreadRec* me) {
    kKernelCalls.stopThisThread(me);
    std::abort();  // it does not come back
}
inline bool SignalDue(ThreadRec* me) { return kKernelCalls.signalDue(me); }
inline void RunSignals(ThreadRec* me) { kKernelCalls.runSignals(me); }
inline void SpreadIdleThread(ThreadRec* r, bool wide) { kKernelCalls.spreadIdleThread(r, wide); }
inline SEL AddSegment(PBYTE base, size_t size) { return kKernelCalls.addSegment(base, size); }

// ---- the seam: the devices in use and the hooks of a simulation --------

struct KernelDevices {
    // Clocks: NowNs (the host's monotonic clock, or the settable clock);
    // what puts the tick grid on the multiples of kTickNs (host: half a
    // tick off the wall clock's whole seconds); the information segment's
    // wall clock in ms since 1970.
    int64_t (*now)();
    int64_t (*gridOffset)();
    int64_t (*wallMs)();

    // The idle clock now into *clockOut, for an idle-time wait; *nowOut the
    // NowNs() it was read at.  Returns 0, or the code of a clock that cannot
    // be read.  Host: lk is let go around the read of /proc/stat, and a
    // reading younger than maxAgeNs is carried forward; test: read at once,
    // lk kept.
    USHORT (*idleNow)(std::unique_lock<Lock>& lk, int64_t maxAgeNs, int64_t* nowOut, double* clockOut);
    // An idle-time thread came back late from a check or a round (host: it
    // spreads to every processor; test: nothing).
    void (*noteLateness)(ThreadRec* me, int64_t now, int64_t late);

    // Own waits: the real-time deadline of a thread's futex sleep for a wait
    // that ends at deadline (-1 none); test: a backstop, the settable clock
    // wakes the thread.
    int64_t (*futexUntil)(int64_t deadline);
    // Another family's wait sleeps on its condition variable for a slice
    // (host: until deadline, 200 ms at most; test: 2 ms of real time).
    void (*waitSlice)(std::unique_lock<Lock>& lock, std::condition_variable_any& cv, int64_t now,
                      int64_t deadline);
    // A thread that the kernel did not start calls its first service: true
    // when it is made an OS/2 thread (host: the main thread is TID 1; test:
    // the test's own thread is TID 1 of the outside process).
    bool (*adoptThread)(ThreadRec* r);

    // DosSleep(0) gives the processor away; DosBeep's tone.
    void (*yield)();
    void (*beep)(USHORT frequency, USHORT duration);
};

// What only a simulation asks of the kernel: the host has none of it (the
// hooks are absent there), and the kernel's files call them only when present.
struct KernelSim {
    // The test's own thread waits by moving the settable clock (records
    // marked outside exist only on the test devices).
    bool (*outsideWait)(std::unique_lock<Lock>& lk, ThreadRec* me, WaitFor& w);
    bool (*outsideWaitUntil)(std::unique_lock<Lock>& lock, int64_t deadlineNs, bool (*pred)(void*),
                             void* ctx);

    // The count of running threads that testdev::Settle waits on: a thread
    // blocks in an own wait, or wakes from one; in another family's wait
    // (seen: the activity count it looked at; first: the first block of this
    // wait) it is counted blocked when this returns true, and woke again.
    void (*blocking)(ThreadRec* me);
    void (*woke)(ThreadRec* r);
    bool (*foreignBlocking)(ThreadRec* me, uint64_t seen, bool first);
    void (*foreignWoke)(ThreadRec* me);

    // The gate, only while KernelState().gateArmed: timed events and
    // injected failures.  A return code other than 0 is the service's answer.
    USHORT (*atGate)(ThreadRec* me, const char* service);
};

extern const KernelDevices kHostKernelDevices;

// The tables in use: the host's devices and no hooks, until
// InstallKernelDevices puts others in place (once, before any service runs
// on them).
extern std::atomic<const KernelDevices*> gKernelDevices;
extern std::atomic<const KernelSim*> gKernelSim;
inline const KernelDevices& KernelDevicesInUse() { return *gKernelDevices.load(std::memory_order_relaxed); }
inline const KernelSim* KernelSimInUse() { return gKernelSim.load(std::memory_order_relaxed); }
void InstallKernelDevices(const KernelDevices* devices, const KernelSim* sim);

}  // namespace kern
}  // namespace plat

#endif  // TRELVO_PLATFORM_KERNEL_PRIVATE_H
