// SPDX-License-Identifier: MIT
// threads.cpp - OS/2 threads on the stacks they are given: DosCreateThread,
// the launch of host threads, the end of a thread.
//
// An OS/2 thread is a host thread with a stack of its own (for its
// thread-local data, the start-up code and every service it calls) that
// switches onto the stack it was given and runs its routine there, from the
// segment's last word down.
// Thread identifiers are the smallest free numbers from 2; the main thread
// is 1.
#include "process/private.h"

#include <pthread.h>
#include <signal.h>
#include <boost/context/detail/fcontext.hpp>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

// The sanitizers follow the switch through their fiber interfaces.
#if defined(__SANITIZE_ADDRESS__)
#define TRELVO_ASAN_FIBERS 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TRELVO_ASAN_FIBERS 1
#endif
#endif
#if defined(__SANITIZE_THREAD__)
#define TRELVO_TSAN_FIBERS 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define TRELVO_TSAN_FIBERS 1
#endif
#endif
#ifdef TRELVO_ASAN_FIBERS
#include <sanitizer/common_interface_defs.h>
#endif
#ifdef TRELVO_TSAN_FIBERS
#include <sanitizer/tsan_interface.h>
#endif

namespace plat {
namespace kern {

namespace {

namespace fctx = boost::context::detail;

// A sanitizer's frames are larger: its host stacks are too.
#if defined(TRELVO_ASAN_FIBERS) || defined(TRELVO_TSAN_FIBERS)
constexpr size_t kHostStack = 1024 * 1024;
#else
constexpr size_t kHostStack = 64 * 1024;
#endif
constexpr uintptr_t kStackAlign = 16;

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

// The two sides of an OS/2 thread's switch: the host thread's own stack,
// where it started and where every service runs, and the stack its routine
// was given.  Boost.Context's fcontext switches between them: it saves and
// restores only the registers the processor's calling convention asks a
// routine to keep (and the floating-point control words), with no system
// call, where swapcontext also saves and restores the signal mask with two.
// Kept on the host stack while the routine runs (ThreadRec::hostCtx).
struct Switch {
    fctx::fcontext_t host = nullptr;   // the host side, while the given side runs
    fctx::fcontext_t given = nullptr;  // the given side, while a call runs on the host side
    void* givenBottom = nullptr;
    size_t givenSize = 0;
    // AddressSanitizer: the bounds of the host stack (told at the first
    // switch) and the given side's fake frames while it is away.
    const void* hostBottom = nullptr;
    size_t hostSize = 0;
    void* givenFake = nullptr;
    // ThreadSanitizer: each side is a fiber of its own.
    void* hostFiber = nullptr;
    void* givenFiber = nullptr;
};

// The host side goes over to the given one and comes back when the given
// side calls a service, leaves the routine or ends it.
void JumpToGiven(Switch& s, void* data) {
#ifdef TRELVO_ASAN_FIBERS
    void* fake = nullptr;
    __sanitizer_start_switch_fiber(&fake, s.givenBottom, s.givenSize);
#endif
#ifdef TRELVO_TSAN_FIBERS
    __tsan_switch_to_fiber(s.givenFiber, 0);
#endif
    s.given = fctx::jump_fcontext(s.given, data).fctx;
#ifdef TRELVO_ASAN_FIBERS
    __sanitizer_finish_switch_fiber(fake, nullptr, nullptr);
#endif
}

// The given side has just arrived (first or again).
void ArrivedOnGiven(Switch& s) {
#ifdef TRELVO_ASAN_FIBERS
    __sanitizer_finish_switch_fiber(s.givenFake, &s.hostBottom, &s.hostSize);
#else
    (void)s;
#endif
}

// The given side goes back to the host side; forGood when it will not
// come back (its frames are dropped).
void JumpToHost(Switch& s, bool forGood) {
#ifdef TRELVO_ASAN_FIBERS
    __sanitizer_start_switch_fiber(forGood ? nullptr : &s.givenFake, s.hostBottom, s.hostSize);
#else
    (void)forGood;
#endif
#ifdef TRELVO_TSAN_FIBERS
    __tsan_switch_to_fiber(s.hostFiber, 0);
#endif
    s.host = fctx::jump_fcontext(s.host, nullptr).fctx;
    ArrivedOnGiven(s);
}

// Where the given side starts: the routine, then back to the host side for
// good.
void GivenEntry(fctx::transfer_t from) {
    ThreadRec* r = static_cast<ThreadRec*>(from.data);
    Switch& s = *static_cast<Switch*>(r->hostCtx);
    s.host = from.fctx;
    ArrivedOnGiven(s);
    RunRoutine(r);
    r->callFn = nullptr;
    JumpToHost(s, true);
    std::abort();  // the host side never comes back here
}

// Runs the routine on the stack it was given, from the segment's last word
// down.  A routine that leaves early (LeaveRoutine) comes back here, on
// this thread's own stack, and an ending it started goes on from here.
void RunOnGivenStack(ThreadRec* r) {
    Switch s;
    // OS/2 hands over the segment's last word; the routine starts below it
    // at the strictest alignment any processor's ABI asks of a stack
    // pointer (16 bytes), since not every C library rounds it down itself.
    const uintptr_t top = reinterpret_cast<uintptr_t>(r->stackTop) & ~uintptr_t(kStackAlign - 1);
    s.givenBottom = r->stackBase;
    s.givenSize = static_cast<size_t>(top - reinterpret_cast<uintptr_t>(r->stackBase));
    s.given = fctx::make_fcontext(reinterpret_cast<void*>(top), s.givenSize, GivenEntry);
#ifdef TRELVO_TSAN_FIBERS
    s.hostFiber = __tsan_get_current_fiber();
    s.givenFiber = __tsan_create_fiber(0);
#endif
    r->hostCtx = &s;
    JumpToGiven(s, r);
    // Each service the routine calls comes back here and runs on this
    // stack (RunOnHostStack); one that leaves the routine for good unwinds
    // to here and the routine's frames are dropped.
    while (void (*fn)(void*) = r->callFn) {
        r->callFn = nullptr;
        try {
            fn(r->callArg);
        } catch (ThreadUnwind&) {
            break;
        }
        JumpToGiven(s, nullptr);
    }
    r->hostCtx = nullptr;
#ifdef TRELVO_TSAN_FIBERS
    __tsan_destroy_fiber(s.givenFiber);
#endif
    if (r->then == ThreadRec::Then::End) {
        r->then = ThreadRec::Then::Return;
        try {
            EndProcess(r, r->endType, r->endCode, r->endSig);
        } catch (ThreadUnwind&) {
        }
    }
}

// Body of a thread of DosCreateThread.
void Os2ThreadBody(ThreadRec* r) {
    // Its routine is the program's, whose name the platform cannot know:
    // the thread is named after its OS/2 identifier instead.
    char name[24];
    std::snprintf(name, sizeof name, "OS/2 thread %u", unsigned(r->tid));
    NameThisThread(name);
    const ProcessDevices& d = ProcessDevicesInUse();
    void* alt = d.enterThread();
    // What a thread sets up on its first use of a service is done here, on
    // the host stack, rather than on the given one.
    ThreadBegins();
    RunOnGivenStack(r);
    ThreadDone(r);
    d.leaveThread(alt);
}

}  // namespace

// The calling thread is inside its routine on the stack it was given.
bool OnGivenStack(ThreadRec* me) {
    if (!me || !me->hostCtx) return false;
    char here;
    const PBYTE p = reinterpret_cast<PBYTE>(&here);
    return p >= me->stackBase && p <= me->stackTop;
}

}  // namespace kern

void RunOnHostStack(void (*fn)(void*), void* arg) {
    kern::ThreadRec* me = kern::Self();
    if (kern::OnGivenStack(me)) {
        me->callFn = fn;
        me->callArg = arg;
        kern::JumpToHost(*static_cast<kern::Switch*>(me->hostCtx), false);
        return;
    }
    fn(arg);
}

namespace kern {

// Leaves the routine for good (see private.h).
void LeaveRoutine(ThreadRec* me, ThreadRec::Then then) {
    if (OnGivenStack(me)) {
        // Nothing in the frames left behind owns anything now, and the
        // segment stays mapped: dropping them is the unwinding.
        me->then = then;
        me->callFn = nullptr;
        JumpToHost(*static_cast<Switch*>(me->hostCtx), true);
        std::abort();  // the host side never comes back here
    }
    if (then == ThreadRec::Then::End) EndProcess(me, me->endType, me->endCode, me->endSig);
    throw ThreadUnwind{};
}

// Names the calling host thread (see process.h).
void NameThisThread(const char* name) {
    char cut[16] = {};
    for (size_t i = 0; i + 1 < sizeof cut && name[i]; ++i) cut[i] = name[i];
    pthread_setname_np(pthread_self(), cut);
}

// Every host thread of the platform starts here (see process.h).
bool StartHostThread(void* (*main)(void*), void* arg, size_t stack, bool platform, pthread_t* th) {
    sigset_t old;
    if (platform) {
        sigset_t block;
        PlatformThreadBlocked(&block);
        pthread_sigmask(SIG_BLOCK, &block, &old);
    }
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    if (stack) pthread_attr_setstacksize(&attr, stack);
    if (!th) pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    pthread_t detached;
    const int err = pthread_create(th ? th : &detached, &attr, main, arg);
    pthread_attr_destroy(&attr);
    if (platform) pthread_sigmask(SIG_SETMASK, &old, nullptr);
    if (err) errno = err;
    return err == 0;
}

// Starts a host thread for r running body(r); returns when the thread has
// told its host identifier.  False if the host refused.
bool LaunchThread(ThreadRec* r, void (*body)(ThreadRec*), size_t stack) {
    Launch l;
    l.rec = r;
    l.body = body;
    if (!StartHostThread(LaunchMain, &l, stack, false, nullptr)) return false;
    std::unique_lock<std::mutex> g(l.m);
    l.cv.wait(g, [&] { return l.told; });
    return true;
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
    }
    r->ended = true;
    k.dead.push_back(r);
    if (p)
        if (const ProcessSim* s = ProcessSimInUse()) s->threadDone(p);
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

}  // namespace kern

// True for an OS/2 thread that ended or that an ending stopped for good.
bool HostThreadStopped(uint64_t hostTid) {
    kern::Kernel& k = kern::KernelState();
    std::lock_guard<Lock> g(k.m);
    if (kern::ThreadRec* r =
            kern::FindThreadLocked([hostTid](kern::ThreadRec* t) { return uint64_t(t->host) == hostTid; })) {
        kern::Proc* p = r->proc;
        return p->stopAll.load() && p->ender.load() != r;
    }
    for (auto it = k.dead.rbegin(); it != k.dead.rend(); ++it)
        if (uint64_t((*it)->host) == hostTid) return true;
    return false;
}

}  // namespace plat

using namespace plat;
using namespace plat::kern;

// Starts routine on a new thread whose stack grows down from stackTop,
// which must lie in a segment of DosAllocSeg.  The new identifier is in
// *ptid before the routine runs.  The thread starts with its creator's
// priority.
static USHORT DosCreateThreadBody(plat::InService, PFNTHREAD routine, PTID ptid, PBYTE stackTop) {
    if (!routine || !ptid) return ERROR_INVALID_PARAMETER;
    ThreadRec* me = Self();
    Proc* p = ProcOf(me);
    if (!p) return ERROR_INVALID_FUNCTION;
    if (const ProcessSim* s = ProcessSimInUse())
        if (s->refuseThreadFrom(me)) return ERROR_INVALID_FUNCTION;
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
        if (const ProcessSim* s = ProcessSimInUse()) s->threadAdded(p);
        *ptid = tid;
    }
    if (!LaunchThread(r, Os2ThreadBody, kHostStack)) {
        std::lock_guard<Lock> g(k.m);
        p->threads.erase(r->tid);
        if (const ProcessSim* s = ProcessSimInUse()) s->threadNotStarted(p);
        k.dead.push_back(r);
        return ERROR_MAX_THRDS_REACHED;
    }
    return NO_ERROR;
}

USHORT DosCreateThread(PFNTHREAD routine, PTID ptid, PBYTE stackTop) {
    return plat::Service("DosCreateThread", DosCreateThreadBody, routine, ptid, stackTop);
}
