// kernel.cpp - the service gate, the clock, waits, RAM semaphores, the
// critical section, the information segments and the small kernel services.
//
// Counting: times are nanoseconds on NowNs()'s scale; services take
// milliseconds.  The kernel clock ticks 32 times a second (31.25 ms).  A
// sleep of ms lasts n = ceil(ms / 31.25) ticks and ends at the n-th tick
// after the call, so a thread that comes straight back from a wake-up sleeps
// exactly n ticks and never drifts: DosSleep(32) 62.5 ms, 250 ms 250 ms.
// Semaphore time-outs are counted the same way.
//
// On the host every wake-up of a sleep or time-out falls on a grid of ticks
// set half a tick off the whole seconds of CLOCK_REALTIME (tick k at
// k * 31.25 ms + 15.625 ms into the second).  A wake-up therefore never
// coincides with a change of the seconds counter, which keeps the CPU
// gauge's count of 16 idle cycles between two changes of the seconds exact
// on an idle machine.  On the test devices the grid is the settable clock's
// own: k * 31.25 ms from Reset.
//
// Idle-time class: a thread in class 1 sleeps on the idle clock, the
// integral of the share of the processors that was idle (host: the first
// line of /proc/stat; test devices: SetIdleShare over the settable clock).
// The clock is looked at when the sleep starts and then at checks at most a
// quarter (eight ticks) apart: a check falls on the latest timed wake-up of
// another thread of the process within the quarter (the gauges' sleeps of a
// quarter), or else a quarter on, so that the check costs the processors no
// wake-up of its own.  A sleep of D completes at the first look at which
// the idle clock has moved D since the sleep began.  A thread that comes
// straight back (within half a quarter) starts its next sleep where the
// last one ended on the idle clock, so the rounds that the idle clock made
// due by a check complete at that check, one after another, and none are
// gained or lost to the rounding; it catches up at most one quarter of
// idle time, so a thread held back (a critical section, a pop-up) does not
// rush through what it missed.  /proc/stat is read once a check (four
// times a second), without the kernel's lock; a change of load shows at
// the next check, a quarter later at most.
//
// Waits cost their thread one sleep and one wake-up: each thread sleeps on
// a futex word of its own; a wake-up is decided under the kernel's lock and
// goes out once that lock is let go (so the woken thread does not run into
// it), and only to threads that are blocked - a clear wakes the semaphore's
// waiters, leaving the critical section only the threads the gate holds.
// The kernel's state is never freed: threads may run while the process
// exits, and no static destructor runs under them.
#include "kernel_private.h"
#include "testdev.h"

#include <errno.h>
#include <fcntl.h>
#include <linux/futex.h>
#include <sched.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace plat {
namespace kern {

namespace {

constexpr int64_t kTestBackstopNs = 200 * kMsNs;
constexpr auto kForeignTestSlice = std::chrono::milliseconds(2);
constexpr int64_t kForeignHostSliceNs = 200 * kMsNs;
constexpr USHORT kErrorInvalidFrequency = 395;

// The thread that switched to the test devices (the test's own thread).
std::atomic<pid_t> gTestThread{0};

// The calling thread's record.  Records are never freed (a late wake-up
// may still reach one), so this holder has nothing to do at thread exit.
struct SelfHolder {
    ThreadRec* rec = nullptr;
};
thread_local SelfHolder tSelf;

// The host's monotonic clock in nanoseconds.
int64_t MonoNs() {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return int64_t(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

// The host's wall clock in nanoseconds.
int64_t RealNs() {
    struct timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    return int64_t(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

}  // namespace

// The kernel's state; never destroyed (threads may run while the process
// exits).
Kernel& KernelState() {
    static Kernel* k = new Kernel;
    return *k;
}

// The settable clock.
int64_t VirtNow() { return KernelState().virtNs.load(std::memory_order_acquire); }

// The host's identifier of the calling thread.
pid_t HostTid() {
    thread_local pid_t tid = static_cast<pid_t>(syscall(SYS_gettid));
    return tid;
}

// The host's process, made on first use.
Proc* HostProcess() {
    static Proc* p = [] {
        Proc* q = new Proc;
        KernelState().host = q;
        return q;
    }();
    return p;
}

// The calling thread's record; a thread the kernel did not start gets one
// here: the host's main thread is TID 1, the test's own thread is TID 1 of
// the outside process, any other thread is a platform thread (TID 0).
ThreadRec* Self() {
    if (tSelf.rec) return tSelf.rec;
    ThreadRec* r = new ThreadRec;
    r->host = HostTid();
    Kernel& k = KernelState();
    if (k.testMode.load() && r->host == gTestThread.load()) {
        std::lock_guard<Lock> g(k.m);
        r->tid = 1;
        r->outside = true;
        r->proc = k.outside;
        tSelf.rec = r;
        if (k.outside) k.outside->threads[1] = r;
        return r;
    }
    if (!k.testMode.load() && r->host == getpid()) {
        Proc* p = HostProcess();
        r->tid = 1;
        r->proc = p;
        tSelf.rec = r;
        std::lock_guard<Lock> g(k.m);
        p->threads[1] = r;
        return r;
    }
    tSelf.rec = r;
    std::lock_guard<Lock> g(k.m);
    k.others.push_back(r);
    return r;
}

// Sets the record of a thread that the kernel starts.
void SetSelf(ThreadRec* r) { tSelf.rec = r; }

// The process of an OS/2 thread (nullptr for platform threads).
Proc* ProcOf(ThreadRec* me) { return me ? me->proc : nullptr; }

// The test's own thread: switches to the test devices (testdev::Use).
void MarkTestThread() {
    gTestThread = HostTid();
    KernelState().testMode = true;
}

// ---- waits ----------------------------------------------------------------

static_assert(sizeof(std::atomic<uint32_t>) == sizeof(uint32_t) && std::atomic<uint32_t>::is_always_lock_free,
              "a wake-up word is a plain 32-bit futex word");

// Sleeps while the word still holds seen, until a wake-up or the absolute
// deadline on CLOCK_MONOTONIC (ns; -1 none).  False when the deadline came.
static bool FutexWait(std::atomic<uint32_t>* word, uint32_t seen, int64_t untilNs) {
    struct timespec ts, *pts = nullptr;
    if (untilNs >= 0) {
        ts.tv_sec = static_cast<time_t>(untilNs / 1000000000);
        ts.tv_nsec = static_cast<long>(untilNs % 1000000000);
        pts = &ts;
    }
    const long rc = syscall(SYS_futex, reinterpret_cast<uint32_t*>(word), FUTEX_WAIT_BITSET_PRIVATE, seen,
                            pts, nullptr, FUTEX_BITSET_MATCH_ANY);
    return !(rc == -1 && errno == ETIMEDOUT);
}

// Wakes a thread's own wait: one more wake-up on its word.
static void Signal(ThreadRec* r) {
    r->wakeWord.fetch_add(1, std::memory_order_release);
    syscall(SYS_futex, reinterpret_cast<uint32_t*>(&r->wakeWord), FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0);
}

// The wake-ups put off until KernelState().m was let go.
void WakeLater::Deliver() {
    for (int i = 0; i < n; ++i) Signal(r[i]);
    n = 0;
}

// A thread woken for a reason (a clear, the clock, the gate, an ending)
// counts as running at once, so that Settle waits for it.  Only a thread
// that is blocked is woken.  KernelState().m held.
void MarkAwakeLocked(ThreadRec* r, WakeLater* later) {
    if (!r->blocked) return;
    r->blocked = false;
    Proc* p = r->proc;
    if (TestDevicesInUse() && p && p->simulated && r->tid != 0) p->running.fetch_add(1);
    if (later && later->n < WakeLater::kRoom)
        later->r[later->n++] = r;
    else
        Signal(r);
}

// Wakes the threads in own waits of p (nullptr: all) and the WaitUntil
// waits too.  KernelState().m held.
void WakeLocked(Proc* p) {
    Kernel& k = KernelState();
    for (ThreadRec* r : k.waiters)
        if (!p || r->proc == p) MarkAwakeLocked(r);
    for (ThreadRec* r : k.foreign)
        if (!p || r->proc == p)
            if (std::condition_variable* cv = r->foreignCv.load()) cv->notify_all();
}

// Wakes the own waits on one word (a semaphore, or the critical section
// for the gate).  KernelState().m held.
void WakeSemLocked(void* sem, WakeLater* later) {
    for (ThreadRec* r : KernelState().waiters)
        if (r->waitSem == sem) MarkAwakeLocked(r, later);
}

// The gate is closed for me while another thread owns the critical section
// (the ending thread always passes).
static bool GateClosed(Proc* p, ThreadRec* me) {
    ThreadRec* owner = p->critOwner.load();
    if (!owner || owner == me) return false;
    if (p->stopAll.load() && p->ender.load() == me) return false;
    return true;
}

// Blocks in an own wait until woken or until the deadline (-1 none).  On
// the test devices the deadline is on the settable clock, which wakes the
// thread itself; the real-time wait is only a backstop.  KernelState().m held.
static void Block(std::unique_lock<Lock>& lk, ThreadRec* me, int64_t deadline, bool idle, void* sem) {
    Kernel& k = KernelState();
    Proc* p = me->proc;
    const bool counted = TestDevicesInUse() && p && p->simulated && me->tid != 0;
    me->blocked = true;
    me->deadline = deadline;
    me->idleWait = idle;
    me->waitSem = sem;
    if (!me->waiting) {
        k.waiters.push_back(me);
        me->waiting = true;
    }
    if (counted) {
        p->running.fetch_sub(1);
        k.activity.fetch_add(1);
        k.settleCv.notify_all();
    }
    if (me->handPending && !(p && sem == &p->critOwner)) {
        // The idle-time threads that wait for this one to block go on (not
        // yet while the gate holds it: it has not taken the clear).
        me->handPending = false;
        WakeSemLocked(me);
    }
    // A wake-up counts from here on: it is decided under KernelState().m, after this.
    const uint32_t seen = me->wakeWord.load(std::memory_order_acquire);
    lk.unlock();
    const int64_t until = TestDevicesInUse() ? MonoNs() + kTestBackstopNs : deadline;
    while (me->wakeWord.load(std::memory_order_acquire) == seen)
        if (!FutexWait(&me->wakeWord, seen, until)) break;
    lk.lock();
    if (me->blocked) {  // woke by itself: time-out or spurious
        me->blocked = false;
        if (counted) p->running.fetch_add(1);
    }
    me->waitSem = nullptr;
    me->deadline = -1;
    me->idleWait = false;
}

// Leaves the waiter list.  KernelState().m held.
static void Unlist(ThreadRec* me) {
    if (!me->waiting) return;
    auto& w = KernelState().waiters;
    for (size_t i = 0; i < w.size(); ++i)
        if (w[i] == me) {
            w[i] = w.back();
            w.pop_back();
            break;
        }
    me->waiting = false;
}

// An idle-time thread back late (late: how much): kept waiting for its
// processor, it spreads to all; on time after its spread, it goes back.
// Kept waiting again within as long after, it spreads twice as long.
static void NoteIdleTimeliness(ThreadRec* me, int64_t now, int64_t late) {
    if (TestDevicesInUse()) return;
    if (late > kIdleLateNs) {
        if (me->spreadUntil < 0) {
            const bool again = me->spreadEnded >= 0 && now - me->spreadEnded < me->spreadFor;
            me->spreadFor = again ? std::min(2 * me->spreadFor, kSpreadMostNs) : kSpreadFirstNs;
            SpreadIdleThread(me, true);
        }
        me->spreadUntil = now + me->spreadFor;
    } else if (me->spreadUntil >= 0 && now >= me->spreadUntil) {
        SpreadIdleThread(me, false);
        me->spreadUntil = -1;
        me->spreadEnded = now;
    }
}

// The test's own thread waits by moving the clock itself.
static bool OutsideWait(std::unique_lock<Lock>& lk, ThreadRec* me, WaitFor& w) {
    const int64_t start = VirtNow();
    for (;;) {
        if (SignalDue(me)) {
            lk.unlock();
            RunSignals(me);
            lk.lock();
            continue;
        }
        if (w.ready && w.ready(w.ctx)) return true;
        const int64_t now = VirtNow();
        if (w.idle) {
            if (IdleClock(now) - w.idleStart >= w.idleNeed - kIdleSlackNs) return false;
        } else if (w.deadline >= 0 && now >= w.deadline) {
            return false;
        }
        Proc* sim = KernelState().sim.load();
        const bool others = sim && !sim->ended.load();
        if (!others && w.deadline < 0 && !(w.idle && KernelState().idleShare > 0)) {
            std::fprintf(stderr,
                         "testdev: the test's own thread would wait for ever (nothing runs that "
                         "could wake it)\n");
            std::abort();
        }
        if (now - start > kDayNs) {
            std::fprintf(stderr, "testdev: the test's own thread waited a day of clock time\n");
            std::abort();
        }
        OutsideTick(lk);
    }
}

// The one wait of the kernel's services.  KernelState().m held on entry and exit.
bool Wait(std::unique_lock<Lock>& lk, ThreadRec* me, WaitFor& w) {
    Proc* p = ProcOf(me);
    if (TestDevicesInUse() && me->outside) return OutsideWait(lk, me, w);
    bool result = false;
    for (;;) {
        // The host's idle clock is read without KernelState().m: a read of /proc/stat
        // takes some microseconds, and the others' waits need the lock.  A
        // reading younger than kIdleReadNs (the same check) is carried
        // forward at its share; the next check reads afresh.
        double idleNow = 0;
        if (w.idle && !TestDevicesInUse()) {
            lk.unlock();
            idleNow = IdleClock(NowNs(), kIdleReadNs);
            lk.lock();
        }
        if (p && MustStop(me)) {
            Unlist(me);
            lk.unlock();
            StopThisThread(me);
        }
        if (p && GateClosed(p, me)) {
            Block(lk, me, -1, false, &p->critOwner);
            continue;
        }
        if (p && SignalDue(me)) {
            Unlist(me);
            lk.unlock();
            RunSignals(me);
            lk.lock();
            continue;
        }
        if (w.ready && w.ready(w.ctx)) {
            result = true;
            break;
        }
        const int64_t now = NowNs();
        int64_t next = w.deadline;
        if (w.idle) {
            if (TestDevicesInUse()) idleNow = IdleClock(now);
            const double moved = idleNow - w.idleStart;
            if (moved >= w.idleNeed - kIdleSlackNs) break;
            next = NextCheck(me, now);
        } else if (w.deadline >= 0 && now >= w.deadline) {
            break;
        }
        Block(lk, me, next, w.idle, w.sem);
        if (w.idle && next >= 0) {
            const int64_t after = NowNs();
            if (after >= next) NoteIdleTimeliness(me, after, after - next);
        }
    }
    Unlist(me);
    return result;
}

// ---- the clock ------------------------------------------------------------

// Whole ticks for ms, rounded up.
int64_t TicksFor(uint32_t ms) { return (int64_t(ms) * kMsNs + kTickNs - 1) / kTickNs; }

namespace {

// x mod m, from 0 to m - 1.
int64_t Mod(int64_t x, int64_t m) {
    const int64_t r = x % m;
    return r < 0 ? r + m : r;
}

// What to add to a time on NowNs()'s scale for the grid's ticks to fall on
// the multiples of kTickNs: on the host half a tick off the wall clock's
// whole seconds.
int64_t GridOffset() {
    if (TestDevicesInUse()) return 0;
    return RealNs() - MonoNs() - kHalfTickNs;
}

}  // namespace

// The n-th tick after now.
int64_t TickDeadline(int64_t now, int64_t ticks) {
    const int64_t off = GridOffset();
    int64_t g = now + ticks * kTickNs + off;
    g -= Mod(g, kTickNs);
    return g - off;
}

// The next look at the idle clock for an idle-time wait of me: a quarter
// after now, or the latest timed wake-up of another thread of the process
// that comes before, so that the check and that wake-up are one wake-up of
// the processor.  KernelState().m held.
int64_t NextCheck(ThreadRec* me, int64_t now) {
    const int64_t limit = TickDeadline(now, kQuarterTicks);
    int64_t best = -1;
    for (ThreadRec* r : KernelState().waiters)
        if (r != me && r->proc == me->proc && r->blocked && !r->idleWait && !r->handWait &&
            r->deadline > now && r->deadline <= limit && r->deadline > best)
            best = r->deadline;
    return best >= 0 ? best : limit;
}

namespace {

// The host's idle clock, from the aggregate line of /proc/stat.
struct HostIdle {
    std::mutex m;
    int fd = -1;
    bool primed = false;
    bool measured = false;  // a share from two readings, not yet from boot
    int64_t lastNs = 0;
    unsigned long long lastIdle = 0, lastTotal = 0;
    double share = 1.0;
    double clock = 0;
};

// The host's idle clock; never destroyed.
HostIdle& HI() {
    static HostIdle* h = new HostIdle;
    return *h;
}

// Reads idle + iowait and the total of the first line; false if unreadable.
bool ReadStat(HostIdle& h, unsigned long long* idle, unsigned long long* total) {
    if (h.fd < 0) h.fd = open("/proc/stat", O_RDONLY | O_CLOEXEC);
    if (h.fd < 0) return false;
    char buf[256];
    ssize_t n = pread(h.fd, buf, sizeof buf - 1, 0);
    if (n <= 4) return false;
    buf[n] = 0;
    if (std::strncmp(buf, "cpu ", 4) != 0) return false;
    unsigned long long f[8] = {};
    char* s = buf + 4;
    for (int i = 0; i < 8; ++i) {
        char* end;
        f[i] = std::strtoull(s, &end, 10);
        if (end == s) break;
        s = end;
    }
    // user nice system idle iowait irq softirq steal; guest time is already
    // inside user and nice.
    *idle = f[3] + f[4];
    *total = 0;
    for (unsigned long long v : f) *total += v;
    return true;
}

}  // namespace

// The idle clock now: idle nanoseconds since start.  On the host a reading
// younger than maxAgeNs is carried forward at its share instead of reading
// /proc/stat again.
double IdleClock(int64_t now, int64_t maxAgeNs) {
    Kernel& k = KernelState();
    if (TestDevicesInUse()) return k.idleBase + k.idleShare * double(now - k.idleBaseNs);
    HostIdle& h = HI();
    std::lock_guard<std::mutex> g(h.m);
    // Until a share has been measured the first reading is kept for a tick
    // at most.
    if (!h.measured && maxAgeNs > kTickNs) maxAgeNs = kTickNs;
    if (h.primed && now >= h.lastNs && now - h.lastNs < maxAgeNs)
        return h.clock + h.share * double(now - h.lastNs);
    unsigned long long idle, total;
    if (!ReadStat(h, &idle, &total)) {
        // Without /proc the machine counts as idle.
        if (h.primed) h.clock += double(now - h.lastNs);
        h.lastNs = now;
        h.primed = true;
        h.measured = true;
        h.share = 1.0;
        return h.clock;
    }
    if (!h.primed) {
        // The counters since boot say nothing of now (a machine up for
        // minutes may have spent most of them building): idle until the
        // next reading tells.
        h.share = 1.0;
        h.primed = true;
    } else {
        if (total > h.lastTotal) {
            const double s = double(idle - h.lastIdle) / double(total - h.lastTotal);
            h.share = s < 0 ? 0 : (s > 1 ? 1 : s);
            h.measured = true;
        }
        h.clock += h.share * double(now - h.lastNs);
    }
    h.lastNs = now;
    h.lastIdle = idle;
    h.lastTotal = total;
    return h.clock;
}

// Sets up a time-out of ms (> 0): on the clock proper, or on the idle clock
// for an idle-time OS/2 thread.  KernelState().m held (let go meanwhile while the
// host's idle clock is read).
void SetUpTimeout(std::unique_lock<Lock>& lk, WaitFor& w, ThreadRec* me, LONG ms) {
    const int64_t ticks = TicksFor(static_cast<uint32_t>(ms));
    if (me->tid != 0 && me->prtyClass == PRTYC_IDLETIME) {
        const double need = double(ticks * kTickNs);
        double v;
        int64_t now;
        if (TestDevicesInUse()) {
            now = NowNs();
            v = IdleClock(now);
        } else {
            // A thread straight back from its last sleep has just looked at
            // the idle clock: that reading, carried forward, starts this one.
            lk.unlock();
            now = NowNs();
            v = IdleClock(now, kIdleReadNs);
            lk.lock();
        }
        double start = v;
        if (me->idleLastWakeNs != INT64_MIN && now - me->idleLastWakeNs < kIdleBackNs)
            NoteIdleTimeliness(me, now, now - me->idleLastWakeNs);
        if (me->idleLastWakeNs != INT64_MIN && now - me->idleLastWakeNs < kIdleBackNs &&
            me->idleLastDeadline <= v + kIdleSlackNs) {
            // Straight back: go on from where the last sleep ended (a sleep
            // let go a little short passes the rest on to this one, and the
            // rounds made due by a check complete there one after another),
            // but never catch up more than a quarter of idle time.
            start = std::max(me->idleLastDeadline, v - double(kQuarterNs));
        }
        w.idle = true;
        w.idleStart = start;
        w.idleNeed = need;
        w.deadline = -1;
    } else {
        w.idle = false;
        w.deadline = TickDeadline(NowNs(), ticks);
    }
}

// An idle-clock time-out passed: the next sleep may go on from its end.
void NoteIdleWake(ThreadRec* me, const WaitFor& w) {
    me->idleLastDeadline = w.idleStart + w.idleNeed;
    me->idleLastWakeNs = NowNs();
}

// ---- information segments ---------------------------------------------

namespace {

struct InfoSegs {
    GINFOSEG* g = nullptr;
    LINFOSEG* l = nullptr;
    SEL selG = 0, selL = 0;
    Lock m;
    std::atomic<int64_t> lastMs{INT64_MIN};
    int64_t lastSec = INT64_MIN;
};

// The two information segments; never destroyed.
InfoSegs& IS() {
    static InfoSegs* s = new InfoSegs;
    return *s;
}

// One field of the segment, stored atomically.
template <typename T, typename V>
void Put(T& field, V value) {
    __atomic_store_n(&field, static_cast<T>(value), __ATOMIC_RELAXED);
}

}  // namespace

// Wall clock in ms since 1970: the host's, or the settable clock's.
int64_t WallMsNow() {
    if (TestDevicesInUse()) return KernelState().wallBaseMs.load() + VirtNow() / kMsNs;
    struct timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    return int64_t(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// Makes the two segments (once).
void InitInfoSeg() {
    static std::once_flag once;
    std::call_once(once, [] {
        InfoSegs& s = IS();
        void* mem = mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (mem == MAP_FAILED) std::abort();
        s.g = static_cast<GINFOSEG*>(mem);
        s.l = reinterpret_cast<LINFOSEG*>(static_cast<PBYTE>(mem) + 2048);
        s.g->cusecTimerInterval = 312;
        s.g->uchMajorVersion = 10;
        s.g->uchMinorVersion = 30;
        s.g->sgCurrent = 1;
        s.g->sgMax = 1;
        s.g->fProtectModeOnly = 1;
        s.g->pidForeground = static_cast<USHORT>(getpid());
        s.g->cmsecMinSlice = 32;
        s.g->cmsecMaxSlice = 248;
        s.g->bootdrive = 3;
        s.l->pidCurrent = static_cast<USHORT>(getpid());
        s.l->pidParent = static_cast<USHORT>(getppid());
        s.l->prtyCurrent = PRTYC_REGULAR << 8;
        s.l->tidCurrent = 1;
        s.l->sgCurrent = 1;
        s.l->fForeground = 1;
        s.l->typeProcess = 0;
        s.selG = AddSegment(static_cast<PBYTE>(mem), sizeof(GINFOSEG));
        s.selL = AddSegment(reinterpret_cast<PBYTE>(s.l), sizeof(LINFOSEG));
    });
}

// The system writes the global segment while programs read it with plain
// loads, as on OS/2, where the kernel updates it asynchronously: writers are
// serialised here and store each field atomically; the date and time fields
// are worked out again only when the second changed.  A call in the same
// millisecond as the last write costs one clock read; a writer reads the
// clock again under the lock, so one that waited for another never writes
// an older time over a newer one.
void RefreshInfoSeg() {
    InfoSegs& s = IS();
    if (!s.g) InitInfoSeg();
    if (WallMsNow() == s.lastMs.load(std::memory_order_relaxed)) return;
    std::lock_guard<Lock> g(s.m);
    const int64_t ms = WallMsNow();
    if (ms == s.lastMs.load(std::memory_order_relaxed)) return;
    const int64_t sec = ms >= 0 ? ms / 1000 : (ms - 999) / 1000;
    const int64_t msec = ms - sec * 1000;
    GINFOSEG& gi = *s.g;
    if (sec != s.lastSec) {
        time_t t = static_cast<time_t>(sec);
        struct tm tm;
        localtime_r(&t, &tm);
        Put(gi.day, tm.tm_mday);
        Put(gi.month, tm.tm_mon + 1);
        Put(gi.year, tm.tm_year + 1900);
        Put(gi.weekday, tm.tm_wday);
        Put(gi.timezone, -tm.tm_gmtoff / 60);  // minutes west of UTC, as OS/2 counts
        Put(gi.hour, tm.tm_hour);
        Put(gi.minutes, tm.tm_min);
        Put(gi.seconds, tm.tm_sec);
        Put(gi.time, sec);
        s.lastSec = sec;
    }
    Put(gi.hundredths, msec / 10);
    Put(gi.msecs, NowNs() / kMsNs);
    s.lastMs.store(ms, std::memory_order_relaxed);
}

// The selector of the global or the local segment.
SEL InfoSegSelector(bool global) {
    InitInfoSeg();
    return global ? IS().selG : IS().selL;
}

// Forgets the time last written (the settable wall clock was set).
void InfoSegClockSet() {
    InfoSegs& s = IS();
    {
        std::lock_guard<Lock> g(s.m);
        s.lastSec = INT64_MIN;
        s.lastMs = INT64_MIN;
    }
    RefreshInfoSeg();
}

// ---- the gate -------------------------------------------------------------

// Test devices: the next call of a service that a Fail() names.
static USHORT TakeFault(const char* service) {
    Kernel& k = KernelState();
    std::lock_guard<std::mutex> g(k.faultM);
    for (size_t i = 0; i < k.faults.size(); ++i) {
        Kernel::Fault& f = k.faults[i];
        if (f.service != service) continue;
        if (f.skip > 0) {
            --f.skip;
            return 0;
        }
        const USHORT rc = f.rc;
        if (f.times > 0 && --f.times == 0) {
            k.faults.erase(k.faults.begin() + long(i));
            if (k.faults.empty()) k.faultsArmed = false;
        }
        return rc;
    }
    return 0;
}

// The slow way through the gate: stop, wait for the critical section, or
// run thread 1's signal handlers.
static void SlowGate(ThreadRec* me) {
    std::unique_lock<Lock> lk(KernelState().m);
    WaitFor w;
    w.ready = [](void*) { return true; };
    Wait(lk, me, w);
}

}  // namespace kern

using namespace kern;

// The gate of every service: start-up, stop, critical section, signals,
// faults, the information segment.
USHORT ServiceEnter(const char* service) {
    Kernel& k = KernelState();
    if (!k.testMode.load(std::memory_order_relaxed) && k.started.load(std::memory_order_acquire) != 2)
        HostStartUp();
    ThreadRec* me = Self();
    if (Proc* p = me->proc) {
        ThreadRec* owner = p->critOwner.load(std::memory_order_relaxed);
        if (p->stopAll.load(std::memory_order_relaxed) || (owner && owner != me) ||
            (me->tid == 1 && p->sigPending.load(std::memory_order_relaxed)))
            SlowGate(me);
    }
    if (me->outside && k.eventsArmed.load(std::memory_order_relaxed)) {
        std::unique_lock<Lock> lk(k.m);
        FireDueEventsLocked(lk);
        lk.unlock();
        if (SignalDue(me)) RunSignals(me);
    }
    if (k.faultsArmed.load(std::memory_order_relaxed))
        if (USHORT rc = TakeFault(service)) return rc;
    RefreshInfoSeg();
    return 0;
}

// The test devices are in use.
bool TestDevicesInUse() { return KernelState().testMode.load(std::memory_order_relaxed); }

// The calling thread's OS/2 identifier (0: a platform thread).
TID CurrentTid() { return Self()->tid; }

// The host's monotonic clock, or the settable clock.
int64_t NowNs() { return TestDevicesInUse() ? VirtNow() : MonoNs(); }

// Another family's wait on its own condition variable.  An ending, thread
// 1's signals and the critical section are dealt with inside, with the
// caller's lock let go meanwhile: a stopped thread never comes back (test
// devices: it unwinds), a handler runs and the wait goes on.
bool WaitUntil(std::unique_lock<std::mutex>& lock, std::condition_variable& cv, int64_t deadlineNs,
               bool (*pred)(void*), void* ctx) {
    Kernel& k = KernelState();
    ThreadRec* me = Self();
    Proc* p = ProcOf(me);
    if (TestDevicesInUse() && me->outside) {
        // The test's own thread moves the clock itself.
        const int64_t start = VirtNow();
        for (;;) {
            if (pred(ctx)) return true;
            const int64_t now = VirtNow();
            if (deadlineNs >= 0 && now >= deadlineNs) return false;
            Proc* sim = k.sim.load();
            if (deadlineNs < 0 && !(sim && !sim->ended.load())) {
                std::fprintf(stderr, "testdev: the test's own thread would wait for ever\n");
                std::abort();
            }
            if (now - start > kDayNs) {
                std::fprintf(stderr, "testdev: the test's own thread waited a day of clock time\n");
                std::abort();
            }
            lock.unlock();
            {
                std::unique_lock<Lock> lk(k.m);
                OutsideTick(lk);
            }
            lock.lock();
        }
    }
    const bool counted = TestDevicesInUse() && p && p->simulated && me->tid != 0;
    bool blocked = false;
    bool result = false;
    {
        std::lock_guard<Lock> g(k.m);
        me->foreignCv = &cv;
        k.foreign.push_back(me);
    }
    auto unlist = [&] {
        std::lock_guard<Lock> g(k.m);
        me->foreignCv = nullptr;
        auto& f = k.foreign;
        for (size_t i = 0; i < f.size(); ++i)
            if (f[i] == me) {
                f[i] = f.back();
                f.pop_back();
                break;
            }
    };
    auto unblock = [&] {
        if (blocked) {
            p->running.fetch_add(1);
            me->foreignBlocked = false;
            blocked = false;
        }
    };
    for (;;) {
        const uint64_t seen = k.activity.load();
        if (p && (MustStop(me) || SignalDue(me) || GateClosed(p, me))) {
            // Stop, a signal handler on thread 1 or the critical section:
            // handled through the gate without the caller's lock.
            unblock();
            unlist();
            lock.unlock();
            SlowGate(me);
            lock.lock();
            {
                std::lock_guard<Lock> g(k.m);
                me->foreignCv = &cv;
                k.foreign.push_back(me);
            }
            continue;
        }
        if (pred(ctx)) {
            result = true;
            break;
        }
        const int64_t now = NowNs();
        if (deadlineNs >= 0 && now >= deadlineNs) break;
        if (counted) {
            if (!blocked) {
                me->foreignBlocked = true;
                p->running.fetch_sub(1);
                blocked = true;
                const uint64_t old = k.activity.fetch_add(1);
                me->ack = (old == seen) ? old + 1 : seen;
            } else {
                me->ack = seen;
            }
        }
        if (TestDevicesInUse()) {
            cv.wait_for(lock, kForeignTestSlice);
        } else {
            int64_t until = now + kForeignHostSliceNs;
            if (deadlineNs >= 0 && deadlineNs < until) until = deadlineNs;
            cv.wait_until(lock, std::chrono::steady_clock::time_point(std::chrono::nanoseconds(until)));
        }
    }
    unblock();
    unlist();
    return result;
}

// Every wait looks at its state again.
void WakeAllWaiters() {
    std::lock_guard<Lock> g(KernelState().m);
    WakeLocked(nullptr);
}

// ---- Lock -------------------------------------------------------------------

namespace kern {

std::atomic<bool> gTrapEnding{false};
std::atomic<pid_t> gTrappedHost{0};
std::atomic<pid_t> gEnderHost{0};

namespace {

// Tries of a lock before its thread sleeps on it (a pause after each: about
// 10 microseconds in all on an x86 server).
constexpr int kLockSpins = 200;

// Counts the platform locks the calling thread holds.
void NoteHeld(int d) {
    if (ThreadRec* r = tSelf.rec) r->locksHeld.fetch_add(d, std::memory_order_relaxed);
}

// A trap ending may take a lock that the trapped thread holds.
bool MayTakeOver(pid_t owner, pid_t me) {
    return gTrapEnding.load() && owner != 0 && owner == gTrappedHost.load() && me == gEnderHost.load();
}

// A short pause in a spin on a lock.
inline void SpinPause() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#elif defined(__aarch64__)
    asm volatile("yield");
#endif
}

// The trap ending's thread: the one thread that may take a lock over.  It
// becomes that thread only after the trap, while it holds no lock and waits
// for none, so every other thread may wait on the mutex itself.
bool IsTrapEnder(pid_t me) { return gTrapEnding.load() && me == gEnderHost.load(); }

}  // namespace

}  // namespace kern

// Takes the lock, or takes it over from a trapped thread during its ending.
void Lock::lock() {
    const pid_t me = HostTid();
    if (!IsTrapEnder(me)) {
        // The platform's locks are held for a few microseconds at most; the
        // threads that wake on the same tick meet on them.  Looking again a
        // few times costs less than going to sleep on the mutex and being
        // woken (two context switches).
        for (int i = 0; i < kLockSpins; ++i) {
            if (m_.try_lock()) {
                owner_.store(me);
                stolen_ = false;
                NoteHeld(1);
                return;
            }
            SpinPause();
        }
        m_.lock();
        owner_.store(me);
        stolen_ = false;
        NoteHeld(1);
        return;
    }
    // The trap ending: the lock is free, given back by a thread that still
    // runs, or held for good by the trapped thread; look again now and then.
    while (!try_lock()) {
        struct timespec ts = {0, 1000000};
        nanosleep(&ts, nullptr);
    }
}

// Gives the lock back.
void Lock::unlock() {
    NoteHeld(-1);
    if (stolen_) {
        // Taken over from a trapped thread: the mutex stays locked for it.
        stolen_ = false;
        owner_.store(gTrappedHost.load());
        return;
    }
    owner_.store(0);
    m_.unlock();
}

// Takes the lock if it is free (or may be taken over).
bool Lock::try_lock() {
    const pid_t me = HostTid();
    if (m_.try_lock()) {
        owner_.store(me);
        stolen_ = false;
        NoteHeld(1);
        return true;
    }
    if (MayTakeOver(owner_.load(), me)) {
        owner_.store(me);
        stolen_ = true;
        NoteHeld(1);
        return true;
    }
    return false;
}

}  // namespace plat

using namespace plat;
using namespace plat::kern;

// ---- services -----------------------------------------------------------------

// Sleeps ms, rounded up to whole ticks; 0 only gives the processor away.
USHORT DosSleep(ULONG msec) {
    if (USHORT rc = ServiceEnter("DosSleep")) return rc;
    if (msec == 0) {
        if (!TestDevicesInUse()) sched_yield();
        return NO_ERROR;
    }
    ThreadRec* me = Self();
    VideoBeforeBlock();
    {
        std::unique_lock<Lock> lk(KernelState().m);
        WaitFor w;
        SetUpTimeout(lk, w, me, static_cast<LONG>(msec > 0x7FFFFFFF ? 0x7FFFFFFF : msec));
        Wait(lk, me, w);
        if (w.idle) NoteIdleWake(me, w);
    }
    RefreshInfoSeg();
    return NO_ERROR;
}

namespace {

// The semaphore's word.
ULONG* Word(HSEM h) { return static_cast<ULONG*>(h); }

// The semaphore is clear.
bool SemIsClear(void* h) { return __atomic_load_n(Word(h), __ATOMIC_ACQUIRE) == 0; }

// Sets the semaphore if it is clear; true if this call set it.
bool SemTake(void* h) {
    ULONG expected = 0;
    return __atomic_compare_exchange_n(Word(h), &expected, 1u, false, __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE);
}

// Waits until ready(h) or the time-out (ms; negative: none; 0: no wait).
USHORT SemWait(HSEM h, LONG timeout, bool (*ready)(void*)) {
    if (ready(h)) return NO_ERROR;
    if (timeout == 0) return ERROR_SEM_TIMEOUT;
    ThreadRec* me = Self();
    VideoBeforeBlock();
    bool ok;
    {
        std::unique_lock<Lock> lk(KernelState().m);
        WaitFor w;
        w.ready = ready;
        w.ctx = h;
        w.sem = h;
        if (timeout > 0) SetUpTimeout(lk, w, me, timeout);
        ok = Wait(lk, me, w);
        if (!ok && w.idle) NoteIdleWake(me, w);
    }
    RefreshInfoSeg();
    return ok ? NO_ERROR : ERROR_SEM_TIMEOUT;
}

}  // namespace

// Waits until the semaphore is clear, then sets it: 0 obtained, 121 timed out.
USHORT DosSemRequest(HSEM hsem, LONG timeout) {
    if (USHORT rc = ServiceEnter("DosSemRequest")) return rc;
    if (!hsem) return ERROR_INVALID_HANDLE;
    return SemWait(hsem, timeout, SemTake);
}

// A thread that an idle-time thread's clear of sem woke and that has not
// blocked again (nullptr: none).  KernelState().m held.
static ThreadRec* HandPendingLocked(void* sem) {
    Kernel& k = KernelState();
    for (Proc* p : {k.host, k.sim.load(), k.outside})
        if (p)
            for (auto& t : p->threads)
                if (t.second->handPending && t.second->handSem == sem) return t.second;
    return nullptr;
}

// Clears the semaphore and wakes its waiters.  An idle-time thread hands
// over, as on a single processor, where any other ready thread runs before
// it: it goes on only once the threads it woke have blocked again, and it
// clears only once an earlier clear that woke a thread has been taken (a
// tick at most each).  The rounds that idle-time threads complete one after
// another at a check so each reach the waiter.
USHORT DosSemClear(HSEM hsem) {
    if (USHORT rc = ServiceEnter("DosSemClear")) return rc;
    if (!hsem) return ERROR_INVALID_HANDLE;
    ThreadRec* me = Self();
    const bool handOver = me->tid != 0 && me->prtyClass == PRTYC_IDLETIME && ProcOf(me);
    if (!handOver) {
        __atomic_store_n(Word(hsem), 0u, __ATOMIC_RELEASE);
        WakeLater later;
        {
            std::lock_guard<Lock> g(KernelState().m);
            WakeSemLocked(hsem, &later);
        }
        later.Deliver();
        return NO_ERROR;
    }
    std::unique_lock<Lock> lk(KernelState().m);
    me->handWait = true;  // its back-stop is no wake-up for others to join
    int64_t until = TickDeadline(NowNs(), 1);
    // An earlier clear is still on its way to a waiter: after it.
    while (SemIsClear(hsem) && NowNs() < until && !MustStop(me))
        if (ThreadRec* r = HandPendingLocked(hsem))
            Block(lk, me, until, false, r);
        else
            break;
    __atomic_store_n(Word(hsem), 0u, __ATOMIC_RELEASE);
    WakeLater later;
    WakeSemLocked(hsem, &later);
    for (int i = 0; i < later.n; ++i) {
        later.r[i]->handPending = true;
        later.r[i]->handSem = hsem;
    }
    lk.unlock();
    later.Deliver();
    lk.lock();
    until = TickDeadline(NowNs(), 1);
    while (NowNs() < until && !MustStop(me))
        if (ThreadRec* r = HandPendingLocked(hsem))
            Block(lk, me, until, false, r);
        else
            break;
    me->handWait = false;
    Unlist(me);
    return NO_ERROR;
}

// Sets the semaphore.
USHORT DosSemSet(HSEM hsem) {
    if (USHORT rc = ServiceEnter("DosSemSet")) return rc;
    if (!hsem) return ERROR_INVALID_HANDLE;
    ULONG expected = 0;
    __atomic_compare_exchange_n(Word(hsem), &expected, 1u, false, __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE);
    return NO_ERROR;
}

// Waits until the semaphore is clear, without setting it.
USHORT DosSemWait(HSEM hsem, LONG timeout) {
    if (USHORT rc = ServiceEnter("DosSemWait")) return rc;
    if (!hsem) return ERROR_INVALID_HANDLE;
    return SemWait(hsem, timeout, SemIsClear);
}

// Sets the semaphore, then waits until it is clear.
USHORT DosSemSetWait(HSEM hsem, LONG timeout) {
    if (USHORT rc = ServiceEnter("DosSemSetWait")) return rc;
    if (!hsem) return ERROR_INVALID_HANDLE;
    ULONG expected = 0;
    __atomic_compare_exchange_n(Word(hsem), &expected, 1u, false, __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE);
    return SemWait(hsem, timeout, SemIsClear);
}

// Stops every other thread of the process until the matching exit; nests.
USHORT DosEnterCritSec(void) {
    if (USHORT rc = ServiceEnter("DosEnterCritSec")) return rc;
    ThreadRec* me = Self();
    Proc* p = ProcOf(me);
    if (!p) return NO_ERROR;
    std::unique_lock<Lock> lk(KernelState().m);
    WaitFor w;
    w.ready = [](void*) { return true; };
    Wait(lk, me, w);  // the gate: whoever took the section since, first
    ThreadRec* owner = p->critOwner.load();
    if (owner && owner != me) {
        // Only the ending thread gets here: the owner is stopped for good.
        p->critCount = 0;
    }
    if (p->critCount >= 0xFFFF) return ERROR_CRITSEC_OVERFLOW;
    p->critOwner = me;
    ++p->critCount;
    return NO_ERROR;
}

// Leaves one entry of the critical section; the last lets the others go on.
USHORT DosExitCritSec(void) {
    if (USHORT rc = ServiceEnter("DosExitCritSec")) return rc;
    ThreadRec* me = Self();
    Proc* p = ProcOf(me);
    if (!p) return ERROR_CRITSEC_UNDERFLOW;
    WakeLater later;
    {
        std::lock_guard<Lock> g(KernelState().m);
        if (p->critOwner.load() != me || p->critCount == 0) return ERROR_CRITSEC_UNDERFLOW;
        // Only the threads that the gate holds are woken; a sleeper whose
        // time has not come stays asleep.
        if (--p->critCount == 0) {
            p->critOwner = nullptr;
            WakeSemLocked(&p->critOwner, &later);
        }
    }
    later.Deliver();
    return NO_ERROR;
}

// The selectors of the global and local information segments.
USHORT DosGetInfoSeg(PSEL pselGlobal, PSEL pselLocal) {
    if (USHORT rc = ServiceEnter("DosGetInfoSeg")) return rc;
    if (!pselGlobal || !pselLocal) return ERROR_INVALID_PARAMETER;
    InitInfoSeg();
    RefreshInfoSeg();
    *pselGlobal = InfoSegSelector(true);
    *pselLocal = InfoSegSelector(false);
    return NO_ERROR;
}

// Keeps the hard-error and exception pop-up flags.
USHORT DosError(USHORT flags) {
    if (USHORT rc = ServiceEnter("DosError")) return rc;
    if (flags > (HARDERROR_ENABLE | EXCEPTION_DISABLE)) return ERROR_INVALID_PARAMETER;
    if (Proc* p = ProcOf(Self())) {
        std::lock_guard<Lock> g(KernelState().m);
        p->errorFlags = flags;
    }
    return NO_ERROR;
}

// The value of an environment variable: 0 found, 203 not set.
USHORT DosScanEnv(PSZ name, PSZ* value) {
    if (USHORT rc = ServiceEnter("DosScanEnv")) return rc;
    if (!name || !value) return ERROR_INVALID_PARAMETER;
    char* v = std::getenv(name);
    if (!v) return ERROR_ENVVAR_NOT_FOUND;
    *value = v;
    return NO_ERROR;
}

// One tone: the terminal's bell, and the call lasts the tone's duration
// (whole ticks).
USHORT DosBeep(USHORT frequency, USHORT duration) {
    if (USHORT rc = ServiceEnter("DosBeep")) return rc;
    if (frequency < 37 || frequency > 32767) return kErrorInvalidFrequency;
    if (TestDevicesInUse()) {
        std::lock_guard<std::mutex> g(KernelState().beepM);
        KernelState().beeps.emplace_back(frequency, duration);
    } else {
        VideoBell();
    }
    if (duration == 0) return NO_ERROR;
    ThreadRec* me = Self();
    VideoBeforeBlock();
    {
        std::unique_lock<Lock> lk(KernelState().m);
        WaitFor w;
        w.deadline = TickDeadline(NowNs(), TicksFor(duration));
        Wait(lk, me, w);
    }
    RefreshInfoSeg();
    return NO_ERROR;
}
