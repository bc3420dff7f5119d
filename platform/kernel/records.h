// records.h - thread and process records and the kernel's state.
//
// Owned by platform/kernel/ (records.cpp); included by the kernel, by
// endings.cpp and threads.cpp, and by the test devices (platform/testdev/).
#ifndef TRELVO_PLATFORM_KERNEL_RECORDS_H
#define TRELVO_PLATFORM_KERNEL_RECORDS_H

#include "kernel/kernel.h"
#include "numbers.h"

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
    // to inject, timed events to deliver (both test devices only).
    static constexpr unsigned kGateFaults = 1;
    static constexpr unsigned kGateEvents = 2;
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

}  // namespace kern
}  // namespace plat

#endif  // TRELVO_PLATFORM_KERNEL_RECORDS_H
