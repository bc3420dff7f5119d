// SPDX-License-Identifier: MIT
// hostkeys.cpp - terminal input on the host: the host's KeySource.
//
// Reads the terminal without waiting: standard input if it is the terminal,
// else /dev/tty.  A background job does not read (the read would stop the
// process); the end of input or a read error is a hang-up.
#include "internal.h"
#include "kbd/private.h"
#include "numbers.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

namespace plat {

namespace {

constexpr size_t kRawLimit = 512;             // bytes held undecoded
constexpr int64_t kWaitSliceNs = 20 * kMsNs;  // IO_WAIT polls the host this often

// The host's input: standard input if it is the terminal, else /dev/tty.
// kbd.mu held.
void OpenHost(KbdState& k) {
    if (k.hostOpened) return;
    k.hostOpened = true;
    k.escDelayNs = EscDelayFromEnv();
    if (isatty(STDIN_FILENO)) {
        k.fd = STDIN_FILENO;
    } else {
        k.fd = open("/dev/tty", O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        if (k.fd < 0) k.gone = true;
    }
}

// Reads what the host has for us now, without waiting.  Standard input is
// polled rather than made non-blocking, as its file description is shared
// with the shell.  kbd.mu held.
void ReadHost(KbdState& k) {
    // A background job leaves the terminal's input to the shell (a read
    // would stop the process); the keys wait until it is in the foreground.
    if (k.fd >= 0) {
        const pid_t fg = tcgetpgrp(k.fd);
        if (fg > 0 && fg != getpgrp()) {
            k.background = true;
            return;
        }
        if (k.background) {
            k.background = false;
            VideoForeground();
        }
    }
    for (int round = 0; round < 8 && !k.gone && k.raw.size() < kRawLimit; ++round) {
        struct pollfd p = {k.fd, POLLIN, 0};
        const int r = poll(&p, 1, 0);
        if (r <= 0) return;
        if (p.revents & POLLNVAL) {
            k.gone = true;
            return;
        }
        unsigned char buf[256];
        const size_t room = kRawLimit - k.raw.size();
        const ssize_t n = read(k.fd, buf, room < sizeof buf ? room : sizeof buf);
        if (n > 0) {
            k.raw.append(reinterpret_cast<char*>(buf), static_cast<size_t>(n));
            k.rawLastNs = NowNs();
            continue;
        }
        if (n == 0 || errno == EIO || errno == ENXIO || errno == EBADF) {
            // The terminal is gone: the process ends as at a hang-up.
            k.gone = true;
            TerminalHungUp();
        }
        return;
    }
}

void PullHost(KbdState& k) {
    OpenHost(k);
    ReadHost(k);
}

// The terminal is polled a slice at a time while a read waits.
int64_t NextPoll(const KbdState&, int64_t now) { return now + kWaitSliceNs; }

// Nothing tells the wait that bytes came; it polls again at the slice.
bool NeverDue(const KbdState&, int64_t) { return false; }

}  // namespace

const KeySource kHostKeySource = {PullHost, NextPoll, NeverDue};

}  // namespace plat
