// SPDX-License-Identifier: MIT
// emulation.h - what a user-mode emulator (qemu-user) cannot do for the
// programs it runs, found out at run time on this process.
//
// A cross build's tests run under such an emulator, the test programs and
// the programs they start alike.  A few host facilities are not there: the
// emulator answers /proc/PID/stat with a state of its own ("0"), takes the
// last real-time signals for itself, refuses PR_SET_CHILD_SUBREAPER, and
// cannot start at all under the tightest resource limits.  Each check here
// tries the facility and returns why it is missing, or "" when it works, so
// that a test skips with that reason only where it is so.
#ifndef TRELVO_TESTS_E2E_EMULATION_H
#define TRELVO_TESTS_E2E_EMULATION_H

#include <errno.h>
#include <pthread.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/wait.h>

#include <cctype>
#include <cstdio>
#include <string>

namespace e2e {
namespace emulation {

// This process's state in /proc/self/stat is a letter ("R" while it reads
// it); an emulator writes the line itself with "0" there.
inline std::string ProcStatFaked() {
    FILE* f = fopen("/proc/self/stat", "r");
    if (f == nullptr) return "";
    char line[512] = {};
    const bool got = fgets(line, sizeof line, f) != nullptr;
    fclose(f);
    const char* close = got ? strrchr(line, ')') : nullptr;
    if (close == nullptr || close[1] != ' ') return "";
    const unsigned char state = static_cast<unsigned char>(close[2]);
    if (std::isalpha(state)) return "";
    return std::string("/proc/self/stat gives the state '") + char(state) +
           "' (a user-mode emulator writes that line itself)";
}

// Whether a signal raised in this process reaches its handler.
namespace detail {
inline volatile sig_atomic_t& Caught() {
    static volatile sig_atomic_t caught = 0;
    return caught;
}
inline void Catch(int sig) { Caught() = sig; }
}  // namespace detail
// Asked of the real-time signals only: the others this process could not
// take itself without ending or stopping.
inline std::string SignalNotDelivered(int sig) {
    if (sig < SIGRTMIN || sig > SIGRTMAX) return "";
    struct sigaction sa = {}, old = {};
    sa.sa_handler = detail::Catch;
    sigemptyset(&sa.sa_mask);
    if (sigaction(sig, &sa, &old) != 0)
        return "signal " + std::to_string(sig) + " cannot be caught here: " + strerror(errno);
    sigset_t set, was;
    sigemptyset(&set);
    sigaddset(&set, sig);
    pthread_sigmask(SIG_UNBLOCK, &set, &was);
    detail::Caught() = 0;
    const int rc = raise(sig);
    const int err = errno;
    const bool caught = detail::Caught() == sig;
    pthread_sigmask(SIG_SETMASK, &was, nullptr);
    sigaction(sig, &old, nullptr);
    if (caught) return "";
    return "signal " + std::to_string(sig) + " is not delivered here" +
           (rc != 0 ? std::string(" (raise: ") + strerror(err) + ")" : std::string()) +
           " (a user-mode emulator keeps the last real-time signals for itself)";
}

// Whether this process may become a subreaper; it is one afterwards.
inline std::string SubreaperRefused() {
    if (prctl(PR_SET_CHILD_SUBREAPER, 1) == 0) return "";
    return std::string("prctl(PR_SET_CHILD_SUBREAPER) refused: ") + strerror(errno) +
           " (a user-mode emulator does not pass it on)";
}

// Whether the program starts at all after the shell commands in prefix:
// `program --version` is its smallest run.  Only asked when this process
// is emulated (ProcStatFaked), where the emulator itself must start first;
// near its own limits it starts only now and then (qemu-user under a 16 KiB
// stack: about one time in two on s390x, one in three on armhf), so one
// failure counts, and the case runs only after kStartTries starts in a row:
// a start that works one time in two passes them all about once in a
// million runs.
inline constexpr int kStartTries = 20;
inline std::string CannotStartUnder(const std::string& prefix, const std::string& program) {
    if (ProcStatFaked().empty()) return "";
    const std::string plain = "'" + program + "' --version >/dev/null 2>&1";
    if (system(plain.c_str()) != 0) return "";  // the test itself will say why
    for (int attempt = 0; attempt < kStartTries; ++attempt) {
        FILE* p =
            popen(("/bin/sh -c \"" + prefix + "; exec '" + program + "' --version\" 2>&1").c_str(), "r");
        if (p == nullptr) return "";
        std::string said;
        char buf[256];
        while (fgets(buf, sizeof buf, p) != nullptr) said += buf;
        const int st = pclose(p);
        if (WIFEXITED(st) && WEXITSTATUS(st) == 0) continue;
        while (!said.empty() && (said.back() == '\n' || said.back() == ' ')) said.pop_back();
        if (said.empty() && WIFSIGNALED(st)) said = strsignal(WTERMSIG(st));
        return "the emulated program cannot start under '" + prefix + "' (start " +
               std::to_string(attempt + 1) + " of " + std::to_string(kStartTries) + " failed)" +
               (said.empty() ? std::string() : ": " + said);
    }
    return "";
}

}  // namespace emulation
}  // namespace e2e

#endif
