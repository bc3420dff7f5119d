// SPDX-License-Identifier: MIT
// signaltable.cpp - host signals to OS/2 signals and back, from the one
// table in private.h; the sets of host signals that the signal thread
// takes and that trap.
#include "process/private.h"

#include "process/process.h"

namespace plat {
namespace kern {

namespace {

// The row of an OS/2 signal, nullptr if it has none.
const SignalRow* RowOf(USHORT os2) {
    for (const SignalRow& row : kSignalTable)
        if (row.os2 == os2) return &row;
    return nullptr;
}

}  // namespace

int HostOf(const SignalRow& row) { return row.host == kHostRtMin ? SIGRTMIN : row.host; }

// The host signal that stands for an OS/2 signal (SIGHUP for any other:
// a hang-up).
int HostSignalOf(USHORT os2) {
    const SignalRow* row = RowOf(os2);
    return row ? HostOf(*row) : SIGHUP;
}

USHORT Os2SignalOf(int host) {
    for (const SignalRow& row : kSignalTable)
        if (HostOf(row) == host) return row.os2;
    return 0;
}

bool IsKillSignal(USHORT os2) {
    const SignalRow* row = RowOf(os2);
    return row && row->endsUnhandled;
}

bool ValidSignal(USHORT os2) { return RowOf(os2) != nullptr; }

void HandledSignals(sigset_t* set) {
    sigemptyset(set);
    for (const SignalRow& row : kSignalTable) sigaddset(set, HostOf(row));
    for (int s : kJobAndTerminalSignals) sigaddset(set, s);
    for (int s : kUnattendedSignals) sigaddset(set, s);
    for (int s = SIGRTMIN; s <= SIGRTMAX; ++s) sigaddset(set, s);
}

void TrapSignals(sigset_t* set) {
    sigemptyset(set);
    for (int s : kTrapSignals) sigaddset(set, s);
}

void PlatformThreadBlocked(sigset_t* set) {
    sigfillset(set);
    for (int s : kTrapSignals) sigdelset(set, s);
    for (int s : kOutsideTrapSignals) sigaddset(set, s);
}

}  // namespace kern
}  // namespace plat
