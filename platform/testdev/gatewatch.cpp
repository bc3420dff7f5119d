// SPDX-License-Identifier: MIT
// gatewatch.cpp - the gate watch (testdev::WatchGate): which services one
// thread entered, through a gate that takes a deep stack, so that a test
// of the stacks threads are given sees a service whose gate does not run
// on the host stack.
#include "internal.h"
#include "kernel/private.h"
#include "testdev.h"
#include "testdev/private.h"

#include <mutex>

namespace plat {
namespace kern {

namespace {

// Takes kWatchedGateStack bytes of the calling stack, each one written, so
// that a painted stack shows all of them.
void TakeStack() {
    volatile unsigned char deep[testdev::kWatchedGateStack];
    for (size_t i = 0; i < sizeof deep; ++i) deep[i] = static_cast<unsigned char>(i);
}

}  // namespace

// The watched thread passes the gate of a service.
void WatchAtGate(ThreadRec* me, const char* service) {
    TestKernel& tk = TestKernelState();
    const TID tid = tk.watchTid.load();
    if (me->outside || me->tid != tid || me->proc != KernelState().sim.load()) return;
    TakeStack();
    std::lock_guard<std::mutex> g(tk.watchM);
    tk.watched.emplace_back(service);
}

}  // namespace kern
}  // namespace plat

using namespace plat;
using namespace plat::kern;

namespace testdev {

// Watches thread tid's gates from now on (0: none); what was noted goes.
void WatchGate(TID tid) {
    TestKernel& tk = TestKernelState();
    {
        std::lock_guard<std::mutex> g(tk.watchM);
        tk.watched.clear();
    }
    tk.watchTid.store(tid);
    SetGateArmed(Kernel::kGateWatch, tid != 0);
}

// The services the watched thread entered, in order.
std::vector<std::string> GateWatched() {
    TestKernel& tk = TestKernelState();
    std::lock_guard<std::mutex> g(tk.watchM);
    return tk.watched;
}

}  // namespace testdev
