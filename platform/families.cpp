// SPDX-License-Identifier: MIT
// families.cpp - where the service families are put together: the table of
// what the kernel has the process and memory families do.  The one file
// that names them all, so that the kernel's own files name none.
#include "kernel/kernel.h"
#include "memory/memory.h"
#include "process/process.h"

namespace plat {
namespace kern {

const KernelCalls kKernelCalls = {
    StartUpHost,       ThreadMustStop, StopThreadForGood, SignalWaits,
    RunWaitingSignals, SpreadIdleTime, RegisterSegment,
};

}  // namespace kern
}  // namespace plat
