// waits.h - the kernel's waits and wake-ups, the tick grid, the idle clock
// and the information segments.
//
// Owned by platform/kernel/; included by the kernel, by endings.cpp and
// threads.cpp, and by the test devices.  Times are nanoseconds on NowNs()'s
// scale (the host's CLOCK_MONOTONIC, or the settable clock that starts at 0
// at testdev::Reset).  The idle clock counts the same unit, but only while
// processors are idle.
#ifndef TRELVO_PLATFORM_KERNEL_WAITS_H
#define TRELVO_PLATFORM_KERNEL_WAITS_H

#include "kernel/records.h"

#include <atomic>
#include <cstdint>
#include <mutex>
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

// Trap endings: the lock takeover of Lock.
extern std::atomic<bool> gTrapEnding;
extern std::atomic<pid_t> gTrappedHost;
extern std::atomic<pid_t> gEnderHost;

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
// The slow way through the gate: stop, wait for the critical section, or
// run thread 1's signal handlers.
void SlowGate(ThreadRec* me);
// An idle-time thread back late (late: how much) spreads to every processor.
void NoteIdleTimeliness(ThreadRec* me, int64_t now, int64_t late);
// The host's wall clock in nanoseconds (CLOCK_REALTIME).
int64_t HostRealNs();
// The host's idle clock (/proc/stat) into *clock: a reading younger than
// maxAgeNs is carried forward at its share.  Returns 0, or
// ERROR_GEN_FAILURE (ERROR_TOO_MANY_OPEN_FILES) when /proc/stat cannot be
// opened, read or understood.
USHORT HostIdleClock(int64_t now, int64_t maxAgeNs, double* clock);
// Idle + iowait and the total of the counters of /proc/stat's aggregate
// line ("cpu " and at least four numbers) in text; false for anything else.
bool ParseStat(const char* text, unsigned long long* idle, unsigned long long* total);

}  // namespace kern
}  // namespace plat

#endif  // TRELVO_PLATFORM_KERNEL_WAITS_H
