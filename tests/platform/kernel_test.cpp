// SPDX-License-Identifier: MIT
// Kernel services on the test devices: the tick clock, semaphores, the
// critical section, the idle-time class, fault injection, the environment,
// errors and beeps, the global information segment and the other families'
// waits.  Times are clock milliseconds since Reset.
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
#include "kernelfixture.h"
#include "os2.h"
#include "testdev.h"

namespace {

using namespace kerneltest;

// ---- the clock --------------------------------------------------------------

TEST_F(KernelTest, SleepLastsWholeTicks) {
    // A tick is 31.25 ms, and a sleep is rounded up to whole ticks: 32 / 31.25 is just over one,
    // so two ticks (62.5 ms), while 250 / 31.25 is exactly eight and gains nothing.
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
        // Static, so that the thread's lambda, which captures nothing, can reach both.
        static ULONG ms;
        static std::atomic<int64_t> took;
        ms = c.ms;
        // No sleep can last -1 ns, so a body that never got to its store is told apart from the
        // sleep of 0, which takes 0 ns.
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

// The test calls the service directly, with neither Start nor Advance: the sleep itself moves the
// clock on. Eight ticks and then two make 312.5 ms, which shows that the second sleep counts from
// the exact end of the first.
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
    // The rounds made while starting are left out. From here 32 ms counts as two ticks, 62.5 ms,
    // so 10000 ms hold 160 rounds; a sleep that began late by even a little each round would come
    // out lower.
    const int before = gCount;
    testdev::Advance(10000);
    EXPECT_EQ(gCount - before, 160);
}

// ---- semaphores -------------------------------------------------------------

TEST_F(KernelTest, RequestTimesOutWhenNobodyClears) {
    testdev::Start([] {
        // Set beforehand and never cleared, so that the time-out is the one thing that can end the
        // request.
        DosSemSet(&gSem);
        const USHORT rc = DosSemRequest(&gSem, 1000);
        gCount = rc;
        gWhen = NowMs();
        WaitForever();
    });
    // 1000 ms is exactly 32 ticks, so one millisecond less must leave the thread waiting. The
    // further 100 ms step past the deadline, and the time the thread noted shows that it woke at
    // 1000 and not at the end of the step.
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
            // 250 ms is eight whole ticks, well before the request's time-out of 1000 ms, so a
            // result at 250 can come from the clear alone.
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

// One semaphore goes through the whole sequence, each call relying on the state the one before
// left. The calls with a time-out of 0 take no clock time, so the 125 ms at the end belong to the
// single request of 100 ms: 3.2 ticks, rounded up to four.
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
        // The wait sets the semaphore itself, so the clear has to come after it; the other
        // thread's sleep of 500 ms sees to that. A clear made before this call would be
        // overwritten and the wait, which has no time-out, would not end.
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

TEST_F(KernelTest, CriticalSectionStopsTheOtherThreads) {
    static std::vector<int> seen;
    static std::vector<USHORT> rcs;
    // Statics outlive a run of the test, so they are emptied for the case that it is repeated in
    // the same process.
    seen.clear();
    rcs.clear();
    testdev::Start([] {
        Spawn(CountingThread);
        DosSleep(250);
        rcs.push_back(DosEnterCritSec());
        rcs.push_back(DosEnterCritSec());  // nested
        // The count is sampled at four points: on entry, after 500 ms held twice, after 500 ms
        // held once, and 500 ms after the last exit. The holder's own sleeps still pass, since the
        // section stops the other threads and not the one that took it.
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
    // In call order: two entries, the two exits that match them, and a third exit with no entry
    // left.
    const std::vector<USHORT> want = {NO_ERROR, NO_ERROR, NO_ERROR, NO_ERROR, ERROR_CRITSEC_UNDERFLOW};
    EXPECT_EQ(rcs, want);
}

// A thread asleep when the section is taken does not come back from its
// sleep until the section is left.
TEST_F(KernelTest, SleeperComesBackOnlyAfterTheSectionIsLeft) {
    testdev::Start([] {
        Spawn([] {
            // 100 ms is four ticks, so without the section this sleep would be over at 125 ms. The
            // section is held from 31.25 to 531.25 ms, which covers that moment, and the end of
            // the sleep is put off to the exit.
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
        // Created while the section is held, so the thread makes its call after the holder has
        // left, with no entry of its own to give back.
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
    // A round is 62.5 ms of idle time, so 5 s of a wholly idle machine hold 80, and the expected
    // count is 80 times the share: 0.3 gives 24.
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
        // The share is set after the thread has started, so the first second is run off uncounted
        // and the five that are measured pass wholly at the new share.
        testdev::Advance(1000);
        const int before = gCount;
        testdev::Advance(5000);
        // The measured span may begin or end part of the way through a round, hence the tolerance
        // of one.
        EXPECT_NEAR(gCount - before, c.rounds, 1) << c.name;
        // The idle-time thread loops for ever, so the case is ended here, before the next one
        // resets the clock and the counter.
        testdev::Kill();
    }
}

// /proc/stat's aggregate line: what the idle clock takes, and what it
// refuses rather than reading as an idle machine.
TEST(IdleClockText, StatLinesTable) {
    // Idle is the fourth number plus the fifth where there is one, and the total is the sum of the
    // first eight: 400 + 5 = 405, and 10 + 2 + 30 + 400 + 5 + 6 + 7 + 8 = 468. The ninth and tenth
    // are guest times, which the kernel has already counted in the first two. Fewer than four
    // numbers, a sign, trailing letters, a number too large for 64 bits or a first line other than
    // the aggregate one are refused.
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
        // 77 is no row's answer, so a success that left either output unwritten would show. After
        // a refusal the outputs are not looked at.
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
                    // Reached once the sleep has failed, so this request begins with the clock
                    // already unreadable, while the sleep before it was caught halfway.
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
    // Has to be set before the fault below: on a clear semaphore the request would succeed at once
    // and never come to depend on the idle clock.
    gSem = 1;
    // The idle sleeps of 1000 ms end at 1000 and 2000, which makes two rounds and leaves the third
    // sleep half done when the fault comes.
    testdev::Advance(2500);
    EXPECT_EQ(rounds.load(), 2);
    testdev::SetIdleClockFault(ERROR_GEN_FAILURE);
    testdev::Advance(300);
    EXPECT_EQ(sleepRc.load(), ERROR_GEN_FAILURE) << "a sleep in progress";
    EXPECT_EQ(semRc.load(), ERROR_GEN_FAILURE) << "a new time-out";
    EXPECT_EQ(rounds.load(), 2);
    // 2800 ms have passed in all, and 2800 / 250 is 11 whole sleeps, the last ending at 2750.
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
        // Static, so that the counting thread's lambda can read the segment through it without a
        // capture.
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
                // Counted before the seconds are compared, so the clear that reveals a new second
                // still belongs to the old one. Of the four clears that come together on a full
                // second, the first closes the count and three open the next: 3 + 4 + 4 + 4 + 1 =
                // 16.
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
    // The first count is passed over, since it starts with the threads and not at a change of
    // second.
    for (size_t i = 1; i < counts.size(); ++i) EXPECT_EQ(counts[i], 16) << "second " << i;
    // No lock is taken here: this relies on the counting thread being at rest in its request
    // between two calls of Advance.
    counts.clear();
    testdev::SetIdleShare(0.0);
    testdev::Advance(3000);
    ASSERT_GE(counts.size(), 2u);
    // The last entry is the one to look at, as the first after the change of share may still close
    // a count begun before it.
    EXPECT_EQ(counts.back(), -1) << "a busy machine gives time-outs";
}

// The idle clock is looked at a quarter apart: the rounds it made due come
// back at the check, one after another, as many as the share gives.
TEST_F(KernelTest, IdleRoundsCompleteTogetherAtTheQuarters) {
    // A quarter of a second holds 250 / 62.5 = 4 rounds of idle time. At a share of 0.125 that is
    // half a round per check, so one falls due at every second check, and the half must be carried
    // over for the pattern 0, 1, 0, 1.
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
                    // Taken after the sleep and released at the end of the loop body, so the
                    // thread never sleeps with the log locked.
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
                // Puts a time in the quarter it ends: 1250 gives 249 / 250 = 0 and 2000 gives 999
                // / 250 = 3. The check at 1000 belongs to the second before and is left out.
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
        // The first second, in which the two threads start at different times, is not judged.
        if (t <= 1000) continue;
        ++late;
        EXPECT_NE(std::find(gaugeAt.begin(), gaugeAt.end(), t), gaugeAt.end())
            << "an idle round at " << t << " ms, when the gauge did not wake";
    }
    // 2000 ms / 62.5 ms = 32: moving the checks onto the other thread's wake-ups must not cost a
    // round.
    EXPECT_EQ(late, 32) << "two seconds of an idle machine";
}

// An idle-time thread's clear hands over: the counting thread takes each of
// the rounds that come back together, from one idle-time thread or two.
TEST_F(KernelTest, IdleClearsReachTheWaiterOneByOne) {
    // Each idle-time thread makes 16 clears a second on an idle machine, so the rate is 16 times
    // the threads times the share. Clears that fall at the same moment would merge into one on a
    // semaphore still clear, so the full count shows that the waiter ran between them.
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
                // A time-out is not counted and the request is simply made again.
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
    // Asked with count, because an index would insert an empty entry for 2000, and the search
    // below would then take that for the first round after the section.
    EXPECT_EQ(byTime.count(2000), 0u) << "no round while the section is held";
    long firstAfter = -1;
    // The map is in order of time, so the first entry past 1000 is the earliest.
    for (const auto& e : byTime)
        if (e.first > 1000 && firstAfter < 0) firstAfter = e.first;
    ASSERT_EQ(firstAfter, 3000);
    // The two seconds held would make 32 rounds if all were made up. The limit is the four of one
    // quarter and the one already begun.
    EXPECT_LE(byTime[3000], 5) << "a quarter and the round it was in";
    // Back to the ordinary four at the next check: what was missed is dropped, not spread over
    // later quarters.
    EXPECT_EQ(byTime[3250], 4);
}

// ---- fault injection ----------------------------------------------------------

TEST_F(KernelTest, FailByNameAfterSkipForTimes) {
    // Two calls pass, the next three fail and then the service works again, which is the pattern
    // of the table below; 95 is the code given here.
    testdev::Fail("DosSemClear", ERROR_INTERRUPT, 2, 3);
    ULONG sem = 1;
    const USHORT want[] = {0, 0, 95, 95, 95, 0, 0};
    for (size_t i = 0; i < sizeof want / sizeof want[0]; ++i) {
        // Set again before each call, so that a zero afterwards can come from this call alone.
        sem = 1;
        EXPECT_EQ(DosSemClear(&sem), want[i]) << "call " << i + 1;
        EXPECT_EQ(sem, want[i] ? 1u : 0u) << "a failed call does nothing; call " << i + 1;
    }
    EXPECT_EQ(DosSemSet(&sem), NO_ERROR) << "other services are not touched";

    testdev::Fail("DosSleep", ERROR_INVALID_PARAMETER);  // every call from now on
    for (int i = 0; i < 5; ++i) EXPECT_EQ(DosSleep(10), ERROR_INVALID_PARAMETER);
    // A sleep that is made to fail returns without moving the clock.
    EXPECT_EQ(testdev::ElapsedMs(), 0u);
    testdev::Fail("DosSleep", 0);  // taken away
    EXPECT_EQ(DosSleep(10), NO_ERROR);
}

// ---- environment, errors, beeps --------------------------------------------

TEST_F(KernelTest, ScanEnvAndDosError) {
    setenv("TRELVO_KERNEL_TEST", "-nWHITE/BLUE", 1);
    // Removed in case the process inherited it, so that the lookup below is sure to miss.
    unsetenv("TRELVO_KERNEL_UNSET");
    PSZ v = nullptr;
    EXPECT_EQ(DosScanEnv(const_cast<PSZ>("TRELVO_KERNEL_TEST"), &v), NO_ERROR);
    ASSERT_NE(v, nullptr);
    EXPECT_STREQ(v, "-nWHITE/BLUE");
    EXPECT_EQ(DosScanEnv(const_cast<PSZ>("TRELVO_KERNEL_UNSET"), &v), ERROR_ENVVAR_NOT_FOUND);
    // The values 0 to 3 are the combinations of the two low bits; 4 is the first with a bit beyond
    // them.
    for (USHORT f = 0; f <= 3; ++f) EXPECT_EQ(DosError(f), NO_ERROR) << f;
    EXPECT_EQ(DosError(4), ERROR_INVALID_PARAMETER);
}

TEST_F(KernelTest, ErrClassTable) {
    // The last row stands for codes the table does not know: they too succeed, with an unknown
    // class and locus and the advice to abort, the same answer as for 0.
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
    // Frequencies just outside the range on either side are refused with 395. They must leave no
    // record and take no time, as the list and the elapsed time below confirm.
    EXPECT_EQ(DosBeep(36, 100), 395);
    EXPECT_EQ(DosBeep(32768, 100), 395);
    const auto beeps = testdev::TakeBeeps();
    const std::vector<std::pair<USHORT, USHORT>> want = {{500, 125}, {1000, 100}};
    EXPECT_EQ(beeps, want);
    EXPECT_EQ(testdev::ElapsedMs(), 250u) << "125 ms, then 100 ms in whole ticks";
    // Taking the beeps empties the record.
    EXPECT_TRUE(testdev::TakeBeeps().empty());
}

// ---- the global information segment ----------------------------------------

TEST_F(KernelTest, InfoSegmentFollowsTheClockAcrossMidnight) {
    SEL gs = 0, ls = 0;
    ASSERT_EQ(DosGetInfoSeg(&gs, &ls), NO_ERROR);
    ASSERT_NE(gs, ls);
    // The segment is asked for once and then read through this pointer throughout, so the checks
    // also show that it is kept up to date in place.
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
    // The tick of 31.25 ms in tenths of a millisecond, with the fraction cut off.
    EXPECT_EQ(g->cusecTimerInterval, 312);
    testdev::SetLocalTime(2026, 12, 31, 23, 59, 59);
    check({"set", 2026, 12, 31, 23, 59, 59, 4});
    // Noted after the clock has been set, so the difference taken later is just the one second
    // advanced.
    const ULONG t0 = g->time;
    testdev::Advance(500);
    check({"half a second on", 2026, 12, 31, 23, 59, 59, 4});
    EXPECT_EQ(g->hundredths, 50);
    testdev::Advance(500);
    check({"past midnight", 2027, 1, 1, 0, 0, 0, 5});
    EXPECT_EQ(g->time, t0 + 1);
    EXPECT_EQ(g->hundredths, 0);
    // Milliseconds since Reset, which setting the local time has not disturbed.
    EXPECT_EQ(g->msecs, testdev::ElapsedMs());
}

// ---- WaitUntil, the wait of the other service families -----------------------

plat::Lock gWaitM;
// The _any kind, since std::condition_variable waits only with a std::unique_lock<std::mutex> and
// the lock here is plat::Lock.
std::condition_variable_any gWaitCv;
// A plain bool, so once threads are running it is written under gWaitM.
bool gFlag = false;

bool FlagSet(void*) { return gFlag; }

TEST_F(KernelTest, WaitUntilWakesOnItsConditionAndItsDeadline) {
    gFlag = false;
    testdev::Start([] {
        Spawn([] {
            DosSleep(250);
            {
                std::lock_guard<plat::Lock> g(gWaitM);
                gFlag = true;
            }
            gWaitCv.notify_all();
            WaitForever();
        });
        {
            // The inner scope gives the lock back before the second wait takes it again; with both
            // alive the thread would block on itself.
            std::unique_lock<plat::Lock> lk(gWaitM);
            gCount = plat::WaitUntil(lk, gWaitCv, plat::NowNs() + 100000000, FlagSet, nullptr);
            gCount2 = NowMs();
        }
        std::unique_lock<plat::Lock> lk(gWaitM);
        const bool ok = plat::WaitUntil(lk, gWaitCv, -1, FlagSet, nullptr);
        // -2 marks a wait that came back without its condition, as distinct from a time that was
        // never stored.
        gWhen = ok ? NowMs() : -2;
        // Released before the thread parks for good, or it would keep the lock from everyone else.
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
            std::unique_lock<plat::Lock> lk(gWaitM);
            plat::WaitUntil(lk, gWaitCv, -1, FlagSet, nullptr);
            ++gCount;  // never: the condition never came
        });
        // 100 ms give the other thread time to be inside its wait, which has no deadline and whose
        // flag nobody sets: the end of the process is all that can bring it out.
        DosSleep(100);
        DosExit(EXIT_PROCESS, 5);
    });
    EXPECT_EQ(rc, 5);
    EXPECT_EQ(gCount.load(), 0);
}

}  // namespace
