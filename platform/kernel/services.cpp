// SPDX-License-Identifier: MIT
// services.cpp - the small services: DosSleep, DosBeep, DosError and
// DosScanEnv.
#include "kernel/private.h"
#include "service.h"

#include <cstdlib>

using namespace plat;
using namespace plat::kern;

namespace {

constexpr USHORT kErrorInvalidFrequency = 395;

}  // namespace

// Sleeps ms, rounded up to whole ticks; 0 only gives the processor away.
// An idle-time thread sleeps on the idle clock: one that cannot be read
// answers its code rather than sleeping on a clock that stands.
static USHORT DosSleepBody(plat::InService, ULONG msec) {
    if (msec == 0) {
        KernelDevicesInUse().yield();
        return NO_ERROR;
    }
    ThreadRec* me = Self();
    BeforeBlock();
    USHORT rc;
    {
        std::unique_lock<Lock> lk(KernelState().m);
        WaitFor w;
        rc = SetUpTimeout(lk, w, me, static_cast<LONG>(msec > 0x7FFFFFFF ? 0x7FFFFFFF : msec));
        if (rc == NO_ERROR) {
            Wait(lk, me, w);
            rc = w.failed;
            if (w.idle && rc == NO_ERROR) NoteIdleWake(me, w);
        }
    }
    RefreshInfoSeg();
    return rc;
}

USHORT DosSleep(ULONG msec) { return plat::Service("DosSleep", DosSleepBody, msec); }

// Keeps the hard-error and exception pop-up flags.
static USHORT DosErrorBody(plat::InService, USHORT flags) {
    if (flags > (HARDERROR_ENABLE | EXCEPTION_DISABLE)) return ERROR_INVALID_PARAMETER;
    if (Proc* p = ProcOf(Self())) {
        std::lock_guard<Lock> g(KernelState().m);
        p->errorFlags = flags;
    }
    return NO_ERROR;
}

USHORT DosError(USHORT flags) { return plat::Service("DosError", DosErrorBody, flags); }

// The value of an environment variable: 0 found, 203 not set.
static USHORT DosScanEnvBody(plat::InService, PSZ name, PSZ* value) {
    if (!name || !value) return ERROR_INVALID_PARAMETER;
    char* v = std::getenv(name);
    if (!v) return ERROR_ENVVAR_NOT_FOUND;
    *value = v;
    return NO_ERROR;
}

USHORT DosScanEnv(PSZ name, PSZ* value) { return plat::Service("DosScanEnv", DosScanEnvBody, name, value); }

// One tone: the terminal's bell, and the call lasts the tone's duration
// (whole ticks).
static USHORT DosBeepBody(plat::InService, USHORT frequency, USHORT duration) {
    if (frequency < 37 || frequency > 32767) return kErrorInvalidFrequency;
    KernelDevicesInUse().beep(frequency, duration);
    if (duration == 0) return NO_ERROR;
    ThreadRec* me = Self();
    BeforeBlock();
    {
        std::unique_lock<Lock> lk(KernelState().m);
        WaitFor w;
        w.deadline = TickDeadline(NowNs(), TicksFor(duration));
        Wait(lk, me, w);
    }
    RefreshInfoSeg();
    return NO_ERROR;
}

USHORT DosBeep(USHORT frequency, USHORT duration) {
    return plat::Service("DosBeep", DosBeepBody, frequency, duration);
}
