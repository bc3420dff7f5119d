// SPDX-License-Identifier: MIT
// ender.cpp - the host's ending thread, for endings that no thread of the
// process asked for: a signal without a handler, a hang-up, a trap.
//
// It is started at start-up and waits for the one request it will ever
// take; then it joins the process with a TID of its own and becomes the
// ending thread (ending.cpp), or, for a trap, runs the trap ending
// (traps.cpp).  While it waits its host identifier is in gIdleEnderHost, so
// that a trap on it ends the process at once.
#include "process/private.h"

namespace plat {
namespace kern {

std::atomic<pid_t> gIdleEnderHost{0};

EndRequest& PendingEnding() {
    static EndRequest* r = new EndRequest;
    return *r;
}

void PostEnding(USHORT exitType, int hostSig) {
    EndRequest& e = PendingEnding();
    std::lock_guard<Lock> g(e.m);
    if (e.posted) return;
    e.posted = true;
    e.exitType = exitType;
    e.hostSig = hostSig;
    e.trap = false;
    e.cv.notify_all();
}

// The host's ending thread: waits for a request, then becomes the ending
// thread of the process.
void EnderBody(ThreadRec* r) {
    NameThisThread("EnderBody");
    gIdleEnderHost = HostTid();
    LeaveOutsideTrapsToOthers();
    EndRequest& e = PendingEnding();
    std::unique_lock<Lock> g(e.m);
    e.cv.wait(g, [&] { return e.posted; });
    const bool trap = e.trap;
    const USHORT type = e.exitType;
    const int sig = e.hostSig;
    g.unlock();
    Kernel& k = KernelState();
    Proc* p = KernelState().host;
    if (trap) {
        // From here on this thread runs the trap ending: the signal
        // thread's watch follows it.
        gEnderHost = HostTid();
        gTrapEnding = true;
        if (sig == SIGXCPU) KeyboardGone();
    }
    {
        std::lock_guard<Lock> lk(k.m);
        r->proc = p;
        r->tid = FreeTidLocked(p);
        if (r->tid) p->threads[r->tid] = r;
    }
    gIdleEnderHost = 0;
    if (trap) TrapEnd(r, sig, gTrappedHost.load());
    EndProcess(r, type, 0, sig);
}

}  // namespace kern
}  // namespace plat
