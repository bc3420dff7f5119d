// SPDX-License-Identifier: MIT
// hostdevices.cpp - the process family's host devices, and its tables in use.
#include "process/private.h"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>

namespace plat {
namespace kern {

namespace {

// A thread of DosCreateThread: the signal thread takes the handled signals,
// and a trap on its small given stack is handled on a stack of its own.
void* EnterHostThread() {
    sigset_t set;
    HandledSignals(&set);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    return InstallAltStack();
}

void LeaveHostThread(void* alt) {
    if (alt) RemoveAltStack(alt);
}

// The thread waits until the process is gone.
[[noreturn]] void StopHostThread(ThreadRec*) {
    for (;;) pause();
}

// The terminal given back, then the exit, or death by the ending's signal.
[[noreturn]] void FinishHost(Proc* p, bool emergency) {
    if (emergency)
        VideoRestoreTerminalEmergency();
    else
        VideoRestoreTerminal();
    std::fflush(stdout);
    std::fflush(stderr);
    if (p->hostSignal) DieOf(p->hostSignal);
    _exit(p->exitCode & 0xFF);
}

void EndHostFromOutside(Proc*, USHORT exitType, int hostSig) { PostEnding(exitType, hostSig); }

// DosExit on a thread of the platform's own: there is no exit list to run.
[[noreturn]] void ExitHostOutside(USHORT, USHORT exitCode) {
    VideoRestoreTerminal();
    std::fflush(stdout);
    std::fflush(stderr);
    _exit(exitCode & 0xFF);
}

}  // namespace

const ProcessDevices kHostProcessDevices = {
    EnterHostThread,   LeaveHostThread, StopHostThread,  FinishHost,       EndHostFromOutside,
    HostApplyPriority, HostSpreadIdle,  ExitHostOutside, TellSignalThread, true,
};

std::atomic<const ProcessDevices*> gProcessDevices{&kHostProcessDevices};
std::atomic<const ProcessSim*> gProcessSim{nullptr};

void InstallProcessDevices(const ProcessDevices* devices, const ProcessSim* sim) {
    gProcessSim.store(sim, std::memory_order_relaxed);
    gProcessDevices.store(devices, std::memory_order_relaxed);
}

}  // namespace kern
}  // namespace plat
