// SPDX-License-Identifier: MIT
// gate.cpp - ServiceEnter, the gate every service passes first, and the
// critical section that closes it for the other threads of the process.
#include "kernel/private.h"
#include "service.h"

namespace plat {
namespace kern {

bool EndsAlone(Proc* p, ThreadRec* me) { return p->stopAll.load() && p->ender.load() == me; }

namespace {

// How long a thread that ends the critical section gives thread 1 to take
// the signals the section held back.
constexpr int kSignalHandOverTicks = 8;

// Thread 1 has signals waiting that it has not begun to run.
bool ThreadOneOwesSignals(Proc* p) {
    return p->sigPending.load() && !p->handlerRunning.load() && !p->exitListRunning.load() &&
           !p->stopAll.load();
}

}  // namespace

// The gate is closed for me while another thread owns the critical section
// (the ending thread always passes).
bool GateClosed(Proc* p, ThreadRec* me) {
    ThreadRec* owner = p->critOwner.load();
    if (!owner || owner == me) return false;
    return !EndsAlone(p, me);
}

// The slow way through the gate: stop, wait for the critical section, or
// run thread 1's signal handlers.
void SlowGate(ThreadRec* me) {
    std::unique_lock<Lock> lk(KernelState().m);
    WaitFor w;
    w.ready = [](void*) { return true; };
    Wait(lk, me, w);
}

}  // namespace kern

using namespace kern;

// The gate of every service (see service.h).  On the test devices start-up counts as
// done (testdev::Use), so the host's never runs there.
USHORT ServiceEnter(InService, const char* service) {
    Kernel& k = KernelState();
    if (k.started.load(std::memory_order_acquire) != 2) HostStartUp();
    ThreadRec* me = Self();
    if (Proc* p = me->proc) {
        ThreadRec* owner = p->critOwner.load(std::memory_order_relaxed);
        if (p->stopAll.load(std::memory_order_relaxed) || (owner && owner != me) ||
            (me->tid == 1 && p->sigPending.load(std::memory_order_relaxed)))
            SlowGate(me);
    }
    if (k.gateArmed.load(std::memory_order_relaxed))
        if (const KernelSim* s = KernelSimInUse())
            if (USHORT rc = s->atGate(me, service)) return rc;
    RefreshInfoSeg();
    return 0;
}

}  // namespace plat

using namespace plat;
using namespace plat::kern;

// Stops every other thread of the process until the matching exit; nests.
static USHORT DosEnterCritSecBody(plat::InService) {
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

USHORT DosEnterCritSec(void) { return plat::Service("DosEnterCritSec", DosEnterCritSecBody); }

// Leaves one entry of the critical section; the last lets the others go on.
static USHORT DosExitCritSecBody(plat::InService) {
    ThreadRec* me = Self();
    Proc* p = ProcOf(me);
    if (!p) return ERROR_CRITSEC_UNDERFLOW;
    WakeLater later;
    bool signalDue = false;
    {
        std::lock_guard<Lock> g(KernelState().m);
        if (p->critOwner.load() != me || p->critCount == 0) return ERROR_CRITSEC_UNDERFLOW;
        // Only the threads that the gate holds are woken; a sleeper whose
        // time has not come stays asleep.
        if (--p->critCount == 0) {
            p->critOwner = nullptr;
            WakeSemLocked(&p->critOwner, &later);
            signalDue = me->tid != 1 && ThreadOneOwesSignals(p);
        }
    }
    later.Deliver();
    if (signalDue) {
        // A signal that the section held back goes first: thread 1 takes it
        // before this thread goes on, so that what the handler does (end
        // the process with its notice) never depends on which of the two
        // ran first.
        std::unique_lock<Lock> lk(KernelState().m);
        WaitFor w;
        w.ctx = p;
        w.ready = [](void* ctx) { return !ThreadOneOwesSignals(static_cast<Proc*>(ctx)); };
        for (int tick = 0; tick < kSignalHandOverTicks && !w.ready(w.ctx); ++tick) {
            w.deadline = NowNs() + kTickNs;
            if (Wait(lk, me, w)) break;
        }
    }
    return NO_ERROR;
}

USHORT DosExitCritSec(void) { return plat::Service("DosExitCritSec", DosExitCritSecBody); }
