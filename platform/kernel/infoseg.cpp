// SPDX-License-Identifier: MIT
// infoseg.cpp - the global and local information segments, and
// DosGetInfoSeg.
#include "kernel/private.h"
#include "service.h"

#include <sys/mman.h>
#include <time.h>
#include <unistd.h>

#include <cstdlib>
#include <mutex>

namespace plat {
namespace kern {

namespace {

struct InfoSegs {
    GINFOSEG* g = nullptr;
    LINFOSEG* l = nullptr;
    SEL selG = 0, selL = 0;
    Lock m;
    std::atomic<int64_t> lastMs{INT64_MIN};
    // The coarse wall clock at the last look that wrote or found the
    // segment current.
    std::atomic<int64_t> lastCoarseMs{INT64_MIN};
    int64_t lastSec = INT64_MIN;
    // The host thread inside localtime_r (0: none), which holds the C
    // library's time-zone lock there.
    std::atomic<pid_t> inLocalTime{0};
};

// The two information segments; never destroyed.
InfoSegs& InfoSegments() {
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
int64_t WallMsNow() { return KernelDevicesInUse().wallMs(); }

// Makes the two segments (once).
void InitInfoSeg() {
    static std::once_flag once;
    std::call_once(once, [] {
        InfoSegs& s = InfoSegments();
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

namespace {

// Writes the time ms into the global segment (s.m held); false when it is
// left as it was.
bool WriteTime(InfoSegs& s, int64_t ms) {
    const int64_t sec = ms >= 0 ? ms / 1000 : (ms - 999) / 1000;
    const int64_t msec = ms - sec * 1000;
    GINFOSEG& gi = *s.g;
    // A thread that trapped inside localtime_r holds the C library's
    // time-zone lock for good: the trap ending, which took this segment's
    // lock over, leaves the date and time as they were rather than wait.
    const pid_t inside = s.inLocalTime.load();
    if (inside != 0 && inside == gTrappedHost.load()) return false;
    if (sec != s.lastSec) {
        time_t t = static_cast<time_t>(sec);
        struct tm tm;
        s.inLocalTime.store(HostTid());
        localtime_r(&t, &tm);
        s.inLocalTime.store(0);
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
    return true;
}

}  // namespace

// The system writes the global segment while programs read it with plain
// loads, as on OS/2, where the kernel updates it asynchronously: writers are
// serialised here and store each field atomically; the date and time fields
// are worked out again only when the second changed.  A look in the same
// step of the coarse wall clock as the last one costs one read of that
// clock, which reads no hardware counter: the segment is then at most
// kCoarseWallMaxNs behind.  Otherwise the exact clock is read, again under
// the lock, so one writer that waited for another never writes an older
// time over a newer one.  The step is noted only once the segment holds a
// time read after it, and with release order, so that a look that passes
// the segment by on that step always reads the time written for it.
void RefreshInfoSeg() {
    InfoSegs& s = InfoSegments();
    if (!s.g) InitInfoSeg();
    const int64_t coarse = KernelDevicesInUse().wallMsCoarse();
    if (coarse == s.lastCoarseMs.load(std::memory_order_acquire)) return;
    std::lock_guard<Lock> g(s.m);
    const int64_t ms = WallMsNow();
    if (ms != s.lastMs.load(std::memory_order_relaxed) && !WriteTime(s, ms)) return;
    if (coarse > s.lastCoarseMs.load(std::memory_order_relaxed))
        s.lastCoarseMs.store(coarse, std::memory_order_release);
}

// The selector of the global or the local segment.
SEL InfoSegSelector(bool global) {
    InitInfoSeg();
    return global ? InfoSegments().selG : InfoSegments().selL;
}

// Forgets the time last written (the settable wall clock was set).
void InfoSegClockSet() {
    InfoSegs& s = InfoSegments();
    {
        std::lock_guard<Lock> g(s.m);
        s.lastSec = INT64_MIN;
        s.lastMs = INT64_MIN;
        s.lastCoarseMs = INT64_MIN;
    }
    RefreshInfoSeg();
}

}  // namespace kern
}  // namespace plat

using namespace plat;
using namespace plat::kern;

// The selectors of the global and local information segments.
static USHORT DosGetInfoSegBody(plat::InService, PSEL pselGlobal, PSEL pselLocal) {
    if (!pselGlobal || !pselLocal) return ERROR_INVALID_PARAMETER;
    InitInfoSeg();
    RefreshInfoSeg();
    *pselGlobal = InfoSegSelector(true);
    *pselLocal = InfoSegSelector(false);
    return NO_ERROR;
}

USHORT DosGetInfoSeg(PSEL pselGlobal, PSEL pselLocal) {
    return plat::Service("DosGetInfoSeg", DosGetInfoSegBody, pselGlobal, pselLocal);
}
