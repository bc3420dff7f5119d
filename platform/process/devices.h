// devices.h - the process family's seam: what its services ask of the
// devices when threads start, stop and end, as one table, and the optional
// hooks of a simulation beside it.  Every entry is called with the same
// locks held whichever table is in use; the ones marked "does not return"
// end the calling thread or the process.
#ifndef TRELVO_PLATFORM_PROCESS_DEVICES_H
#define TRELVO_PLATFORM_PROCESS_DEVICES_H

#include "os2.h"

#include <atomic>

namespace plat {
namespace kern {

struct ThreadRec;
struct Proc;

struct ProcessDevices {
    // A thread of DosCreateThread starts and ends: host, the handled
    // signals blocked and an alternate stack for traps (handed back to
    // leaveThread); test devices, nothing.
    void* (*enterThread)();
    void (*leaveThread)(void* alt);
    // Does not return.  The calling thread stops for good: host, it waits
    // until the process is gone; test devices, it leaves its routine.
    void (*stopThread)(ThreadRec* me);
    // Does not return.  The process's last step after its exit list: host,
    // the terminal given back and the exit or death; test devices, the end
    // recorded and the thread unwound.
    void (*finish)(Proc* p, bool emergency);
    // An ending no thread asked for: host, a request to the ending thread;
    // test devices, a helper thread of the simulated process ends it.
    void (*endFromOutside)(Proc* p, USHORT exitType, int hostSig);
    // The host's scheduling of a thread (the record is kept by the caller).
    void (*applyPriority)(ThreadRec* r);
    void (*spreadIdle)(ThreadRec* r, bool wide);
    // Does not return.  DosExit from a thread of no process, or from the
    // test's own thread.
    void (*exitOutside)(USHORT action, USHORT exitCode);
    // A byte for the host's signal thread (a hang-up, a terminal to watch).
    // Async-signal-safe.
    void (*tellSignalThread)(char byte);
    // The exit list runs when main returns (host start-up registered it).
    bool exitListAtExit;
};

// What only a simulation asks of the process family; absent on the host.
struct ProcessSim {
    // DosCreateThread from a thread that cannot have threads (the test's
    // own): says why and answers true.
    bool (*refuseThreadFrom)(ThreadRec* me);
    // Thread counts of the simulated process, KernelState().m held: a thread
    // added, one that could not be started, one that is done.
    void (*threadAdded)(Proc* p);
    void (*threadNotStarted)(Proc* p);
    void (*threadDone)(Proc* p);
};

// The tables in use: the host's devices and no hooks, until
// InstallProcessDevices puts others in place (before any service runs on
// them).
extern const ProcessDevices kHostProcessDevices;
extern std::atomic<const ProcessDevices*> gProcessDevices;
extern std::atomic<const ProcessSim*> gProcessSim;
inline const ProcessDevices& ProcDevices() { return *gProcessDevices.load(std::memory_order_relaxed); }
inline const ProcessSim* ProcSim() { return gProcessSim.load(std::memory_order_relaxed); }
void InstallProcessDevices(const ProcessDevices* devices, const ProcessSim* sim);

}  // namespace kern
}  // namespace plat

#endif  // TRELVO_PLATFORM_PROCESS_DEVICES_H
