// SPDX-License-Identifier: MIT
// idleclock.cpp - the idle clock (/proc/stat, the root group's busy time
// between its readings) and the idle-time class's sleeps on it.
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
// neither counts as kept waiting for its processor.  The machine's idle
// time is read once a check (four times a second), without the kernel's
// lock: /proc/stat at the first checks and then every two seconds, the
// root group's busy time (rootcpustat.cpp, some half of what /proc/stat
// costs to read) at the checks between, reckoned so that over each two
// seconds the clock moves as /proc/stat has it (IdleReckoning); where the
// root group's file is not there or does not keep to /proc/stat, every
// check reads /proc/stat.  A change of load shows at the next check, a
// quarter later at most.  An idle clock that cannot be read (no
// /proc/stat, an unreadable or malformed one) is a failure of the device
// that the sleep on it answers, never an idle machine: at the first check,
// or at the next reading of /proc/stat, two seconds later at most.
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

// The host's idle clock, from the aggregate line of /proc/stat (and the
// root group's busy time between) or the group's counters.
struct HostIdle {
    Lock m;
    int fd = -1;
    bool primed = false;
    bool measured = false;  // a share from two readings, not yet from boot
    int64_t lastNs = 0;
    unsigned long long lastIdle = 0, lastTotal = 0;
    unsigned basis = 0;  // the counters' ground: 0 the machine's, else the group's (cgroupcpu.cpp)
    double share = 1.0;
    double clock = 0;
    // The machine's: /proc/stat and the root group's busy time.
    IdleReckoning reckoning;
    RootCpuStat root;
    bool unitKnown = false;
};

// The host's idle clock; never destroyed.
HostIdle& HostIdleReading() {
    static HostIdle* h = new HostIdle;
    return *h;
}

}  // namespace

// /proc/stat's aggregate line "cpu ": false unless it holds at least the
// first four counters (user nice system idle), each a number.
bool ParseStatLine(const char* text, StatLine* line) {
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
    line->idle = f[3] + f[4];
    line->busy = f[0] + f[1] + f[2] + f[5] + f[6];
    line->steal = f[7];
    line->total = 0;
    for (unsigned long long v : f) line->total += v;
    return true;
}

bool ParseStat(const char* text, unsigned long long* idle, unsigned long long* total) {
    StatLine l;
    if (!ParseStatLine(text, &l)) return false;
    *idle = l.idle;
    *total = l.total;
    return true;
}

bool IdleReckoning::AnchorDue(int64_t now) const {
    return rootBad_ || !anchored_ || !rates_ || !lastRoot_ || now - anchorNs_ >= kAnchorNs;
}

void IdleReckoning::Forget() {
    anchored_ = rates_ = lastRoot_ = afterBack_ = false;
    credited_ = owed_ = 0;
}

bool IdleReckoning::Anchor(int64_t now, int64_t lastNs, const StatLine& s, int64_t statAt, bool statSure,
                           bool rootOk, uint64_t rootUs, int64_t rootAt, double* idleNs) {
    bool told = false;
    const bool back = anchored_ && (s.total < anchor_.total || s.idle < anchor_.idle ||
                                    s.busy < anchor_.busy || s.steal < anchor_.steal);
    if (anchored_ && !back && s.total > anchor_.total && now > anchorNs_) {
        const double total = double(s.total - anchor_.total);
        double share = double(s.idle - anchor_.idle) / total;
        share = share > 1 ? 1 : share;
        const double span = double(now - anchorNs_);
        const double stretch = now > lastNs ? double(now - lastNs) : 0;
        // What the stretches since the anchor should have given, and what
        // this one must give for it (within what it can hold).
        const double want = share * span + owed_ - credited_;
        const double give = want < 0 ? 0 : (want > stretch ? stretch : want);
        const double most = double(kQuarterNs);
        owed_ = want - give;
        owed_ = owed_ > most ? most : (owed_ < -most ? -most : owed_);
        *idleNs = give;
        told = true;
        // The rates over the time between the two reads of /proc/stat,
        // when both had a sure instant.  Rates from a stretch that began at
        // counters gone back would be a stretch of two grounds: the next
        // anchor measures them.
        const double between = double(statAt - anchorStatAt_);
        rates_ = !afterBack_ && statSure && anchorSure_ && between > 0;
        if (rates_) {
            cpus_ = total * unitNs_ / between;
            stealRate_ = double(s.steal - anchor_.steal) * unitNs_ / between;
        }
        afterBack_ = false;
        if (rootOk && anchorRoot_) {
            // The same counters; /proc/stat's are cut to its unit (five
            // of them, at either end), the root's to microseconds.
            const double root = double(int64_t(rootUs - anchorRootUs_)) * 1000;
            const double busy = double(s.busy - anchor_.busy) * unitNs_;
            const double room = total * unitNs_ / 50 + 10 * unitNs_;
            if (root < busy - room || root > busy + room) rootBad_ = true;
        }
    } else if (back) {
        // Counters that went back (a machine's counters cannot; a file
        // bound over /proc/stat can): start again from this reading.
        rates_ = false;
        afterBack_ = true;
        owed_ = 0;
    }
    anchored_ = true;
    anchorNs_ = now;
    anchor_ = s;
    anchorStatAt_ = statAt;
    anchorSure_ = statSure;
    anchorRoot_ = rootOk;
    anchorRootUs_ = rootUs;
    credited_ = 0;
    lastRoot_ = rootOk;
    lastRootUs_ = rootUs;
    lastRootAt_ = rootAt;
    return told;
}

bool IdleReckoning::Between(int64_t now, int64_t lastNs, uint64_t rootUs, int64_t rootAt, double* idleNs) {
    if (rootUs < lastRootUs_ || rootAt <= lastRootAt_ || cpus_ <= 0) {
        // Nothing to tell from: this check reads /proc/stat.
        lastRoot_ = false;
        return false;
    }
    const double busy = double(rootUs - lastRootUs_) * 1000 / double(rootAt - lastRootAt_);
    double share = 1 - (busy + stealRate_) / cpus_;
    share = share < 0 ? 0 : (share > 1 ? 1 : share);
    const double give = now > lastNs ? share * double(now - lastNs) : 0;
    credited_ += give;
    lastRootUs_ = rootUs;
    lastRootAt_ = rootAt;
    *idleNs = give;
    return true;
}

namespace {

// Reads the aggregate line of /proc/stat: 0, or the code of a device that
// cannot be opened, read or understood.
// *at: the instant of the reading, halfway through the read; *took: how
// long the read took.
USHORT ReadStat(HostIdle& h, StatLine* line, int64_t* at, int64_t* took) {
    if (h.fd < 0) h.fd = kern::OpenProcFile("/proc/stat");
    if (h.fd < 0) return errno == EMFILE || errno == ENFILE ? ERROR_TOO_MANY_OPEN_FILES : ERROR_GEN_FAILURE;
    char buf[256];
    const int64_t before = HostMonoNs();
    ssize_t n = pread(h.fd, buf, sizeof buf - 1, 0);
    const int64_t after = HostMonoNs();
    if (n <= 0) return ERROR_GEN_FAILURE;
    buf[n] = 0;
    *at = before + (after - before) / 2;
    *took = after - before;
    return ParseStatLine(buf, line) ? NO_ERROR : ERROR_GEN_FAILURE;
}

// The machine's idle time for the stretch from h.lastNs to now into
// *idleNs (*told false: none to tell), from /proc/stat at an anchor and
// from the root group's busy time between.  0, or the code of a /proc/stat
// that cannot be opened, read or understood.
USHORT ReadHostIdle(HostIdle& h, int64_t now, bool* told, double* idleNs) {
    uint64_t rootUs = 0;
    int64_t rootAt = 0, took = 0;
    if (!h.reckoning.AnchorDue(now)) {
        if (!ReadRootBusy(h.root, &rootUs, &rootAt, &took)) {
            // Gone, unreadable or not understood: /proc/stat at every
            // check from now on.
            h.reckoning.DropRoot();
        } else if (took <= kSureReadNs && h.reckoning.Between(now, h.lastNs, rootUs, rootAt, idleNs)) {
            *told = true;
            return NO_ERROR;
        }
    }
    StatLine line;
    int64_t statAt = 0, statTook = 0;
    if (USHORT rc = ReadStat(h, &line, &statAt, &statTook)) return rc;
    const bool rootOk =
        h.reckoning.RootServes() && ReadRootBusy(h.root, &rootUs, &rootAt, &took) && took <= kSureReadNs;
    *told = h.reckoning.Anchor(now, h.lastNs, line, statAt, statTook <= kSureReadNs, rootOk, rootUs, rootAt,
                               idleNs);
    return NO_ERROR;
}

}  // namespace

// The host's idle clock now: idle nanoseconds since start.  A reading
// younger than maxAgeNs is carried forward at its share instead of reading
// again.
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
    if (!h.unitKnown) {
        const long hz = sysconf(_SC_CLK_TCK);
        if (hz > 0) h.reckoning.SetStatUnitNs(1e9 / double(hz));
        h.unitKnown = true;
    }
    unsigned long long idle = 0, total = 0;
    // Inside a group whose CPU limit applies, the group's counters;
    // elsewhere the machine's.
    unsigned basis = 0;
    USHORT rc = cg::GroupIdleCounters(now, &idle, &total, &basis);
    bool told = false;
    double idleNs = 0;
    if (rc == NO_ERROR && basis == 0) {
        if (h.primed && h.basis != 0) h.reckoning.Forget();
        rc = ReadHostIdle(h, now, &told, &idleNs);
    }
    if (rc) return rc;
    const double stretch = h.primed && now > h.lastNs ? double(now - h.lastNs) : 0;
    if (h.primed && basis != h.basis) {
        // Counters of another ground: the clock goes on at its share until
        // the next reading measures one on the new ground.
        h.clock += h.share * stretch;
        h.measured = false;
    } else if (!h.primed) {
        // The counters since boot say nothing of now (a machine up for
        // minutes may have spent most of them building): idle until the
        // next reading tells.
        h.share = 1.0;
        h.primed = true;
    } else if (basis == 0) {
        if (told) {
            if (stretch > 0) h.share = idleNs / stretch;
            h.clock += idleNs;
            h.measured = true;
        } else {
            h.clock += h.share * stretch;
        }
    } else {
        if (total > h.lastTotal) {
            const double s = double(idle - h.lastIdle) / double(total - h.lastTotal);
            h.share = s < 0 ? 0 : (s > 1 ? 1 : s);
            h.measured = true;
        }
        h.clock += h.share * stretch;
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
