// threads.cpp - segments, threads and priorities.
//
// A segment is an anonymous mapping with one inaccessible guard page
// directly beneath its base, so that a stack running off its bottom traps.
// Selectors are small multiples of 8 (8, 16, 24, ...) indexing a table of
// bases; PlatformSelectorBase turns one back into an address.
//
// An OS/2 thread is a host thread with a small stack of its own (for its
// thread-local data and the start-up code) that switches onto the stack it
// was given and runs its routine there, from the segment's last word down.
// Thread identifiers are the smallest free numbers from 2; the main thread
// is 1.  Priorities count as OS/2 does: class 1 idle time, 2 regular, 3
// time-critical, levels 0 to 31; a priority word is class * 256 + level.
#include "kernel_private.h"
#include "testdev.h"

#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <ucontext.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <type_traits>

namespace plat {
namespace kern {

namespace {

constexpr size_t kMaxSegments = 8192;  // selectors up to 65528
constexpr size_t kHostStack = 64 * 1024;
#ifdef TRELVO_SANITIZER
constexpr size_t kSanitizerStack = 1024 * 1024;
#endif

// Threads may still use these while the process exits: nothing here has a
// destructor that could run under them.
static_assert(std::is_trivially_destructible<std::mutex>::value &&
                  std::is_trivially_destructible<std::once_flag>::value,
              "the segment table's lock and the nice value's flag outlive every thread");

std::atomic<PBYTE> gSegBase[kMaxSegments];
size_t gSegSize[kMaxSegments];
std::mutex gSegM;
size_t gSegNext = 1;

// The host's page size.
size_t PageSize() {
    static const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    return page;
}

// The segment that holds p (its last byte included): base and size.
bool FindSegment(PBYTE p, PBYTE* base, size_t* size) {
    std::lock_guard<std::mutex> g(gSegM);
    for (size_t i = 1; i < gSegNext; ++i) {
        PBYTE b = gSegBase[i].load();
        if (b && p >= b && p <= b + gSegSize[i]) {
            *base = b;
            *size = gSegSize[i];
            return true;
        }
    }
    return false;
}

int gOriginalNice = 0;
std::once_flag gNiceOnce;

// The nice value the process started with: the regular class's.
int OriginalNice() {
    std::call_once(gNiceOnce, [] {
        errno = 0;
        int n = getpriority(PRIO_PROCESS, 0);
        gOriginalNice = (n == -1 && errno) ? 0 : n;
    });
    return gOriginalNice;
}

// The processors the process may use, as it started, and which of them a
// class runs on.  With two or more, the time-critical and the idle-time
// classes share the last: the gauges' quarter-second wake-ups and the
// idle-time checks fall on the same instants and wake one processor once,
// and an idle-time thread that clears a semaphore hands over to the
// time-critical waiter on its own processor (a switch of a few
// microseconds) instead of waking another (tens).  Regular threads may run
// on any of them.
struct ClassCpus {
    cpu_set_t all, critical;
    bool split = false;
};

const ClassCpus& Cpus() {
    static const ClassCpus c = [] {
        ClassCpus r;
        CPU_ZERO(&r.all);
        if (sched_getaffinity(0, sizeof r.all, &r.all) != 0 || CPU_COUNT(&r.all) < 2) return r;
        int last = -1;
        for (int i = 0; i < CPU_SETSIZE; ++i)
            if (CPU_ISSET(i, &r.all)) last = i;
        CPU_ZERO(&r.critical);
        CPU_SET(last, &r.critical);
        r.split = true;
        return r;
    }();
    return c;
}

// Hand-over between the creator and a new host thread: the new thread
// tells its host identifier before it runs anything of its own.
struct Launch {
    ThreadRec* rec;
    void (*body)(ThreadRec*);
    std::mutex m;
    std::condition_variable cv;
    bool told = false;
};

// Start of a new host thread: tells its identifier, then runs its body.
void* LaunchMain(void* arg) {
    Launch* l = static_cast<Launch*>(arg);
    ThreadRec* r = l->rec;
    void (*body)(ThreadRec*) = l->body;
    SetSelf(r);
    r->host = HostTid();
    {
        std::lock_guard<std::mutex> g(l->m);
        l->told = true;
        l->cv.notify_all();
    }
    // l belongs to the creator from here on.
    body(r);
    return nullptr;
}

// The routine of an OS/2 thread; a routine that returns, or a DosExit(0),
// ends the thread.
void RunRoutine(ThreadRec* r) {
    try {
        r->routine();
    } catch (ThreadUnwind&) {
    }
}

#ifndef TRELVO_SANITIZER
void ContextEntry() { RunRoutine(Self()); }
#endif

// Runs the routine on the stack it was given, from the segment's last word
// down.  Sanitizer builds only: the sanitizers do not follow a switch of
// stacks, so there the routine runs on this thread's own (large) stack.
// A routine that leaves early (LeaveRoutine) comes back here, on this
// thread's own stack, and an ending it started goes on from here.
void RunOnGivenStack(ThreadRec* r) {
#ifdef TRELVO_SANITIZER
    RunRoutine(r);
#else
    ucontext_t back, ctx;
    getcontext(&ctx);
    ctx.uc_stack.ss_sp = r->stackBase;
    ctx.uc_stack.ss_size = static_cast<size_t>(r->stackTop - r->stackBase);
    ctx.uc_link = &back;
    makecontext(&ctx, ContextEntry, 0);
    r->hostCtx = &back;
    swapcontext(&back, &ctx);
    r->hostCtx = nullptr;
    if (r->then == ThreadRec::Then::End) {
        r->then = ThreadRec::Then::Return;
        try {
            EndProcess(r, r->endType, r->endCode, r->endSig);
        } catch (ThreadUnwind&) {
        }
    }
#endif
}

// Body of a thread of DosCreateThread.
void Os2ThreadBody(ThreadRec* r) {
    void* alt = nullptr;
    if (!TestDevicesInUse()) {
        sigset_t set;
        HandledSignals(&set);
        pthread_sigmask(SIG_BLOCK, &set, nullptr);
        alt = InstallAltStack();
    }
    RunOnGivenStack(r);
    ThreadDone(r);
    if (alt) RemoveAltStack(alt);
}

}  // namespace

// The calling thread is inside its routine on the stack it was given.
bool OnGivenStack(ThreadRec* me) {
#ifdef TRELVO_SANITIZER
    (void)me;
    return false;
#else
    if (!me || !me->hostCtx) return false;
    char here;
    const PBYTE p = reinterpret_cast<PBYTE>(&here);
    return p >= me->stackBase && p <= me->stackTop;
#endif
}

// Leaves the routine for good (see kernel_private.h).
void LeaveRoutine(ThreadRec* me, ThreadRec::Then then) {
#ifndef TRELVO_SANITIZER
    if (OnGivenStack(me)) {
        // Nothing in the frames left behind owns anything now, and the
        // segment stays mapped: dropping them is the unwinding.
        me->then = then;
        setcontext(static_cast<ucontext_t*>(me->hostCtx));
        std::abort();  // setcontext does not come back
    }
#endif
    if (then == ThreadRec::Then::End) EndProcess(me, me->endType, me->endCode, me->endSig);
    throw ThreadUnwind{};
}

// Starts a host thread for r running body(r); returns when the thread has
// told its host identifier.  False if the host refused.
bool LaunchThread(ThreadRec* r, void (*body)(ThreadRec*), size_t stack) {
    Launch l;
    l.rec = r;
    l.body = body;
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    if (stack) pthread_attr_setstacksize(&attr, stack);
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    pthread_t th;
    const int err = pthread_create(&th, &attr, LaunchMain, &l);
    pthread_attr_destroy(&attr);
    if (err) {
        errno = err;
        return false;
    }
    std::unique_lock<std::mutex> g(l.m);
    l.cv.wait(g, [&] { return l.told; });
    return true;
}

// The nice value and the processors are the process's as it started: read
// once, on thread 1, before any thread has a class of its own.
void NoteStartingClass() {
    OriginalNice();
    Cpus();
}

// A thread of the process is done: out of every table, its critical
// section released.
void ThreadDone(ThreadRec* r) {
    Kernel& k = KernelState();
    std::lock_guard<Lock> g(k.m);
    Proc* p = r->proc;
    if (p) {
        if (p->critOwner.load() == r) {
            p->critOwner = nullptr;
            p->critCount = 0;
            WakeSemLocked(&p->critOwner);
        }
        auto it = p->threads.find(r->tid);
        if (it != p->threads.end() && it->second == r) p->threads.erase(it);
        if (TestDevicesInUse() && p->simulated) {
            p->running.fetch_sub(1);
            k.activity.fetch_add(1);
        }
    }
    r->ended = true;
    k.dead.push_back(r);
    if (p && TestDevicesInUse()) p->alive.fetch_sub(1);
    k.settleCv.notify_all();
}

// The smallest free thread identifier from 2, 0 if none.  KernelState().m held.
TID FreeTidLocked(Proc* p) {
    for (TID t = 2; t <= kMaxTid; ++t)
        if (p->threads.find(t) == p->threads.end()) return t;
    return 0;
}

// The thread with that identifier in p (nullptr if none).  KernelState().m held.
ThreadRec* FindTidLocked(Proc* p, TID tid) {
    if (!p) return nullptr;
    auto it = p->threads.find(tid);
    return it == p->threads.end() ? nullptr : it->second;
}

// Asks the host for the class of r: idle time as SCHED_IDLE, regular as
// the process's own nice, time-critical at the lowest nice the user's
// rights allow.  Best effort; on the test devices it is only recorded.
void ApplyHostPriority(ThreadRec* r) {
    r->hostClass = r->prtyClass;
    r->hostLevel = r->prtyLevel;
    if (TestDevicesInUse() || r->host == 0) return;
    struct sched_param sp = {};
    const int base = OriginalNice();
    const ClassCpus& cpus = Cpus();
    const cpu_set_t* where = &cpus.all;
    switch (r->prtyClass) {
        case PRTYC_IDLETIME:
            sched_setscheduler(r->host, SCHED_IDLE, &sp);
            where = &cpus.critical;
            break;
        case PRTYC_REGULAR:
            sched_setscheduler(r->host, SCHED_OTHER, &sp);
            setpriority(PRIO_PROCESS, static_cast<id_t>(r->host), base);
            break;
        case PRTYC_TIMECRITICAL:
            sched_setscheduler(r->host, SCHED_OTHER, &sp);
            for (int n = -20; n <= base; ++n)
                if (setpriority(PRIO_PROCESS, static_cast<id_t>(r->host), n) == 0) break;
            where = &cpus.critical;
            break;
        default: break;
    }
    if (cpus.split) sched_setaffinity(r->host, sizeof *where, where);
}

// An idle-time thread that the processor it shares with the time-critical
// ones kept waiting (other work there is never put off for SCHED_IDLE work)
// may run on every processor for a while; afterwards it goes back.
void SpreadIdleThread(ThreadRec* r, bool wide) {
    const ClassCpus& cpus = Cpus();
    if (TestDevicesInUse() || r->host == 0 || !cpus.split || r->prtyClass != PRTYC_IDLETIME) return;
    sched_setaffinity(r->host, sizeof(cpu_set_t), wide ? &cpus.all : &cpus.critical);
}

}  // namespace kern

// True for an OS/2 thread that ended or that an ending stopped for good.
bool HostThreadStopped(uint64_t hostTid) {
    kern::Kernel& k = kern::KernelState();
    std::lock_guard<Lock> g(k.m);
    for (kern::Proc* p : {k.host, k.sim.load()}) {
        if (!p) continue;
        for (auto& t : p->threads)
            if (uint64_t(t.second->host) == hostTid) return p->stopAll.load() && p->ender.load() != t.second;
    }
    for (auto it = k.dead.rbegin(); it != k.dead.rend(); ++it)
        if (uint64_t((*it)->host) == hostTid) return true;
    return false;
}

namespace kern {

// Registers a segment; its selector, 0 when the table is full.
SEL AddSegment(PBYTE base, size_t size) {
    std::lock_guard<std::mutex> g(gSegM);
    if (gSegNext >= kMaxSegments) return 0;
    const size_t i = gSegNext++;
    gSegSize[i] = size;
    gSegBase[i].store(base);
    return static_cast<SEL>(i * 8);
}

}  // namespace kern
}  // namespace plat

using namespace plat;
using namespace plat::kern;

// The base address of a selector's segment (nullptr for an unknown one);
// the low three bits, as in a hardware selector, do not count.
PBYTE PlatformSelectorBase(SEL sel) {
    const size_t i = sel >> 3;
    if (i == 0 || i >= kMaxSegments) return nullptr;
    return gSegBase[i].load(std::memory_order_acquire);
}

// A segment of size bytes (0: 65536) with a guard page beneath it.
USHORT DosAllocSeg(USHORT size, PSEL psel, USHORT /*flags*/) {
    if (USHORT rc = ServiceEnter("DosAllocSeg")) return rc;
    if (!psel) return ERROR_INVALID_PARAMETER;
    const size_t bytes = size ? size : 65536;
    const size_t page = PageSize();
    const size_t len = page + (bytes + page - 1) / page * page;
    void* map = mmap(nullptr, len, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (map == MAP_FAILED) return ERROR_NOT_ENOUGH_MEMORY;
    if (mprotect(map, page, PROT_NONE) != 0) {
        munmap(map, len);
        return ERROR_NOT_ENOUGH_MEMORY;
    }
    PBYTE base = static_cast<PBYTE>(map) + page;
    const SEL sel = AddSegment(base, bytes);
    if (!sel) {
        munmap(map, len);
        return ERROR_NOT_ENOUGH_MEMORY;
    }
    *psel = sel;
    return NO_ERROR;
}

// Starts routine on a new thread whose stack grows down from stackTop,
// which must lie in a segment of DosAllocSeg.  The new identifier is in
// *ptid before the routine runs.  The thread starts with its creator's
// priority.
USHORT DosCreateThread(PFNTHREAD routine, PTID ptid, PBYTE stackTop) {
    if (USHORT rc = ServiceEnter("DosCreateThread")) return rc;
    if (!routine || !ptid) return ERROR_INVALID_PARAMETER;
    ThreadRec* me = Self();
    Proc* p = ProcOf(me);
    if (!p) return ERROR_INVALID_FUNCTION;
    if (TestDevicesInUse() && me->outside) {
        std::fprintf(stderr,
                     "testdev: DosCreateThread needs a process: start the code with "
                     "testdev::Start or testdev::Run\n");
        return ERROR_INVALID_FUNCTION;
    }
    PBYTE base;
    size_t size;
    if (!stackTop || !FindSegment(stackTop, &base, &size)) return ERROR_INVALID_PARAMETER;
    Kernel& k = KernelState();
    ThreadRec* r = new ThreadRec;
    {
        std::lock_guard<Lock> g(k.m);
        const TID tid = FreeTidLocked(p);
        if (!tid) {
            delete r;
            return ERROR_MAX_THRDS_REACHED;
        }
        r->tid = tid;
        r->proc = p;
        r->prtyClass = me->prtyClass;
        r->prtyLevel = me->prtyLevel;
        r->hostClass = me->hostClass;
        r->hostLevel = me->hostLevel;
        r->routine = routine;
        r->stackBase = base;
        r->stackTop = stackTop;
        p->threads[tid] = r;
        if (TestDevicesInUse() && p->simulated) {
            p->running.fetch_add(1);
            p->alive.fetch_add(1);
        }
        *ptid = tid;
    }
#ifdef TRELVO_SANITIZER
    const size_t stack = kSanitizerStack;
#else
    const size_t stack = kHostStack;
#endif
    if (!LaunchThread(r, Os2ThreadBody, stack)) {
        std::lock_guard<Lock> g(k.m);
        p->threads.erase(r->tid);
        if (TestDevicesInUse() && p->simulated) {
            p->running.fetch_sub(1);
            p->alive.fetch_sub(1);
        }
        k.dead.push_back(r);
        return ERROR_MAX_THRDS_REACHED;
    }
    return NO_ERROR;
}

// The priority word (class * 256 + level) of one thread (scope 2 only);
// id 0 is the caller.
USHORT DosGetPrty(USHORT scope, PUSHORT pprty, USHORT id) {
    if (USHORT rc = ServiceEnter("DosGetPrty")) return rc;
    if (scope != PRTYS_THREAD) return ERROR_INVALID_SCOPE;
    if (!pprty) return ERROR_INVALID_PARAMETER;
    ThreadRec* me = Self();
    std::lock_guard<Lock> g(KernelState().m);
    ThreadRec* r = id == 0 ? me : FindTidLocked(ProcOf(me), id);
    if (!r) return ERROR_INVALID_THREADID;
    *pprty = static_cast<USHORT>((r->prtyClass << 8) | r->prtyLevel);
    return NO_ERROR;
}

// Sets one thread's priority (scope 2 only; id 0 is the caller).  With a
// class, delta is the level in that class; with class 0 (no change) it
// changes the level by that much.  Levels are held to 0..31.
USHORT DosSetPrty(USHORT scope, USHORT prtyClass, SHORT delta, USHORT id) {
    if (USHORT rc = ServiceEnter("DosSetPrty")) return rc;
    if (scope != PRTYS_THREAD) return ERROR_INVALID_SCOPE;
    if (prtyClass > PRTYC_TIMECRITICAL) return ERROR_INVALID_PRIORITY_CLASS;
    ThreadRec* me = Self();
    std::lock_guard<Lock> g(KernelState().m);
    ThreadRec* r = id == 0 ? me : FindTidLocked(ProcOf(me), id);
    if (!r) return ERROR_INVALID_THREADID;
    // A new class takes the level itself, which must be one of 0 to 31; a
    // change within the class is at most 31 either way and stops at the
    // class's bounds.
    if (delta < PRTYD_MINIMUM || delta > PRTYD_MAXIMUM || (prtyClass && delta < 0))
        return ERROR_INVALID_PDELTA;
    int level = prtyClass ? delta : r->prtyLevel + delta;
    if (level < 0) level = 0;
    if (level > PRTYD_MAXIMUM) level = PRTYD_MAXIMUM;
    if (prtyClass) r->prtyClass = prtyClass;
    r->prtyLevel = static_cast<USHORT>(level);
    if (r->prtyClass != r->hostClass || r->prtyLevel != r->hostLevel) ApplyHostPriority(r);
    return NO_ERROR;
}
