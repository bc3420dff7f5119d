// SPDX-License-Identifier: MIT
// service.h - the one way into a service of os2.h.
//
// Every service is its body, a routine of its own file that takes an
// InService first, and one line that enters it:
//
//     static USHORT DosSleepBody(plat::InService, ULONG msec) { ... }
//     USHORT DosSleep(ULONG msec) { return plat::Service("DosSleep", DosSleepBody, msec); }
//
// Service switches to the calling thread's own host stack (RunOnHostStack),
// passes the gate there (ServiceEnter) and runs the body, then switches back
// with its answer.  Only Service makes an InService, so a body cannot be
// called but through it: nothing of a service, not even its gate, runs on
// the small stack a thread's routine was given.
#ifndef TRELVO_PLATFORM_SERVICE_H
#define TRELVO_PLATFORM_SERVICE_H

#include "os2.h"

#include <type_traits>
#include <utility>

namespace plat {

class InService;

// Runs fn(arg) on the calling thread's own host stack: at once where the
// thread already runs there, else by switching from the small stack its
// routine was given and back again.  Every service passes its work through
// here, so that nothing the host does inside a service (its locks and
// waits, the C library, a first use of anything) takes room on a stack that
// may be as small as 2 KiB, whatever the processor's frames.  The switch is
// the process family's (process/threads.cpp); this header joins it to the
// kernel's gate, so that neither family names the other.
void RunOnHostStack(void (*fn)(void*), void* arg);

// A service's body on the host stack: OnHostStack([&] { return Body(args); }).
template <class Body>
auto OnHostStack(Body body) -> decltype(body()) {
    using R = decltype(body());
    if constexpr (std::is_void_v<R>) {
        RunOnHostStack([](void* b) { (*static_cast<Body*>(b))(); }, &body);
    } else {
        R rc{};
        auto call = [&] { rc = body(); };
        RunOnHostStack([](void* c) { (*static_cast<decltype(call)*>(c))(); }, &call);
        return rc;
    }
}

// Enters the service called name: the gate, then body(args...), both on the
// host stack.  A USHORT body's answer is the service's, unless the gate
// answered first (test devices); a void body (DosExit) cannot fail, and the
// gate may only hold or stop its caller.
template <class R, class... P, class... A>
R Service(const char* name, R (*body)(InService, P...), A&&... args);

// Held by a service's body while it runs: the proof that it came in
// through Service, on the host stack.
class InService {
  private:
    // User-provided, so that no one else can make one as an aggregate.
    InService() {}
    template <class R, class... P, class... A>
    friend R Service(const char* name, R (*body)(InService, P...), A&&... args);
};

// The gate of every service: start-up, stop, critical section, signals,
// faults, the information segment (kernel/gate.cpp).  Holds the calling
// thread while another thread owns the critical section or the process is
// ending; on thread 1 runs a pending signal handler; keeps the global
// information segment current.  Returns the return code that the test seam
// made this service answer (the service then returns it at once), else 0.
// Service passes it first; a body that waited passes it again before it
// goes on, with its service's name.
USHORT ServiceEnter(InService in, const char* service);

template <class R, class... P, class... A>
R Service(const char* name, R (*body)(InService, P...), A&&... args) {
    static_assert(std::is_same_v<R, USHORT> || std::is_void_v<R>, "a service answers a USHORT or nothing");
    const InService in;
    if constexpr (std::is_void_v<R>) {
        OnHostStack([&] {
            ServiceEnter(in, name);
            body(in, std::forward<A>(args)...);
        });
    } else {
        return OnHostStack([&]() -> USHORT {
            if (USHORT rc = ServiceEnter(in, name)) return rc;
            return body(in, std::forward<A>(args)...);
        });
    }
}

}  // namespace plat

#endif  // TRELVO_PLATFORM_SERVICE_H
