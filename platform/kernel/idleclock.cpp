// SPDX-License-Identifier: MIT
// idleclock.cpp - the idle clock (/proc/stat) and the idle-time class's
// sleeps on it.
//
// Idle-time class: a thread in class 1 sleeps on the idle clock, the
// integral of the share of the processors that was idle (host: the first
// line of /proc/stat; test devices: SetIdleShare over the settable clock).
// The clock is looked at when the sleep starts and then at checks at most a
// quarter (eight ticks) apart: a check falls on the latest timed wake-up of
// another thread of the process within the quarter (the gauges' sleeps of a
// quarter), or else a quarter on, so that the check costs the processors no
// wake-up of its own.  A sleep of D completes at the first look at which
// the idle clock has moved D since the sleep began.  A thread that comes
// straight back (within half a quarter) starts its next sleep where the
// last one ended on the idle clock, so the rounds that the idle clock made
// due by a check complete at that check, one after another, and none are
// gained or lost to the rounding; it catches up at most one quarter of
// idle time, so a thread held back (a critical section, a pop-up) does not
// rush through what it missed.  Time held at the gate does not count as
// time away: a thread the critical section held in its sleep and one it
// held at the entry of its next sleep both catch up that quarter, and
// neither counts as kept waiting for its processor.  /proc/stat is read
// once a check (four times a second), without the kernel's lock; a change
// of load shows at the next check, a quarter later at most.  An idle clock that cannot be
// read (no /proc/stat, an unreadable or malformed one) is a failure of the
// device that the sleep on it answers, never an idle machine.
// Inside a control group whose CPU limit applies, the counters are the
// group's usage over what its limit allows (cgroupcpu.cpp) instead.
#include "kernel/cgroup.h"
#include "kernel/private.h"
#include "service.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace plat {
namespace kern {

// The next look at the idle clock for an idle-time wait of me: a quarter
// after now, or the latest timed wake-up of another thread of the process
// that comes before, so that the check and that wake-up are one wake-up of
// the processor.  KernelState().m held.
int64_t NextCheck(ThreadRec* me, int64_t now) {
    const int64_t limit = TickDeadline(now, kQuarterTicks);
    int64_t best = -1;
    for (ThreadRec* r : KernelState().waiters)
        if (r != me && r->proc == me->proc && r->blocked && !r->idleWait && !r->handWait &&
            r->deadline > now && r->deadline <= limit && r->deadline > best)
            best = r->deadline;
    return best >= 0 ? best : limit;
}

namespace {

// The host's idle clock, from the aggregate line of /proc/stat.
struct HostIdle {
    Lock m;
    int fd = -1;
    bool primed = false;
    bool measured = false;  // a share from two readings, not yet from boot
    int64_t lastNs = 0;
    unsigned long long lastIdle = 0, lastTotal = 0;
    unsigned basis = 0;  // the counters' ground: 0 /proc/stat, else the group's (cgroupcpu.cpp)
    double share = 1.0;
    double clock = 0;
};

// The host's idle clock; never destroyed.
HostIdle& HostIdleReading() {
    static HostIdle* h = new HostIdle;
    return *h;
}

}  // namespace

// Reads idle + iowait and the total of the aggregate line "cpu " of
// /proc/stat's text; false unless it holds at least the first four counters
// (user nice system idle), each a number.
bool ParseStat(const char* text, unsigned long long* idle, unsigned long long* total) {
    if (std::strncmp(text, "cpu ", 4) != 0) return false;
    unsigned long long f[8] = {};
    const char* s = text + 4;
    int got = 0;
    for (; got < 8; ++got) {
        while (*s == ' ') ++s;
        if (*s < '0' || *s > '9') break;
        char* end;
        errno = 0;
        f[got] = std::strtoull(s, &end, 10);
        if (errno == ERANGE || (*end != ' ' && *end != '\n' && *end != '\0')) return false;
        s = end;
    }
    if (got < 4) return false;
    // user nice system idle iowait irq softirq steal; guest time is already
    // inside user and nice.
    *idle = f[3] + f[4];
    *total = 0;
    for (unsigned long long v : f) *total += v;
    return true;
}

namespace {

// Reads the aggregate line of /proc/stat: 0, or the code of a device that
// cannot be opened, read or understood.
USHORT ReadStat(HostIdle& h, unsigned long long* idle, unsigned long long* total) {
    if (h.fd < 0) h.fd = kern::OpenProcFile("/proc/stat");
    if (h.fd < 0) return errno == EMFILE || errno == ENFILE ? ERROR_TOO_MANY_OPEN_FILES : ERROR_GEN_FAILURE;
    char buf[256];
    ssize_t n = pread(h.fd, buf, sizeof buf - 1, 0);
    if (n <= 0) return ERROR_GEN_FAILURE;
    buf[n] = 0;
    return ParseStat(buf, idle, total) ? NO_ERROR : ERROR_GEN_FAILURE;
}

}  // namespace

// The host's idle clock now: idle nanoseconds since start.  A reading
// younger than maxAgeNs is carried forward at its share instead of reading
// /proc/stat again.
USHORT HostIdleClock(int64_t now, int64_t maxAgeNs, double* clock) {
    HostIdle& h = HostIdleReading();
    std::lock_guard<Lock> g(h.m);
    // Until a share has been measured the first reading is kept for a tick
    // at most.
    if (!h.measured && maxAgeNs > kTickNs) maxAgeNs = kTickNs;
    if (h.primed && now >= h.lastNs && now - h.lastNs < maxAgeNs) {
        *clock = h.clock + h.share * double(now - h.lastNs);
        return NO_ERROR;
    }
    unsigned long long idle, total;
    // Inside a group whose CPU limit applies, the group's counters;
    // elsewhere /proc/stat's.
    unsigned basis = 0;
    USHORT rc = cg::GroupIdleCounters(now, &idle, &total, &basis);
    if (rc == NO_ERROR && basis == 0) rc = ReadStat(h, &idle, &total);
    if (rc) return rc;
    if (h.primed && basis != h.basis) {
        // Counters of another ground: the clock goes on at its share until
        // the next reading measures one on the new ground.
        h.clock += h.share * double(now - h.lastNs);
        h.measured = false;
    } else if (!h.primed) {
        // The counters since boot say nothing of now (a machine up for
        // minutes may have spent most of them building): idle until the
        // next reading tells.
        h.share = 1.0;
        h.primed = true;
    } else {
        if (total > h.lastTotal) {
            const double s = double(idle - h.lastIdle) / double(total - h.lastTotal);
            h.share = s < 0 ? 0 : (s > 1 ? 1 : s);
            h.measured = true;
        }
        h.clock += h.share * double(now - h.lastNs);
    }
    h.basis = basis;
    h.lastNs = now;
    h.lastIdle = idle;
    h.lastTotal = total;
    *clock = h.clock;
    return NO_ERROR;
}

// An idle-time thread back late (late: how much): kept waiting for its
// processor, it spreads to all; on time after its spread, it goes back.
// Kept waiting again within as long after, it spreads twice as long.
void NoteIdleTimeliness(ThreadRec* me, int64_t now, int64_t late) {
    if (late > kIdleLateNs) {
        if (me->spreadUntil < 0) {
            const bool again = me->spreadEnded >= 0 && now - me->spreadEnded < me->spreadFor;
            me->spreadFor = again ? std::min(2 * me->spreadFor, kSpreadMostNs) : kSpreadFirstNs;
            SpreadIdleThread(me, true);
        }
        me->spreadUntil = now + me->spreadFor;
    } else if (me->spreadUntil >= 0 && now >= me->spreadUntil) {
        SpreadIdleThread(me, false);
        me->spreadUntil = -1;
        me->spreadEnded = now;
    }
}

// Sets up a time-out of ms (> 0): on the clock proper, or on the idle clock
// for an idle-time OS/2 thread.  KernelState().m held (let go meanwhile while the
// host's idle clock is read).
USHORT SetUpTimeout(std::unique_lock<Lock>& lk, WaitFor& w, ThreadRec* me, LONG ms) {
    const int64_t ticks = TicksFor(static_cast<uint32_t>(ms));
    if (me->tid != 0 && me->prtyClass == PRTYC_IDLETIME) {
        const double need = double(ticks * kTickNs);
        // A thread straight back from its last sleep has just looked at the
        // idle clock: that reading, carried forward, starts this one.
        int64_t now;
        double v;
        if (USHORT rc = KernelDevicesInUse().idleNow(lk, kIdleReadNs, &now, &v)) return rc;
        double start = v;
        if (me->idleLastWakeNs != INT64_MIN && now - me->idleLastWakeNs < kIdleBackNs)
            KernelDevicesInUse().noteLateness(me, now, now - me->idleLastWakeNs);
        if (me->idleLastWakeNs != INT64_MIN && now - me->idleLastWakeNs < kIdleBackNs &&
            me->idleLastDeadline <= v + kIdleSlackNs) {
            // Straight back: go on from where the last sleep ended (a sleep
            // let go a little short passes the rest on to this one, and the
            // rounds made due by a check complete there one after another),
            // but never catch up more than a quarter of idle time.
            start = std::max(me->idleLastDeadline, v - double(kQuarterNs));
        }
        w.idle = true;
        w.idleStart = start;
        w.idleNeed = need;
        w.deadline = -1;
    } else {
        w.idle = false;
        w.deadline = TickDeadline(NowNs(), ticks);
    }
    return NO_ERROR;
}

// An idle-clock time-out passed: the next sleep may go on from its end.
void NoteIdleWake(ThreadRec* me, const WaitFor& w) {
    me->idleLastDeadline = w.idleStart + w.idleNeed;
    me->idleLastWakeNs = NowNs();
}

}  // namespace kern
}  // namespace plat
