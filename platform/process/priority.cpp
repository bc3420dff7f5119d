// SPDX-License-Identifier: MIT
// priority.cpp - priorities: DosGetPrty, DosSetPrty, and the classes on the
// host's scheduling.
//
// Priorities count as OS/2 does: class 1 idle time, 2 regular, 3
// time-critical, levels 0 to 31; a priority word is class * 256 + level.
// On the host idle time is SCHED_IDLE, regular the nice value the process
// started with, time-critical the lowest nice the user may set.
#include "process/private.h"

#include <errno.h>
#include <sched.h>
#include <sys/resource.h>

#include <mutex>
#include <type_traits>

namespace plat {
namespace kern {

namespace {

// Threads may still use these while the process exits: nothing here has a
// destructor that could run under them.
static_assert(std::is_trivially_destructible<std::once_flag>::value,
              "the nice value's flag outlives every thread");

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

}  // namespace

// The nice value and the processors are the process's as it started: read
// once, on thread 1, before any thread has a class of its own.
void NoteStartingClass() {
    OriginalNice();
    Cpus();
}

// Asks the host for the class of r: idle time as SCHED_IDLE, regular as
// the process's own nice, time-critical at the lowest nice the user's
// rights allow.  Best effort; on the test devices it is only recorded.
void ApplyHostPriority(ThreadRec* r) {
    r->hostClass = r->prtyClass;
    r->hostLevel = r->prtyLevel;
    if (r->host == 0) return;
    ProcessDevicesInUse().applyPriority(r);
}

// The host's half of ApplyHostPriority.
void HostApplyPriority(ThreadRec* r) {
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
void SpreadIdleTime(ThreadRec* r, bool wide) {
    if (r->host == 0 || r->prtyClass != PRTYC_IDLETIME) return;
    ProcessDevicesInUse().spreadIdle(r, wide);
}

// The host's half of SpreadIdleTime.
void HostSpreadIdle(ThreadRec* r, bool wide) {
    const ClassCpus& cpus = Cpus();
    if (!cpus.split) return;
    sched_setaffinity(r->host, sizeof(cpu_set_t), wide ? &cpus.all : &cpus.critical);
}

}  // namespace kern
}  // namespace plat

using namespace plat;
using namespace plat::kern;

// The priority word (class * 256 + level) of one thread (scope 2 only);
// id 0 is the caller.
static USHORT DosGetPrtyBody(plat::InService, USHORT scope, PUSHORT pprty, USHORT id) {
    if (scope != PRTYS_THREAD) return ERROR_INVALID_SCOPE;
    if (!pprty) return ERROR_INVALID_PARAMETER;
    ThreadRec* me = Self();
    std::lock_guard<Lock> g(KernelState().m);
    ThreadRec* r = id == 0 ? me : FindTidLocked(ProcOf(me), id);
    if (!r) return ERROR_INVALID_THREADID;
    *pprty = static_cast<USHORT>((r->prtyClass << 8) | r->prtyLevel);
    return NO_ERROR;
}

USHORT DosGetPrty(USHORT scope, PUSHORT pprty, USHORT id) {
    return plat::Service("DosGetPrty", DosGetPrtyBody, scope, pprty, id);
}

// Sets one thread's priority (scope 2 only; id 0 is the caller).  With a
// class, delta is the level in that class; with class 0 (no change) it
// changes the level by that much.  Levels are held to 0..31.
static USHORT DosSetPrtyBody(plat::InService, USHORT scope, USHORT prtyClass, SHORT delta, USHORT id) {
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

USHORT DosSetPrty(USHORT scope, USHORT prtyClass, SHORT delta, USHORT id) {
    return plat::Service("DosSetPrty", DosSetPrtyBody, scope, prtyClass, delta, id);
}
