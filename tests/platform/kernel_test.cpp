// Kernel services on the test devices: the tick clock, semaphores, the
// critical section, the idle-time class, threads on their own stacks,
// priorities, the exit list, endings, signals, fault injection and the
// global information segment.  Times are clock milliseconds since Reset.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "internal.h"
#include "kernel/private.h"
#include "os2.h"
#include "testdev.h"

namespace {

// State shared with thread routines (which take no arguments).
std::atomic<int> gCount{0};
std::atomic<int> gCount2{0};
std::atomic<long> gWhen{-1};
ULONG gSem = 0;
ULONG gSem2 = 0;
std::mutex gLogM;
std::string gLog;
PBYTE gLocalAt = nullptr;
TID gTidSeen = 0;
TID gTidGiven = 0;

void Log(const std::string& s) {
    std::lock_guard<std::mutex> g(gLogM);
    gLog += s;
}

long NowMs() { return static_cast<long>(plat::NowNs() / 1000000); }

// Starts fn on a fresh segment of size bytes; the TID.
TID Spawn(PFNTHREAD fn, USHORT size = 16384) {
    SEL sel = 0;
    EXPECT_EQ(DosAllocSeg(size, &sel, 0), NO_ERROR);
    TID tid = 0;
    EXPECT_EQ(DosCreateThread(fn, &tid, static_cast<PBYTE>(MAKEP(sel, size - 2))), NO_ERROR);
    return tid;
}

// Thread 1's usual end: waits for good, as TavWaitForever does.
void WaitForever() {
    ULONG sem = 0;
    DosSemSetWait(&sem, -1);
}

class KernelTest : public ::testing::Test {
  protected:
    void SetUp() override {
        testdev::Reset();
        gCount = 0;
        gCount2 = 0;
        gWhen = -1;
        gSem = 0;
        gSem2 = 0;
        gLog.clear();
        gLocalAt = nullptr;
        gTidSeen = 0;
        gTidGiven = 0;
    }
    void TearDown() override { testdev::Kill(); }
};

// ---- the clock --------------------------------------------------------------

TEST_F(KernelTest, SleepLastsWholeTicks) {
    struct Case {
        const char* name;
        ULONG ms;
        int64_t ns;
    } cases[] = {
        {"0 returns at once", 0, 0},
        {"1 is one tick", 1, 31250000},
        {"31 is one tick", 31, 31250000},
        {"32 is two ticks", 32, 62500000},
        {"63 is three ticks", 63, 93750000},
        {"250 is eight ticks", 250, 250000000},
        {"1000 is a second", 1000, 1000000000},
    };
    for (const Case& c : cases) {
        testdev::Reset();
        static ULONG ms;
        static std::atomic<int64_t> took;
        ms = c.ms;
        took = -1;
        const int rc = testdev::Run([] {
            const int64_t a = plat::NowNs();
            DosSleep(ms);
            took = plat::NowNs() - a;
        });
        EXPECT_EQ(rc, 0) << c.name;
        EXPECT_EQ(took.load(), c.ns) << c.name;
    }
}

TEST_F(KernelTest, SleepOnTheTestsOwnThreadMovesTheClock) {
    EXPECT_EQ(DosSleep(250), NO_ERROR);
    EXPECT_EQ(testdev::ElapsedMs(), 250u);
    EXPECT_EQ(DosSleep(32), NO_ERROR);
    EXPECT_EQ(plat::NowNs(), 312500000);
}

// A thread that sleeps 32 ms in a loop wakes every second tick, without
// drift from the time it spends between sleeps.
TEST_F(KernelTest, PeriodicSleepDoesNotDrift) {
    testdev::Start([] {
        Spawn([] {
            for (;;) {
                ++gCount;
                DosSleep(32);
            }
        });
        WaitForever();
    });
    const int before = gCount;
    testdev::Advance(10000);
    EXPECT_EQ(gCount - before, 160);
}

// ---- semaphores -------------------------------------------------------------

TEST_F(KernelTest, RequestTimesOutWhenNobodyClears) {
    testdev::Start([] {
        DosSemSet(&gSem);
        const USHORT rc = DosSemRequest(&gSem, 1000);
        gCount = rc;
        gWhen = NowMs();
        WaitForever();
    });
    testdev::Advance(999);
    EXPECT_EQ(gWhen.load(), -1) << "returned before its time-out";
    testdev::Advance(100);
    EXPECT_EQ(gCount.load(), ERROR_SEM_TIMEOUT);
    EXPECT_EQ(gWhen.load(), 1000);
}

TEST_F(KernelTest, RequestObtainsWhenAnotherThreadClears) {
    testdev::Start([] {
        DosSemSet(&gSem);
        Spawn([] {
            DosSleep(250);
            DosSemClear(&gSem);
            WaitForever();
        });
        gCount = DosSemRequest(&gSem, 1000);
        gWhen = NowMs();
        WaitForever();
    });
    testdev::Advance(2000);
    EXPECT_EQ(gCount.load(), NO_ERROR);
    EXPECT_EQ(gWhen.load(), 250);
    EXPECT_NE(gSem, 0u) << "the request sets the semaphore it obtains";
}

TEST_F(KernelTest, SemaphoreCallsWithoutWaiting) {
    ULONG sem = 0;
    EXPECT_EQ(DosSemRequest(&sem, 0), NO_ERROR) << "clear: obtained at once";
    EXPECT_NE(sem, 0u);
    EXPECT_EQ(DosSemRequest(&sem, 0), ERROR_SEM_TIMEOUT) << "set, no wait";
    EXPECT_EQ(DosSemWait(&sem, 0), ERROR_SEM_TIMEOUT);
    EXPECT_EQ(DosSemClear(&sem), NO_ERROR);
    EXPECT_EQ(sem, 0u);
    EXPECT_EQ(DosSemWait(&sem, 0), NO_ERROR);
    EXPECT_EQ(sem, 0u) << "DosSemWait does not set";
    EXPECT_EQ(DosSemSet(&sem), NO_ERROR);
    EXPECT_EQ(DosSemRequest(&sem, 100), ERROR_SEM_TIMEOUT);
    EXPECT_EQ(testdev::ElapsedMs(), 125u) << "a time-out counts whole ticks";
    EXPECT_EQ(DosSemRequest(nullptr, 0), ERROR_INVALID_HANDLE);
}

TEST_F(KernelTest, SetWaitReturnsWhenCleared) {
    testdev::Start([] {
        Spawn([] {
            DosSleep(500);
            DosSemClear(&gSem);
            WaitForever();
        });
        gCount = DosSemSetWait(&gSem, -1);
        gWhen = NowMs();
        WaitForever();
    });
    testdev::Advance(400);
    EXPECT_NE(gSem, 0u) << "DosSemSetWait sets first";
    EXPECT_EQ(gWhen.load(), -1);
    testdev::Advance(200);
    EXPECT_EQ(gCount.load(), NO_ERROR);
    EXPECT_EQ(gWhen.load(), 500);
}

// ---- the critical section ---------------------------------------------------

void CountingThread() {
    for (;;) {
        ++gCount;
        DosSleep(32);
    }
}

TEST_F(KernelTest, CriticalSectionStopsTheOtherThreads) {
    static std::vector<int> seen;
    static std::vector<USHORT> rcs;
    seen.clear();
    rcs.clear();
    testdev::Start([] {
        Spawn(CountingThread);
        DosSleep(250);
        rcs.push_back(DosEnterCritSec());
        rcs.push_back(DosEnterCritSec());  // nested
        seen.push_back(gCount);
        DosSleep(500);
        seen.push_back(gCount);           // no progress while held
        rcs.push_back(DosExitCritSec());  // one entry left: still held
        DosSleep(500);
        seen.push_back(gCount);
        rcs.push_back(DosExitCritSec());  // left: the counter goes on
        DosSleep(500);
        seen.push_back(gCount);
        rcs.push_back(DosExitCritSec());  // nothing left to exit
        WaitForever();
    });
    testdev::Advance(3000);
    ASSERT_EQ(seen.size(), 4u);
    EXPECT_GT(seen[0], 0);
    EXPECT_EQ(seen[1], seen[0]) << "progress while the section was held";
    EXPECT_EQ(seen[2], seen[0]) << "progress after one of two exits";
    EXPECT_GE(seen[3], seen[0] + 7) << "no progress after the section was left";
    const std::vector<USHORT> want = {NO_ERROR, NO_ERROR, NO_ERROR, NO_ERROR, ERROR_CRITSEC_UNDERFLOW};
    EXPECT_EQ(rcs, want);
}

// A thread asleep when the section is taken does not come back from its
// sleep until the section is left.
TEST_F(KernelTest, SleeperComesBackOnlyAfterTheSectionIsLeft) {
    testdev::Start([] {
        Spawn([] {
            DosSleep(100);
            gWhen = NowMs();
            WaitForever();
        });
        DosSleep(1);  // the new thread is asleep by now
        DosEnterCritSec();
        DosSleep(500);
        DosExitCritSec();
        WaitForever();
    });
    testdev::Advance(1000);
    EXPECT_EQ(gWhen.load(), 531) << "31.25 ms + 500 ms, when the section was left";
}

TEST_F(KernelTest, ExitCritSecOfAnotherThreadsSectionIsUnderflow) {
    testdev::Start([] {
        DosEnterCritSec();
        Spawn([] {
            gCount = DosExitCritSec();
            WaitForever();
        });
        DosSleep(100);
        DosExitCritSec();  // now the new thread runs
        WaitForever();
    });
    testdev::Advance(500);
    EXPECT_EQ(gCount.load(), ERROR_CRITSEC_UNDERFLOW);
}

// ---- the idle-time class ----------------------------------------------------

TEST_F(KernelTest, IdleClassSleepsPassInTheIdleShare) {
    struct Case {
        const char* name;
        double share;
        int rounds;  // in 5 s of clock time
    } cases[] = {
        {"idle machine", 1.0, 80},
        {"half busy", 0.5, 40},
        {"three quarters busy", 0.25, 20},
        // Shares that do not divide a tick: some sleeps end a little short
        // and the next makes up the rest, so none are gained or lost.
        {"seven tenths busy", 0.3, 24},
        {"three tenths busy", 0.7, 56},
        {"a tenth busy", 0.9, 72},
        {"fully busy", 0.0, 0},
    };
    for (const Case& c : cases) {
        testdev::Reset();
        gCount = 0;
        testdev::Start([] {
            Spawn([] {
                DosSetPrty(PRTYS_THREAD, PRTYC_IDLETIME, 0, 0);
                for (;;) {
                    ++gCount;
                    DosSleep(32);
                }
            });
            WaitForever();
        });
        testdev::SetIdleShare(c.share);
        testdev::Advance(1000);
        const int before = gCount;
        testdev::Advance(5000);
        EXPECT_NEAR(gCount - before, c.rounds, 1) << c.name;
        testdev::Kill();
    }
}

// /proc/stat's aggregate line: what the idle clock takes, and what it
// refuses rather than reading as an idle machine.
TEST(IdleClockText, StatLinesTable) {
    struct Case {
        const char* text;
        bool ok;
        unsigned long long idle, total;
    } cases[] = {
        {"cpu  10 2 30 400 5 6 7 8 9 10\ncpu0 1 2 3 4\n", true, 405, 468},
        {"cpu 1 2 3 4\n", true, 4, 10},
        {"cpu 1 2 3 4", true, 4, 10},
        {"", false, 0, 0},
        {"\n", false, 0, 0},
        {"cpu\n", false, 0, 0},
        {"cpu 1 2 3\n", false, 0, 0},
        {"cpu garbage here and there\n", false, 0, 0},
        {"cpu 1 2 3 4x 5\n", false, 0, 0},
        {"cpu -1 2 3 4\n", false, 0, 0},
        {"cpu 1 2 3 99999999999999999999999\n", false, 0, 0},
        {"intr 1 2 3 4\ncpu 1 2 3 4\n", false, 0, 0},
        {"cpu0 1 2 3 4\n", false, 0, 0},
        {"\x7f"
         "ELF\x02\x01",
         false, 0, 0},
    };
    for (const Case& c : cases) {
        unsigned long long idle = 77, total = 77;
        EXPECT_EQ(plat::kern::ParseStat(c.text, &idle, &total), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(idle, c.idle) << c.text;
            EXPECT_EQ(total, c.total) << c.text;
        }
    }
}

// An idle clock that cannot be read is answered by the sleeps and time-outs
// on it, in progress and new, with the device's code; nothing passes on it
// meanwhile, and the clock proper is not touched.
TEST_F(KernelTest, IdleClockThatCannotBeReadIsTheIdleTimeWaitsAnswer) {
    static std::atomic<int> sleepRc{-1}, semRc{-1}, rounds{0}, regular{0};
    sleepRc = semRc = -1;
    rounds = regular = 0;
    testdev::Start([] {
        Spawn([] {
            DosSetPrty(PRTYS_THREAD, PRTYC_IDLETIME, 0, 0);
            for (;;) {
                const USHORT rc = DosSleep(1000);
                if (rc != NO_ERROR) {
                    sleepRc = rc;
                    semRc = DosSemRequest(&gSem, 1000);  // set: only the time-out ends it
                    WaitForever();
                }
                ++rounds;
            }
        });
        Spawn([] {
            for (;;) {
                DosSleep(250);
                ++regular;
            }
        });
        WaitForever();
    });
    gSem = 1;
    testdev::Advance(2500);
    EXPECT_EQ(rounds.load(), 2);
    testdev::SetIdleClockFault(ERROR_GEN_FAILURE);
    testdev::Advance(300);
    EXPECT_EQ(sleepRc.load(), ERROR_GEN_FAILURE) << "a sleep in progress";
    EXPECT_EQ(semRc.load(), ERROR_GEN_FAILURE) << "a new time-out";
    EXPECT_EQ(rounds.load(), 2);
    EXPECT_EQ(regular.load(), 11) << "sleeps on the clock proper go on";
    testdev::Kill();
    gSem = 0;
}

// The pair of threads that the CPU gauge uses: an idle-time thread clearing
// a semaphore every 32 ms, a time-critical one counting the clears between
// two changes of the seconds field.
TEST_F(KernelTest, IdlePairCountsSixteenCyclesASecondOnAnIdleMachine) {
    static std::vector<int> counts;
    counts.clear();
    testdev::Start([] {
        SEL g, l;
        DosGetInfoSeg(&g, &l);
        static GINFOSEG* gi;
        gi = static_cast<GINFOSEG*>(MAKEP(g, 0));
        Spawn([] {
            DosSetPrty(PRTYS_THREAD, PRTYC_IDLETIME, 0, 0);
            for (;;) {
                DosSemClear(&gSem);
                DosSleep(32);
            }
        });
        Spawn([] {
            DosSetPrty(PRTYS_THREAD, PRTYC_TIMECRITICAL, 31, 0);
            ULONG last = gi->time;
            int n = 0;
            for (;;) {
                const USHORT rc = DosSemRequest(&gSem, 1000);
                if (rc == ERROR_SEM_TIMEOUT) {
                    counts.push_back(-1);
                    continue;
                }
                ++n;
                if (gi->time != last) {
                    last = gi->time;
                    counts.push_back(n);
                    n = 0;
                }
            }
        });
        WaitForever();
    });
    testdev::Advance(5000);
    ASSERT_GE(counts.size(), 4u);
    for (size_t i = 1; i < counts.size(); ++i) EXPECT_EQ(counts[i], 16) << "second " << i;
    counts.clear();
    testdev::SetIdleShare(0.0);
    testdev::Advance(3000);
    ASSERT_GE(counts.size(), 2u);
    EXPECT_EQ(counts.back(), -1) << "a busy machine gives time-outs";
}

// The idle clock is looked at a quarter apart: the rounds it made due come
// back at the check, one after another, as many as the share gives.
TEST_F(KernelTest, IdleRoundsCompleteTogetherAtTheQuarters) {
    struct Case {
        const char* name;
        double share;
        std::vector<int> perQuarter;  // rounds at the checks from 1 s on
    } cases[] = {
        {"idle machine", 1.0, {4, 4, 4, 4}},         {"half busy", 0.5, {2, 2, 2, 2}},
        {"three quarters busy", 0.25, {1, 1, 1, 1}}, {"seven eighths busy", 0.125, {0, 1, 0, 1}},
        {"fully busy", 0.0, {0, 0, 0, 0}},
    };
    static std::vector<long> at;
    for (const Case& c : cases) {
        testdev::Reset();
        {
            std::lock_guard<std::mutex> g(gLogM);
            at.clear();
        }
        testdev::Start([] {
            Spawn([] {
                DosSetPrty(PRTYS_THREAD, PRTYC_IDLETIME, 0, 0);
                for (;;) {
                    DosSleep(32);
                    std::lock_guard<std::mutex> g(gLogM);
                    at.push_back(NowMs());
                }
            });
            WaitForever();
        });
        testdev::SetIdleShare(c.share);
        testdev::Advance(2000);
        std::vector<int> got(4, 0);
        {
            std::lock_guard<std::mutex> g(gLogM);
            for (long t : at) {
                EXPECT_EQ(t % 250, 0) << c.name << ": a round came back between checks, at " << t;
                if (t > 1000 && t <= 2000) ++got[(t - 1001) / 250];
            }
        }
        EXPECT_EQ(got, c.perQuarter) << c.name;
        testdev::Kill();
    }
}

// A check falls on another thread's timed wake-up within the quarter, so
// that the two are one wake-up.
TEST_F(KernelTest, IdleCheckJoinsAnotherThreadsWakeUp) {
    static std::vector<long> idleAt, gaugeAt;
    idleAt.clear();
    gaugeAt.clear();
    testdev::Start([] {
        Spawn([] {
            for (;;) {
                DosSleep(250);
                std::lock_guard<std::mutex> g(gLogM);
                gaugeAt.push_back(NowMs());
            }
        });
        DosSleep(100);  // the idle-time thread starts four ticks off the gauge
        Spawn([] {
            DosSetPrty(PRTYS_THREAD, PRTYC_IDLETIME, 0, 0);
            for (;;) {
                DosSleep(32);
                std::lock_guard<std::mutex> g(gLogM);
                idleAt.push_back(NowMs());
            }
        });
        WaitForever();
    });
    testdev::Advance(3000);
    std::lock_guard<std::mutex> g(gLogM);
    ASSERT_GE(gaugeAt.size(), 8u);
    int late = 0;
    for (long t : idleAt) {
        if (t <= 1000) continue;
        ++late;
        EXPECT_NE(std::find(gaugeAt.begin(), gaugeAt.end(), t), gaugeAt.end())
            << "an idle round at " << t << " ms, when the gauge did not wake";
    }
    EXPECT_EQ(late, 32) << "two seconds of an idle machine";
}

// An idle-time thread's clear hands over: the counting thread takes each of
// the rounds that come back together, from one idle-time thread or two.
TEST_F(KernelTest, IdleClearsReachTheWaiterOneByOne) {
    struct Case {
        const char* name;
        int idleThreads;
        double share;
        int perSecond;
    } cases[] = {
        {"one idle thread, idle machine", 1, 1.0, 16},
        {"one idle thread, half busy", 1, 0.5, 8},
        {"two idle threads, idle machine", 2, 1.0, 32},
    };
    static int threads;
    for (const Case& c : cases) {
        testdev::Reset();
        gSem = 0;
        gCount = 0;
        threads = c.idleThreads;
        testdev::Start([] {
            Spawn([] {
                DosSetPrty(PRTYS_THREAD, PRTYC_TIMECRITICAL, 31, 0);
                for (;;)
                    if (DosSemRequest(&gSem, 1000) == NO_ERROR) ++gCount;
            });
            for (int i = 0; i < threads; ++i)
                Spawn([] {
                    DosSetPrty(PRTYS_THREAD, PRTYC_IDLETIME, 0, 0);
                    for (;;) {
                        DosSemClear(&gSem);
                        DosSleep(32);
                    }
                });
            WaitForever();
        });
        testdev::SetIdleShare(c.share);
        testdev::Advance(1000);
        const int before = gCount;
        testdev::Advance(3000);
        EXPECT_EQ(gCount - before, 3 * c.perSecond) << c.name;
        testdev::Kill();
    }
}

// A thread held back (here by the critical section) catches up one quarter
// of idle time at most when it goes on, not all that it missed.
TEST_F(KernelTest, IdleThreadHeldBackCatchesUpAQuarterAtMost) {
    static std::vector<long> at;
    at.clear();
    testdev::Start([] {
        Spawn([] {
            DosSetPrty(PRTYS_THREAD, PRTYC_IDLETIME, 0, 0);
            for (;;) {
                DosSleep(32);
                std::lock_guard<std::mutex> g(gLogM);
                at.push_back(NowMs());
            }
        });
        DosSleep(1000);
        DosEnterCritSec();
        DosSleep(2000);
        DosExitCritSec();
        WaitForever();
    });
    testdev::Advance(4000);
    std::lock_guard<std::mutex> g(gLogM);
    std::map<long, int> byTime;
    for (long t : at) ++byTime[t];
    EXPECT_EQ(byTime.count(2000), 0u) << "no round while the section is held";
    long firstAfter = -1;
    for (const auto& e : byTime)
        if (e.first > 1000 && firstAfter < 0) firstAfter = e.first;
    ASSERT_EQ(firstAfter, 3000);
    EXPECT_LE(byTime[3000], 5) << "a quarter and the round it was in";
    EXPECT_EQ(byTime[3250], 4);
}

// ---- threads ------------------------------------------------------------------

TEST_F(KernelTest, ThreadRunsOnTheStackItWasGiven) {
#ifdef TRELVO_SANITIZER
    GTEST_SKIP() << "sanitizer builds run thread routines on the host thread's stack";
#endif
    static SEL sel;
    static USHORT size = 22000;
    testdev::Start([] {
        DosAllocSeg(size, &sel, 0);
        DosCreateThread(
            [] {
                char local = 0;
                gLocalAt = reinterpret_cast<PBYTE>(&local);
                gTidSeen = plat::CurrentTid();
                gCount = gTidGiven;  // written by DosCreateThread before we run
                WaitForever();
            },
            &gTidGiven, static_cast<PBYTE>(MAKEP(sel, size - 2)));
        WaitForever();
    });
    testdev::Settle();
    const PBYTE base = PlatformSelectorBase(sel);
    ASSERT_NE(base, nullptr);
    ASSERT_NE(gLocalAt, nullptr);
    EXPECT_GE(gLocalAt, base);
    EXPECT_LT(gLocalAt, base + size);
    EXPECT_EQ(gTidSeen, 2) << "thread identifiers are small numbers from 2";
    EXPECT_EQ(gCount.load(), 2) << "the identifier was written before the routine ran";
}

TEST_F(KernelTest, SegmentHasAGuardPageBeneathIt) {
    SEL sel = 0;
    ASSERT_EQ(DosAllocSeg(4000, &sel, 0), NO_ERROR);
    PBYTE base = PlatformSelectorBase(sel);
    ASSERT_NE(base, nullptr);
    for (int i = 0; i < 4000; ++i) base[i] = 0x5A;  // the whole segment is usable
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        volatile PBYTE b = base;
        b[-1] = 1;
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
#ifdef TRELVO_SANITIZER
    // The sanitizer takes the fault and ends the child with its own code.
    EXPECT_FALSE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "a write below the base did not trap";
#else
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGSEGV) << "a write below the base did not trap";
#endif
}

TEST_F(KernelTest, SegmentsAndThreadArguments) {
    SEL a = 0, b = 0;
    EXPECT_EQ(DosAllocSeg(0, &a, 0), NO_ERROR);
    EXPECT_EQ(DosAllocSeg(100, &b, 0), NO_ERROR);
    EXPECT_NE(a, b);
    EXPECT_EQ(a % 8, 0);
    PBYTE pa = PlatformSelectorBase(a);
    pa[65535] = 1;  // size 0 is 65536 bytes
    EXPECT_EQ(PlatformSelectorBase(0), nullptr);
    EXPECT_EQ(DosAllocSeg(100, nullptr, 0), ERROR_INVALID_PARAMETER);
    testdev::Start([] {
        static char notASegment[64];
        TID tid = 0;
        gCount = DosCreateThread([] {}, &tid, reinterpret_cast<PBYTE>(notASegment + 62));
        WaitForever();
    });
    EXPECT_EQ(gCount.load(), ERROR_INVALID_PARAMETER) << "a stack outside any segment";
}

TEST_F(KernelTest, ReturningRoutineEndsItsThreadAndFreesItsIdentifier) {
    static std::vector<TID> tids;
    tids.clear();
    testdev::Start([] {
        tids.push_back(Spawn([] { ++gCount; }));
        DosSleep(100);
        tids.push_back(Spawn([] {
            ++gCount;
            DosExit(EXIT_THREAD, 0);
            ++gCount2;  // never
        }));
        DosSleep(100);
        tids.push_back(Spawn([] { WaitForever(); }));
        WaitForever();
    });
    testdev::Advance(500);
    EXPECT_FALSE(testdev::Ended()) << "DosExit(0) on a worker ends only that thread";
    EXPECT_EQ(gCount.load(), 2);
    EXPECT_EQ(gCount2.load(), 0);
    const std::vector<TID> want = {2, 2, 2};
    EXPECT_EQ(tids, want);
}

// The smallest stack a thread is started on (TavStartThread's lower limit).
constexpr USHORT kSmallestStack = 2048;

// A worker on the smallest stack goes into a service call and stays there.
void SmallSleeper() {
    gCount = 1;
    for (;;) DosSleep(32);
}
void SmallRequester() {
    gCount = 1;
    DosSemSet(&gSem);
    DosSemRequest(&gSem, SEM_INDEFINITE_WAIT);
    gCount2 = 1;  // never: nobody clears it
}
void SmallKeyReader() {
    gCount = 1;
    KBDKEYINFO k;
    KbdCharIn(&k, IO_WAIT, 0);
    gCount2 = 1;  // never: no key comes
}

// Regression: a thread on a 2,048-byte stack overflowed it when unwound at its process's end.
TEST_F(KernelTest, EndingAThreadOnTheSmallestStackStaysOnIt) {
    struct Case {
        const char* name;
        PFNTHREAD worker;
        bool sectionHeld;  // thread 1 ends the process inside a critical section
        bool kill;         // testdev::Kill instead of DosExit(1)
    } cases[] = {
        {"asleep", SmallSleeper, false, false},
        {"waiting on a semaphore", SmallRequester, false, false},
        {"waiting for a key", SmallKeyReader, false, false},
        {"held by the gate", SmallSleeper, true, false},  // at its next wake-up
        {"asleep, killed", SmallSleeper, false, true},
    };
    for (const Case& c : cases) {
        testdev::Reset();
        gCount = 0;
        gCount2 = 0;
        gSem = 0;
        static const Case* now;
        now = &c;
        testdev::Start([] {
            Spawn(now->worker, kSmallestStack);
            DosSleep(100);
            if (now->sectionHeld) {
                DosEnterCritSec();
                DosSleep(100);
            }
            if (now->kill) WaitForever();
            DosExit(EXIT_PROCESS, 7);
        });
        if (c.kill) {
            testdev::Advance(300);
            testdev::Kill();
            EXPECT_TRUE(testdev::Ended()) << c.name;
        } else {
            EXPECT_EQ(testdev::RunUntilEnd(1000), 7) << c.name;
        }
        EXPECT_EQ(gCount.load(), 1) << c.name << ": the worker never got into its call";
        EXPECT_EQ(gCount2.load(), 0) << c.name << ": the worker came back from its call";
    }
}

// Regression: a 2,048-byte-stack thread overflowed its stack ending itself or its process.
TEST_F(KernelTest, ThreadOnTheSmallestStackEndsItselfAndItsProcess) {
    static TID small, next;
    testdev::Start([] {
        small = Spawn(
            [] {
                DosSleep(32);
                DosExit(EXIT_THREAD, 0);
                ++gCount2;  // never
            },
            kSmallestStack);
        DosSleep(200);
        next = Spawn([] { WaitForever(); });  // the identifier is free again
        WaitForever();
    });
    testdev::Advance(300);
    EXPECT_FALSE(testdev::Ended()) << "DosExit(0) ended more than its thread";
    EXPECT_EQ(gCount2.load(), 0);
    EXPECT_EQ(next, small) << "the thread did not end";
    testdev::Kill();

    static TID exitTid, worker;
    exitTid = 0;
    const int rc = testdev::Run([] {
        DosExitList(EXLST_ADD, [](USHORT) {
            exitTid = plat::CurrentTid();
            DosSleep(100);
            Log("exit list;");
            DosExitList(EXLST_EXIT, nullptr);
        });
        worker = Spawn(
            [] {
                DosSleep(64);
                DosExit(EXIT_PROCESS, 9);
            },
            kSmallestStack);
        WaitForever();
    });
    EXPECT_EQ(rc, 9);
    EXPECT_EQ(exitTid, worker) << "the exit list runs on the thread that ended the process";
    EXPECT_EQ(gLog, "exit list;");
}

// The deepest a routine on the smallest stack reached, measured by painting
// the segment before the thread starts and finding the lowest byte that
// changed.  Whatever the host does inside a service on that stack counts:
// the services' own frames, and anything the C library or the dynamic
// loader might do there on the first call (resolving a symbol saves the
// processor's whole vector state on the stack, up to 2.5 KB on some).
constexpr unsigned char kPaint = 0xA7;
PBYTE gPainted = nullptr;

TID SpawnPainted(PFNTHREAD fn) {
    SEL sel = 0;
    EXPECT_EQ(DosAllocSeg(kSmallestStack, &sel, 0), NO_ERROR);
    gPainted = static_cast<PBYTE>(MAKEP(sel, 0));
    std::fill(gPainted, gPainted + kSmallestStack, kPaint);
    TID tid = 0;
    EXPECT_EQ(DosCreateThread(fn, &tid, gPainted + kSmallestStack - 2), NO_ERROR);
    return tid;
}

size_t PaintedDepth() {
    size_t low = 0;
    while (low < kSmallestStack && gPainted[low] == kPaint) ++low;
    return kSmallestStack - low;
}

void SmallWriter() {
    gCount = 1;
    char text[] = "small";
    BYTE attr = 0x1F;
    VioWrtCharStrAtt(text, sizeof text - 1, 3, 4, &attr, 0);
    for (;;) DosSleep(32);
}
void SmallThreadExit() {
    gCount = 1;
    DosSleep(32);
    DosExit(EXIT_THREAD, 0);
}
void SmallProcessExit() {
    gCount = 1;
    DosSleep(32);
    DosExit(EXIT_PROCESS, 7);
}

// Each run is the first use of its services by a new thread, where a
// lazily bound symbol or a thread-local's first use would land.  A service
// does its work on the thread's host stack; what it leaves on the given one
// (the switch there and back) keeps to half the smallest stack, so that the
// routine's own frames have the rest on every processor.  A symbol resolved
// on the given stack would not fit that half on any x86-64 processor: its
// resolver saves at least the 512 bytes of the SSE state, 2.5 KB with
// AVX-512, on top of its own frames.
TEST_F(KernelTest, ServicesKeepToHalfTheSmallestStack) {
    struct Case {
        const char* name;
        PFNTHREAD worker;
    } cases[] = {
        {"asleep", SmallSleeper},
        {"waiting on a semaphore", SmallRequester},
        {"waiting for a key", SmallKeyReader},
        {"writing to the screen", SmallWriter},
        {"ending itself", SmallThreadExit},
        {"ending the process", SmallProcessExit},
    };
    for (const Case& c : cases) {
        testdev::Reset();
        gCount = 0;
        gSem = 0;
        static const Case* now;
        now = &c;
        const int rc = testdev::Run([] {
            SpawnPainted(now->worker);
            DosSleep(200);
            DosExit(EXIT_PROCESS, 7);
        });
        EXPECT_EQ(rc, 7) << c.name;
        EXPECT_EQ(gCount.load(), 1) << c.name;
        const size_t depth = PaintedDepth();
        EXPECT_LE(depth, kSmallestStack / 2)
            << c.name << ": " << depth << " of " << kSmallestStack << " bytes";
        RecordProperty(std::string("depth ") + c.name, std::to_string(depth));
    }
}

// ---- priorities -------------------------------------------------------------

TEST_F(KernelTest, PriorityWordsRoundTrip) {
    const USHORT words[] = {0x031F, 0x0100, 0x0300, 0x0200, 0x021F, 0x0105};
    for (USHORT w : words) {
        ASSERT_EQ(DosSetPrty(PRTYS_THREAD, w >> 8, static_cast<SHORT>(w & 0xFF), 0), NO_ERROR) << w;
        USHORT got = 0;
        ASSERT_EQ(DosGetPrty(PRTYS_THREAD, &got, 0), NO_ERROR);
        EXPECT_EQ(got, w) << std::hex << w;
        const auto host = testdev::HostPriority(1);
        EXPECT_EQ(host.first, w >> 8) << std::hex << w;
        EXPECT_EQ(host.second, w & 0xFF) << std::hex << w;
        // A word read and handed back changes nothing.
        ASSERT_EQ(DosSetPrty(PRTYS_THREAD, got >> 8, static_cast<SHORT>(got & 0xFF), 0), NO_ERROR);
        USHORT again = 0;
        DosGetPrty(PRTYS_THREAD, &again, 0);
        EXPECT_EQ(again, w);
    }
}

TEST_F(KernelTest, PriorityEdges) {
    struct Case {
        const char* name;
        USHORT scope, cls;
        SHORT delta;
        USHORT id;
        USHORT rc;
        USHORT word;  // afterwards, starting from 0x0210
    } cases[] = {
        {"class 0 change 0 changes nothing", 2, 0, 0, 0, NO_ERROR, 0x0210},
        {"class 0 changes the level by delta", 2, 0, 3, 0, NO_ERROR, 0x0213},
        {"class 0 below 0 is held at 0", 2, 0, -20, 0, NO_ERROR, 0x0200},
        {"class 0 above 31 is held at 31", 2, 0, 31, 0, NO_ERROR, 0x021F},
        {"class 0 with a change below -31", 2, 0, -40, 0, ERROR_INVALID_PDELTA, 0x0210},
        {"class 0 with a change above 31", 2, 0, 32, 0, ERROR_INVALID_PDELTA, 0x0210},
        {"level 31 of a class", 2, 3, 31, 0, NO_ERROR, 0x031F},
        {"a level above 31", 2, 3, 200, 0, ERROR_INVALID_PDELTA, 0x0210},
        {"a level from a word's low byte 0xFF", 2, 3, 0xFF, 0, ERROR_INVALID_PDELTA, 0x0210},
        {"a level below 0", 2, 2, -1, 0, ERROR_INVALID_PDELTA, 0x0210},
        {"thread 1 by its identifier", 2, 1, 4, 1, NO_ERROR, 0x0104},
        {"process scope", 0, 2, 0, 0, ERROR_INVALID_SCOPE, 0x0210},
        {"process tree scope", 1, 2, 0, 0, ERROR_INVALID_SCOPE, 0x0210},
        {"class 4", 2, 4, 0, 0, ERROR_INVALID_PRIORITY_CLASS, 0x0210},
        {"unknown thread", 2, 2, 0, 77, ERROR_INVALID_THREADID, 0x0210},
    };
    for (const Case& c : cases) {
        DosSetPrty(PRTYS_THREAD, 2, 0x10, 0);
        EXPECT_EQ(DosSetPrty(c.scope, c.cls, c.delta, c.id), c.rc) << c.name;
        USHORT w = 0;
        DosGetPrty(PRTYS_THREAD, &w, 0);
        EXPECT_EQ(w, c.word) << c.name;
    }
    USHORT w;
    EXPECT_EQ(DosGetPrty(PRTYS_PROCESS, &w, 0), ERROR_INVALID_SCOPE);
    EXPECT_EQ(DosGetPrty(PRTYS_THREAD, &w, 9), ERROR_INVALID_THREADID);
}

TEST_F(KernelTest, NewThreadStartsWithItsCreatorsPriority) {
    static USHORT got;
    testdev::Start([] {
        DosSetPrty(PRTYS_THREAD, PRTYC_TIMECRITICAL, 7, 0);
        const TID t = Spawn([] {
            DosGetPrty(PRTYS_THREAD, &got, 0);
            WaitForever();
        });
        DosSleep(100);  // the new thread has looked by now
        DosSetPrty(PRTYS_THREAD, PRTYC_IDLETIME, 0, t);
        WaitForever();
    });
    testdev::Advance(200);
    EXPECT_EQ(got, 0x0307);
    using Prty = std::pair<USHORT, USHORT>;
    EXPECT_EQ(testdev::HostPriority(2), Prty(1, 0));
    EXPECT_EQ(testdev::HostPriority(1), Prty(3, 7));
}

// ---- exit list and endings ----------------------------------------------------

TEST_F(KernelTest, ExitListRunsInOrderAndDoneMovesOn) {
    static USHORT outsideRc;
    const int rc = testdev::Run([] {
        outsideRc = DosExitList(EXLST_EXIT, nullptr);
        DosExitList(EXLST_ADD, [](USHORT t) {
            Log("A" + std::to_string(t));
            DosExitList(EXLST_EXIT, nullptr);
            Log("never");
        });
        DosExitList(EXLST_ADD, [](USHORT t) { Log("B" + std::to_string(t)); });
        PFNEXITLIST removed = [](USHORT) { Log("removed"); };
        DosExitList(EXLST_ADD, removed);
        DosExitList(EXLST_REMOVE, removed);
        DosExitList(EXLST_ADD, [](USHORT) {
            Log("C");
            DosExit(EXIT_PROCESS, 7);  // ends C's turn; its code wins
            Log("never");
        });
        DosExitList(EXLST_ADD, [](USHORT) { Log("D"); });
        DosExit(EXIT_PROCESS, 3);
    });
    EXPECT_EQ(gLog, "A0B0CD");
    EXPECT_EQ(rc, 7);
    EXPECT_EQ(outsideRc, ERROR_INVALID_FUNCTION);
}

TEST_F(KernelTest, RoutineReturningEndsTheProcessWithCodeZero) {
    const int rc = testdev::Run([] {
        DosExitList(EXLST_ADD, [](USHORT t) {
            Log("T" + std::to_string(t));
            DosExitList(EXLST_EXIT, nullptr);
        });
    });
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(gLog, "T0");
}

// DosExit(1) from a worker: every other thread stops, the exit list runs on
// that worker, the process ends with the code.
TEST_F(KernelTest, ExitFromAWorkerEndsEveryThread) {
    static int countAtExit;
    static TID exitTid;
    const int rc = testdev::Run([] {
        DosExitList(EXLST_ADD, [](USHORT) {
            exitTid = plat::CurrentTid();
            DosSleep(1000);  // the other threads stay stopped meanwhile
            countAtExit = gCount.load();
            DosExitList(EXLST_EXIT, nullptr);
        });
        Spawn(CountingThread);
        Spawn([] {
            DosSleep(280);  // tick 9: the counting thread sleeps through it
            gCount2 = gCount.load();
            DosExit(EXIT_PROCESS, 42);
        });
        WaitForever();
    });
    EXPECT_EQ(rc, 42);
    EXPECT_TRUE(testdev::Ended());
    EXPECT_EQ(testdev::ExitCode(), 42);
    EXPECT_EQ(exitTid, 3);
    EXPECT_EQ(countAtExit, gCount2.load()) << "a thread ran on while the process ended";
    EXPECT_EQ(gCount.load(), gCount2.load());
}

// During an ending the other threads are stopped for good; the ending
// thread is not.
TEST_F(KernelTest, StoppedThreadsAreKnownDuringAnEnding) {
    static std::atomic<uint64_t> workerHost{0};
    static int stoppedBefore = -1, stoppedDuring = -1, enderStopped = -1;
    const int rc = testdev::Run([] {
        DosExitList(EXLST_ADD, [](USHORT) {
            stoppedDuring = plat::HostThreadStopped(workerHost);
            enderStopped = plat::HostThreadStopped(uint64_t(syscall(SYS_gettid)));
            DosExitList(EXLST_EXIT, nullptr);
        });
        Spawn([] {
            workerHost = uint64_t(syscall(SYS_gettid));
            WaitForever();
        });
        DosSleep(100);
        stoppedBefore = plat::HostThreadStopped(workerHost);
        DosExit(EXIT_PROCESS, 1);
    });
    EXPECT_EQ(rc, 1);
    EXPECT_EQ(stoppedBefore, 0);
    EXPECT_EQ(stoppedDuring, 1);
    EXPECT_EQ(enderStopped, 0);
    EXPECT_TRUE(plat::HostThreadStopped(workerHost)) << "an ended thread";
}

TEST_F(KernelTest, DosExitOnTheTestsOwnThreadThrows) {
    try {
        DosExit(EXIT_PROCESS, 9);
        FAIL() << "DosExit returned";
    } catch (const testdev::ExitCalled& e) {
        EXPECT_EQ(e.action, EXIT_PROCESS);
        EXPECT_EQ(e.code, 9);
    }
}

TEST_F(KernelTest, KillEndsWithoutTheExitList) {
    testdev::Start([] {
        DosExitList(EXLST_ADD, [](USHORT) { Log("exit list"); });
        Spawn(CountingThread);
        WaitForever();
    });
    testdev::Advance(200);
    testdev::Kill();
    EXPECT_TRUE(testdev::Ended());
    EXPECT_EQ(testdev::ExitCode(), -1);
    EXPECT_EQ(gLog, "");
    const int n = gCount;
    testdev::Advance(500);
    EXPECT_EQ(gCount.load(), n);
}

// ---- signals ------------------------------------------------------------------

void RecordingHandler(USHORT, USHORT sig) {
    Log("sig" + std::to_string(sig) + "@" + std::to_string(NowMs()) + "tid" +
        std::to_string(plat::CurrentTid()) + ";");
}

TEST_F(KernelTest, HandlerRunsOnThreadOneInsideItsWait) {
    testdev::Start([] {
        DosSetSigHandler(RecordingHandler, nullptr, nullptr, SIGA_ACCEPT, SIG_CTRLC);
        DosSetSigHandler(RecordingHandler, nullptr, nullptr, SIGA_ACCEPT, SIG_PFLG_B);
        Spawn(CountingThread);
        ULONG sem = 0;
        DosSemSetWait(&sem, -1);
        Log("wait ended");
    });
    testdev::RaiseSignal(SIG_CTRLC, 500);
    testdev::RaiseSignal(SIG_PFLG_B, 750);
    testdev::Advance(1000);
    EXPECT_EQ(gLog, "sig1@500tid1;sig6@750tid1;") << "the wait goes on after a handler returns";
    EXPECT_FALSE(testdev::Ended());
}

// Outside any process the test's own thread is thread 1: its handler runs
// at the first tick of its sleep after the signal's time.
TEST_F(KernelTest, HandlerRunsOnTheTestsOwnThreadDuringItsSleep) {
    ASSERT_EQ(DosSetSigHandler(RecordingHandler, nullptr, nullptr, SIGA_ACCEPT, SIG_CTRLBREAK), NO_ERROR);
    testdev::RaiseSignal(SIG_CTRLBREAK, 100);
    EXPECT_EQ(DosSleep(250), NO_ERROR);
    EXPECT_EQ(gLog, "sig4@125tid1;");
    EXPECT_EQ(testdev::ElapsedMs(), 250u) << "the sleep went on after the handler";
}

TEST_F(KernelTest, HandlerEndingTheProcessRunsTheExitList) {
    const int rc = [] {
        testdev::Start([] {
            DosExitList(EXLST_ADD, [](USHORT t) {
                Log("exit" + std::to_string(t));
                DosExitList(EXLST_EXIT, nullptr);
            });
            DosSetSigHandler([](USHORT, USHORT) { DosExit(EXIT_PROCESS, 255); }, nullptr, nullptr,
                             SIGA_ACCEPT, SIG_KILLPROCESS);
            WaitForever();
        });
        testdev::RaiseSignal(SIG_KILLPROCESS, 100);
        return testdev::RunUntilEnd(1000);
    }();
    EXPECT_EQ(rc, 255);
    EXPECT_EQ(gLog, "exit0");
}

TEST_F(KernelTest, UnhandledSignalsAndHangup) {
    struct Case {
        const char* name;
        USHORT sig;  // 0: hang-up
        bool ends;
        int code;
    } cases[] = {
        {"Ctrl-C", SIG_CTRLC, true, 128 + SIGINT},          {"kill", SIG_KILLPROCESS, true, 128 + SIGTERM},
        {"Ctrl-Break", SIG_CTRLBREAK, true, 128 + SIGQUIT}, {"flag A is ignored", SIG_PFLG_A, false, -1},
        {"flag C is ignored", SIG_PFLG_C, false, -1},       {"hang-up", 0, true, 128 + SIGHUP},
    };
    for (const Case& c : cases) {
        testdev::Reset();
        gLog.clear();
        testdev::Start([] {
            DosExitList(EXLST_ADD, [](USHORT t) {
                Log("exit" + std::to_string(t) + "tid" + std::to_string(plat::CurrentTid() != 1));
                DosExitList(EXLST_EXIT, nullptr);
            });
            WaitForever();
        });
        if (c.sig)
            testdev::RaiseSignal(c.sig, 100);
        else
            testdev::Hangup(100);
        testdev::Advance(500);
        EXPECT_EQ(testdev::Ended(), c.ends) << c.name;
        EXPECT_EQ(testdev::ExitCode(), c.code) << c.name;
        EXPECT_EQ(gLog, c.ends ? "exit3tid1" : "") << c.name;
        testdev::Kill();
    }
}

// A hang-up makes a prompt that waits for a key read ESC, so the exit list
// cannot hang on a terminal that is gone.
TEST_F(KernelTest, HangupEndsAPromptWaitingForAKey) {
    testdev::Start([] {
        DosExitList(EXLST_ADD, [](USHORT) {
            KBDKEYINFO k = {};
            for (;;) {
                KbdCharIn(&k, IO_NOWAIT, 0);
                if (k.fbStatus & KBDTRF_FINAL_CHAR_IN) break;
                DosSleep(32);
            }
            Log("key" + std::to_string(k.chChar));
            DosExitList(EXLST_EXIT, nullptr);
        });
        WaitForever();
    });
    testdev::Hangup(200);
    EXPECT_EQ(testdev::RunUntilEnd(2000), 128 + SIGHUP);
    EXPECT_EQ(gLog, "key27");
}

// A hang-up while a handler shows its prompt: the prompt reads ESC, the
// handler ends the process, and the process dies of the hang-up all the same
// (the shell sees SIGHUP, not the handler's code).
TEST_F(KernelTest, HangupDuringAHandlerStillDiesOfSighup) {
    testdev::Start([] {
        DosExitList(EXLST_ADD, [](USHORT t) {
            Log("exit" + std::to_string(t));
            DosExitList(EXLST_EXIT, nullptr);
        });
        DosSetSigHandler(
            [](USHORT, USHORT) {
                KBDKEYINFO k = {};
                for (;;) {
                    KbdCharIn(&k, IO_NOWAIT, 0);
                    if (k.fbStatus & KBDTRF_FINAL_CHAR_IN) break;
                    DosSleep(32);
                }
                Log("key" + std::to_string(k.chChar) + ";");
                DosExit(EXIT_PROCESS, 255);
            },
            nullptr, nullptr, SIGA_ACCEPT, SIG_PFLG_A);
        WaitForever();
    });
    testdev::RaiseSignal(SIG_PFLG_A, 100);
    testdev::Hangup(300);
    EXPECT_EQ(testdev::RunUntilEnd(2000), 128 + SIGHUP);
    EXPECT_EQ(gLog, "key27;exit0");
}

TEST_F(KernelTest, SetSigHandlerArguments) {
    PFNSIGHANDLER prev = RecordingHandler;
    USHORT prevAction = 99;
    EXPECT_EQ(DosSetSigHandler(RecordingHandler, &prev, &prevAction, SIGA_ACCEPT, SIG_CTRLC), NO_ERROR);
    EXPECT_EQ(prev, nullptr);
    EXPECT_EQ(prevAction, SIGA_KILL);
    EXPECT_EQ(DosSetSigHandler(nullptr, &prev, &prevAction, SIGA_IGNORE, SIG_CTRLC), NO_ERROR);
    EXPECT_EQ(prev, RecordingHandler);
    EXPECT_EQ(prevAction, SIGA_ACCEPT);
    for (USHORT bad : {0, 2, 8, 100})
        EXPECT_EQ(DosSetSigHandler(RecordingHandler, nullptr, nullptr, SIGA_ACCEPT, bad),
                  ERROR_INVALID_SIGNAL_NUMBER)
            << bad;
    EXPECT_EQ(DosSetSigHandler(nullptr, nullptr, nullptr, SIGA_ACCEPT, SIG_CTRLC), ERROR_INVALID_PARAMETER);
}

// ---- fault injection ----------------------------------------------------------

TEST_F(KernelTest, FailByNameAfterSkipForTimes) {
    testdev::Fail("DosSemClear", ERROR_INTERRUPT, 2, 3);
    ULONG sem = 1;
    const USHORT want[] = {0, 0, 95, 95, 95, 0, 0};
    for (size_t i = 0; i < sizeof want / sizeof want[0]; ++i) {
        sem = 1;
        EXPECT_EQ(DosSemClear(&sem), want[i]) << "call " << i + 1;
        EXPECT_EQ(sem, want[i] ? 1u : 0u) << "a failed call does nothing; call " << i + 1;
    }
    EXPECT_EQ(DosSemSet(&sem), NO_ERROR) << "other services are not touched";

    testdev::Fail("DosSleep", ERROR_INVALID_PARAMETER);  // every call from now on
    for (int i = 0; i < 5; ++i) EXPECT_EQ(DosSleep(10), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(testdev::ElapsedMs(), 0u);
    testdev::Fail("DosSleep", 0);  // taken away
    EXPECT_EQ(DosSleep(10), NO_ERROR);
}

// ---- environment, errors, beeps --------------------------------------------

TEST_F(KernelTest, ScanEnvAndDosError) {
    setenv("TRELVO_KERNEL_TEST", "-nWHITE/BLUE", 1);
    unsetenv("TRELVO_KERNEL_UNSET");
    PSZ v = nullptr;
    EXPECT_EQ(DosScanEnv(const_cast<PSZ>("TRELVO_KERNEL_TEST"), &v), NO_ERROR);
    ASSERT_NE(v, nullptr);
    EXPECT_STREQ(v, "-nWHITE/BLUE");
    EXPECT_EQ(DosScanEnv(const_cast<PSZ>("TRELVO_KERNEL_UNSET"), &v), ERROR_ENVVAR_NOT_FOUND);
    for (USHORT f = 0; f <= 3; ++f) EXPECT_EQ(DosError(f), NO_ERROR) << f;
    EXPECT_EQ(DosError(4), ERROR_INVALID_PARAMETER);
}

TEST_F(KernelTest, ErrClassTable) {
    struct Case {
        USHORT code, cls, action, locus;
    } cases[] = {
        {2, ERRCLASS_NOTFND, ERRACT_USER, ERRLOC_DISK},   {3, ERRCLASS_NOTFND, ERRACT_USER, ERRLOC_DISK},
        {18, ERRCLASS_NOTFND, ERRACT_USER, ERRLOC_DISK},  {5, ERRCLASS_AUTH, ERRACT_USER, ERRLOC_DISK},
        {8, ERRCLASS_OUTRES, ERRACT_DLYRET, ERRLOC_MEM},  {121, ERRCLASS_TIME, ERRACT_DLYRET, ERRLOC_UNK},
        {206, ERRCLASS_BADFMT, ERRACT_USER, ERRLOC_DISK}, {464, ERRCLASS_CANT, ERRACT_ABORT, ERRLOC_UNK},
        {465, ERRCLASS_CANT, ERRACT_ABORT, ERRLOC_UNK},   {480, ERRCLASS_TEMPSIT, ERRACT_DLYRET, ERRLOC_UNK},
        {87, ERRCLASS_BADFMT, ERRACT_USER, ERRLOC_UNK},   {0, ERRCLASS_UNK, ERRACT_ABORT, ERRLOC_UNK},
        {9999, ERRCLASS_UNK, ERRACT_ABORT, ERRLOC_UNK},
    };
    for (const Case& c : cases) {
        USHORT cls = 0, act = 0, loc = 0;
        EXPECT_EQ(DosErrClass(c.code, &cls, &act, &loc), NO_ERROR) << c.code;
        EXPECT_EQ(cls, c.cls) << c.code;
        EXPECT_EQ(act, c.action) << c.code;
        EXPECT_EQ(loc, c.locus) << c.code;
    }
}

TEST_F(KernelTest, BeepsAreRecordedAndLastTheirDuration) {
    EXPECT_EQ(DosBeep(500, 125), NO_ERROR);
    EXPECT_EQ(DosBeep(1000, 100), NO_ERROR);
    EXPECT_EQ(DosBeep(36, 100), 395);
    EXPECT_EQ(DosBeep(32768, 100), 395);
    const auto beeps = testdev::TakeBeeps();
    const std::vector<std::pair<USHORT, USHORT>> want = {{500, 125}, {1000, 100}};
    EXPECT_EQ(beeps, want);
    EXPECT_EQ(testdev::ElapsedMs(), 250u) << "125 ms, then 100 ms in whole ticks";
    EXPECT_TRUE(testdev::TakeBeeps().empty());
}

// ---- the global information segment ----------------------------------------

TEST_F(KernelTest, InfoSegmentFollowsTheClockAcrossMidnight) {
    SEL gs = 0, ls = 0;
    ASSERT_EQ(DosGetInfoSeg(&gs, &ls), NO_ERROR);
    ASSERT_NE(gs, ls);
    const GINFOSEG* g = static_cast<const GINFOSEG*>(MAKEP(gs, 0));
    struct Want {
        const char* name;
        int year, month, day, hour, minute, second, weekday;
    };
    auto check = [&](const Want& w) {
        EXPECT_EQ(g->year, w.year) << w.name;
        EXPECT_EQ(g->month, w.month) << w.name;
        EXPECT_EQ(g->day, w.day) << w.name;
        EXPECT_EQ(g->hour, w.hour) << w.name;
        EXPECT_EQ(g->minutes, w.minute) << w.name;
        EXPECT_EQ(g->seconds, w.second) << w.name;
        EXPECT_EQ(g->weekday, w.weekday) << w.name;
    };
    check({"after Reset", 2026, 12, 22, 10, 0, 0, 2});
    EXPECT_EQ(g->cusecTimerInterval, 312);
    testdev::SetLocalTime(2026, 12, 31, 23, 59, 59);
    check({"set", 2026, 12, 31, 23, 59, 59, 4});
    const ULONG t0 = g->time;
    testdev::Advance(500);
    check({"half a second on", 2026, 12, 31, 23, 59, 59, 4});
    EXPECT_EQ(g->hundredths, 50);
    testdev::Advance(500);
    check({"past midnight", 2027, 1, 1, 0, 0, 0, 5});
    EXPECT_EQ(g->time, t0 + 1);
    EXPECT_EQ(g->hundredths, 0);
    EXPECT_EQ(g->msecs, testdev::ElapsedMs());
}

// ---- WaitUntil, the wait of the other service families -----------------------

std::mutex gWaitM;
std::condition_variable gWaitCv;
bool gFlag = false;

bool FlagSet(void*) { return gFlag; }

TEST_F(KernelTest, WaitUntilWakesOnItsConditionAndItsDeadline) {
    gFlag = false;
    testdev::Start([] {
        Spawn([] {
            DosSleep(250);
            {
                std::lock_guard<std::mutex> g(gWaitM);
                gFlag = true;
            }
            gWaitCv.notify_all();
            WaitForever();
        });
        {
            std::unique_lock<std::mutex> lk(gWaitM);
            gCount = plat::WaitUntil(lk, gWaitCv, plat::NowNs() + 100000000, FlagSet, nullptr);
            gCount2 = NowMs();
        }
        std::unique_lock<std::mutex> lk(gWaitM);
        const bool ok = plat::WaitUntil(lk, gWaitCv, -1, FlagSet, nullptr);
        gWhen = ok ? NowMs() : -2;
        lk.unlock();
        WaitForever();
    });
    testdev::Advance(1000);
    EXPECT_EQ(gCount.load(), 0) << "the deadline passed first";
    EXPECT_EQ(gCount2.load(), 125) << "the deadline is seen at the next tick";
    EXPECT_EQ(gWhen.load(), 250);
}

// A thread in WaitUntil when the process ends unwinds instead of waiting on.
TEST_F(KernelTest, EndingReachesAThreadInWaitUntil) {
    gFlag = false;
    const int rc = testdev::Run([] {
        Spawn([] {
            std::unique_lock<std::mutex> lk(gWaitM);
            plat::WaitUntil(lk, gWaitCv, -1, FlagSet, nullptr);
            ++gCount;  // never: the condition never came
        });
        DosSleep(100);
        DosExit(EXIT_PROCESS, 5);
    });
    EXPECT_EQ(rc, 5);
    EXPECT_EQ(gCount.load(), 0);
}

}  // namespace
