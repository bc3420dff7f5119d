// SPDX-License-Identifier: MIT
// session.cpp - testdev::Use and testdev::Reset: the one place where the
// test devices of every family are chosen and made fresh.
#include "files/private.h"
#include "internal.h"
#include "kernel/private.h"
#include "testdev.h"
#include "testdev/private.h"

using namespace plat;
using namespace plat::kern;

namespace testdev {

// The test devices from now on; a fresh state.
void Use(USHORT rows, USHORT cols) {
    UseTestKernelDevices();
    UseTestProcessDevices();
    video::UseTestDisplay();
    UseTestKeySource();
    UseTestMemorySource();
    UseTestGroupFiles();
    UseTestNotifier();
    Self();
    Reset();
    if (rows != 25 || cols != 80) SetMode(rows, cols);
}

// No process, clock at 0, every device fresh.
void Reset() {
    Kill();
    Kernel& k = KernelState();
    TestKernel& tk = TestKernelState();
    ThreadRec* me = Self();
    {
        std::lock_guard<Lock> g(k.m);
        Proc* o = new Proc;
        if (k.outside) k.deadProcs.push_back(k.outside);
        k.outside = o;
        if (me->outside) {
            o->threads[1] = me;
            me->proc = o;
            me->prtyClass = me->hostClass = PRTYC_REGULAR;
            me->prtyLevel = me->hostLevel = 0;
            me->idleLastWakeNs = INT64_MIN;
        }
        if (Proc* s = k.sim.load()) k.deadProcs.push_back(s);
        k.sim = nullptr;
        tk.virtNs.store(0);
        tk.wallBaseMs = ResetWallMs();
        tk.idleShare = 1.0;
        tk.idleBase = 0;
        tk.idleBaseNs = 0;
        tk.idleFault = 0;
        tk.events.clear();
        SetGateArmed(Kernel::kGateEvents, false);
    }
    {
        std::lock_guard<std::mutex> g(tk.faultM);
        tk.faults.clear();
        SetGateArmed(Kernel::kGateFaults, false);
    }
    {
        std::lock_guard<std::mutex> g(tk.beepM);
        tk.beeps.clear();
    }
    testdev::WatchGate(0);
    InfoSegClockSet();
    VideoTestReset();
    KeyboardTestReset();
    MemoryTestReset();
    GroupFilesTestReset();
    NotifierTestReset();
    FilesTestReset();
}

}  // namespace testdev
