// SPDX-License-Identifier: MIT
// records.cpp - thread records: which OS/2 thread, of which process, the
// caller is.
//
// A thread that the kernel starts gets its record from its starter
// (SetSelf); any other thread gets one at its first call: the backend says
// whether it is an OS/2 thread (the host's main thread, the test's own
// thread), else it is a platform thread (TID 0).
#include "kernel/private.h"

#include <sys/syscall.h>
#include <unistd.h>

namespace plat {
namespace kern {

thread_local ThreadRec* tSelfRecord = nullptr;

// The host's identifier of the calling thread.
pid_t HostTid() {
    thread_local pid_t tid = static_cast<pid_t>(syscall(SYS_gettid));
    return tid;
}

// The host's process, made on first use.
Proc* HostProcess() {
    static Proc* p = [] {
        Proc* q = new Proc;
        KernelState().host = q;
        return q;
    }();
    return p;
}

// The record of a thread the kernel did not start, made at its first call:
// an OS/2 thread if the backend adopts it, else a platform thread (TID 0).
ThreadRec* AdoptSelf() {
    ThreadRec* r = new ThreadRec;
    r->host = HostTid();
    if (!KernelDevicesInUse().adoptThread(r)) {
        Kernel& k = KernelState();
        std::lock_guard<Lock> g(k.m);
        k.others.push_back(r);
    }
    tSelfRecord = r;
    return r;
}

// Sets the record of a thread that the kernel starts.
void SetSelf(ThreadRec* r) { tSelfRecord = r; }

// The process of an OS/2 thread (nullptr for platform threads).
Proc* ProcOf(ThreadRec* me) { return me ? me->proc : nullptr; }

}  // namespace kern

// The calling thread's OS/2 identifier (0: a platform thread).
TID CurrentTid() { return kern::Self()->tid; }

}  // namespace plat
