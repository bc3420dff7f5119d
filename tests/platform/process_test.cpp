// SPDX-License-Identifier: MIT
// The process family's services on the test devices: threads on the stacks
// they are given, priorities, the exit list, endings and signals.  Times
// are clock milliseconds since Reset.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <fstream>
#include <map>
#include <mutex>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "internal.h"
#include "kernel/private.h"
#include "kernelfixture.h"
#include "os2.h"
#include "testdev.h"

namespace {

using namespace kerneltest;

// ---- threads ------------------------------------------------------------------

// The sanitizers' builds too: they follow the switch to the given stack and
// back (their fiber interfaces), so they test the program that ships.
TEST_F(KernelTest, ThreadRunsOnTheStackItWasGiven) {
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

// The deepest a routine reached on its stack, measured by painting the
// segment before the thread starts and finding the lowest byte that
// changed.  Whatever the host does inside a service on that stack counts:
// the services' own frames, and anything the C library or the dynamic
// loader might do there on the first call (resolving a symbol saves the
// processor's whole vector state on the stack, up to 2.5 KB on some).  The
// segment is roomier than the smallest stack, so that a service that
// stays on it shows as a depth rather than as a trap.
constexpr unsigned char kPaint = 0xA7;
constexpr USHORT kPaintedStack = 24 * 1024;
PBYTE gPainted = nullptr;

TID SpawnPainted(PFNTHREAD fn) {
    SEL sel = 0;
    EXPECT_EQ(DosAllocSeg(kPaintedStack, &sel, 0), NO_ERROR);
    gPainted = static_cast<PBYTE>(MAKEP(sel, 0));
    std::fill(gPainted, gPainted + kPaintedStack, kPaint);
    TID tid = 0;
    EXPECT_EQ(DosCreateThread(fn, &tid, gPainted + kPaintedStack - 2), NO_ERROR);
    return tid;
}

size_t PaintedDepth() {
    size_t low = 0;
    while (low < kPaintedStack && gPainted[low] == kPaint) ++low;
    return kPaintedStack - low;
}

// The worker has made its calls: it says so, and its routine returns.  (A
// call that does not come back would have AddressSanitizer check its stacks
// before it, deep on the routine's stack, where the routine's own code runs.)
void CallsMade() { gCount = 1; }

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
// does its work on the thread's host stack, its gate too; what it leaves
// on the given one (the switch there and back) keeps to half the smallest
// stack, so that the routine's own frames have the rest on every
// processor.  The watched gate takes 8 KiB of whatever stack it runs on
// (testdev::WatchGate), so a service whose gate or body stays on the
// given stack cannot keep to that half on any processor; the watch also
// shows that each service went through its gate at all.  Every service
// of os2.h has a row.
// The workers keep their own buffers out of their frames.  The sanitizers'
// frames are larger (redzones, their calls at each switch): there the
// switch there and back keeps to the smallest stack whole, still far
// below the watched gate's 8 KiB.
// On s390x every frame begins with the 160-byte register save area its
// calling convention gives the callee, and the switch keeps its 176-byte
// context on the stack it leaves: the same few frames take 1,100 bytes or
// so there, and the bound is three quarters of the smallest stack.
#if defined(TRELVO_SANITIZER)
constexpr size_t kGivenStackBound = kSmallestStack;
#elif defined(__s390x__)
constexpr size_t kGivenStackBound = kSmallestStack * 3 / 4;
#else
constexpr size_t kGivenStackBound = kSmallestStack / 2;
#endif
TEST_F(KernelTest, ServicesKeepToHalfTheSmallestStack) {
    struct Case {
        const char* service;  // the one the row is for; the worker may call others first
        PFNTHREAD worker;
    } cases[] = {
        {"DosSleep", SmallSleeper},
        {"DosSemRequest", SmallRequester},
        {"DosSemClear",
         [] {
             DosSemSet(&gSem);
             DosSemClear(&gSem);
             CallsMade();
         }},
        {"DosSemSet", SmallRequester},
        {"DosSemWait",
         [] {
             DosSemWait(&gSem, SEM_INDEFINITE_WAIT);  // clear: at once
             CallsMade();
         }},
        {"DosSemSetWait",
         [] {
             DosSemSetWait(&gSem, 64);  // times out
             CallsMade();
         }},
        {"DosEnterCritSec",
         [] {
             DosEnterCritSec();
             DosExitCritSec();
             CallsMade();
         }},
        {"DosExitCritSec",
         [] {
             DosEnterCritSec();
             DosExitCritSec();
             CallsMade();
         }},
        {"DosAllocSeg",
         [] {
             SEL sel = 0;
             DosAllocSeg(512, &sel, 0);
             CallsMade();
         }},
        {"DosCreateThread",
         [] {
             SEL sel = 0;
             DosAllocSeg(kSmallestStack, &sel, 0);
             TID tid = 0;
             DosCreateThread([] { WaitForever(); }, &tid, static_cast<PBYTE>(MAKEP(sel, kSmallestStack - 2)));
             CallsMade();
         }},
        {"DosGetPrty",
         [] {
             USHORT prty = 0;
             DosGetPrty(PRTYS_THREAD, &prty, 0);
             CallsMade();
         }},
        {"DosSetPrty",
         [] {
             DosSetPrty(PRTYS_THREAD, PRTYC_TIMECRITICAL, 3, 0);
             CallsMade();
         }},
        {"DosGetInfoSeg",
         [] {
             SEL global = 0, local = 0;
             DosGetInfoSeg(&global, &local);
             CallsMade();
         }},
        {"DosMemAvail",
         [] {
             ULONG avail = 0;
             DosMemAvail(&avail);
             CallsMade();
         }},
        {"DosFindFirst",
         [] {
             static char spec[] = "/proc/self/*";
             HDIR dir = HDIR_CREATE;
             static FILEFINDBUF found[2];
             USHORT count = 2;
             DosFindFirst(spec, &dir, 0, found, sizeof found, &count, 0);
             CallsMade();
         }},
        {"DosFindNext",
         [] {
             static char spec[] = "/proc/self/*";
             HDIR dir = HDIR_CREATE;
             static FILEFINDBUF found;
             USHORT count = 1;
             DosFindFirst(spec, &dir, 0, &found, sizeof found, &count, 0);
             count = 1;
             DosFindNext(dir, &found, sizeof found, &count);
             CallsMade();
         }},
        {"DosFindClose",
         [] {
             static char spec[] = "/proc/self/*";
             HDIR dir = HDIR_CREATE;
             static FILEFINDBUF found;
             USHORT count = 1;
             DosFindFirst(spec, &dir, 0, &found, sizeof found, &count, 0);
             DosFindClose(dir);
             CallsMade();
         }},
        {"DosExitList",
         [] {
             DosExitList(EXLST_ADD, [](USHORT) { DosExitList(EXLST_EXIT, nullptr); });
             CallsMade();
         }},
        {"DosExit", SmallThreadExit},
        {"DosExit", SmallProcessExit},
        {"DosError",
         [] {
             DosError(1);
             CallsMade();
         }},
        {"DosSetSigHandler",
         [] {
             PFNSIGHANDLER prev = nullptr;
             USHORT prevAction = 0;
             DosSetSigHandler(nullptr, &prev, &prevAction, SIGA_ACKNOWLEDGE, SIG_CTRLC);
             CallsMade();
         }},
        {"DosScanEnv",
         [] {
             char name[] = "PATH";
             PSZ value = nullptr;
             DosScanEnv(name, &value);
             CallsMade();
         }},
        {"DosErrClass",
         [] {
             USHORT cls = 0, action = 0, locus = 0;
             DosErrClass(ERROR_FILE_NOT_FOUND, &cls, &action, &locus);
             CallsMade();
         }},
        {"DosBeep",
         [] {
             DosBeep(440, 32);
             CallsMade();
         }},
        {"VioWrtCharStrAtt", SmallWriter},
        {"VioWrtNCell",
         [] {
             BYTE cell[2] = {'x', 0x1F};
             VioWrtNCell(cell, 10, 2, 2, 0);
             CallsMade();
         }},
        {"VioScrollUp",
         [] {
             BYTE cell[2] = {' ', 0x07};
             VioScrollUp(0, 0, 24, 79, 1, cell, 0);
             CallsMade();
         }},
        {"VioGetCurType",
         [] {
             VIOCURSORINFO cursor;
             VioGetCurType(&cursor, 0);
             CallsMade();
         }},
        {"VioSetCurType",
         [] {
             VIOCURSORINFO cursor = {6, 7, 1, 0};
             VioSetCurType(&cursor, 0);
             CallsMade();
         }},
        {"VioSetCurPos",
         [] {
             VioSetCurPos(4, 5, 0);
             CallsMade();
         }},
        {"VioGetMode",
         [] {
             VIOMODEINFO mode;
             mode.cb = sizeof mode;
             VioGetMode(&mode, 0);
             CallsMade();
         }},
        {"VioPopUp",
         [] {
             USHORT wait = VP_WAIT | VP_TRANSPARENT;
             VioPopUp(&wait, 0);
             VioEndPopUp(0);
             CallsMade();
         }},
        {"VioEndPopUp",
         [] {
             USHORT wait = VP_WAIT | VP_OPAQUE;
             VioPopUp(&wait, 0);
             VioEndPopUp(0);
             CallsMade();
         }},
        {"KbdCharIn", SmallKeyReader},
        {"KbdFlushBuffer",
         [] {
             KbdFlushBuffer(0);
             CallsMade();
         }},
    };
    std::set<std::string> rowed;
    for (const Case& c : cases) {
        testdev::Reset();
        gCount = 0;
        gSem = 0;
        static const Case* now;
        now = &c;
        rowed.insert(c.service);
        // The worker is thread 2, the first one thread 1 starts.
        testdev::WatchGate(2);
        const int rc = testdev::Run([] {
            SpawnPainted(now->worker);
            DosSleep(200);
            DosExit(EXIT_PROCESS, 7);
        });
        const std::vector<std::string> entered = testdev::GateWatched();
        testdev::WatchGate(0);
        EXPECT_EQ(rc, 7) << c.service;
        EXPECT_EQ(gCount.load(), 1) << c.service;
        EXPECT_NE(std::find(entered.begin(), entered.end(), c.service), entered.end())
            << c.service << " did not pass its gate";
        const size_t depth = PaintedDepth();
        EXPECT_LE(depth, kGivenStackBound) << c.service << ": " << depth << " bytes of the given stack, "
                                           << kSmallestStack << " the smallest";
        RecordProperty(std::string("depth ") + c.service, std::to_string(depth));
    }
    // Every service that os2.h declares has a row, and no row names another.
    std::ifstream header(SOURCE_DIR "/platform/os2.h");
    ASSERT_TRUE(header) << SOURCE_DIR "/platform/os2.h";
    const std::regex declared(R"(^(?:USHORT|void) ((?:Dos|Vio|Kbd)[A-Za-z]+)\()");
    std::set<std::string> services;
    for (std::string line; std::getline(header, line);)
        if (std::smatch m; std::regex_search(line, m, declared)) services.insert(m[1]);
    EXPECT_GE(services.size(), 30u) << "os2.h read wrong";
    EXPECT_EQ(rowed, services);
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

// A semaphore that a stopped thread left set can never be cleared again:
// the ending thread's waits without a time-out on it go on at once, while a
// wait with one still times out.  (A thread that trapped inside a bracket of
// the run-time-library semaphore left the trap's notice waiting for ever.)
TEST_F(KernelTest, EndingThreadIsNotKeptBySemaphoresTheStoppedLeftSet) {
    static ULONG sem;
    static USHORT timed = 0xFFFF, requested = 0xFFFF, waited = 0xFFFF, cleared = 0xFFFF;
    static ULONG wordAfterRequest;
    sem = 0;
    const int rc = testdev::Run([] {
        DosExitList(EXLST_ADD, [](USHORT) {
            timed = DosSemRequest(&sem, 100);
            requested = DosSemRequest(&sem, SEM_INDEFINITE_WAIT);
            wordAfterRequest = sem;
            waited = DosSemWait(&sem, SEM_INDEFINITE_WAIT);
            cleared = DosSemClear(&sem);
            DosExitList(EXLST_EXIT, nullptr);
        });
        Spawn([] {
            DosSemRequest(&sem, SEM_INDEFINITE_WAIT);
            WaitForever();
        });
        DosSleep(100);
        DosExit(EXIT_PROCESS, 7);
    });
    EXPECT_EQ(rc, 7);
    EXPECT_EQ(timed, ERROR_SEM_TIMEOUT);
    EXPECT_EQ(requested, NO_ERROR);
    EXPECT_NE(wordAfterRequest, 0u) << "a request leaves the semaphore set";
    EXPECT_EQ(waited, NO_ERROR);
    EXPECT_EQ(cleared, NO_ERROR);
    EXPECT_EQ(sem, 0u);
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

// A process flag that comes while the program is still starting, before it
// has said what it wants done with it, waits for the handler it then sets;
// set to be ignored, it is dropped.
TEST_F(KernelTest, FlagBeforeItsHandlerIsSetWaitsForIt) {
    struct Case {
        const char* name;
        USHORT action;
        const char* log;
    } cases[] = {
        {"a handler set later", SIGA_ACCEPT, "sig5@500tid1;"},
        {"ignored later", SIGA_IGNORE, ""},
    };
    for (const Case& c : cases) {
        testdev::Reset();
        gLog.clear();
        static USHORT action;
        action = c.action;
        testdev::Start([] {
            DosSleep(500);  // the flag comes meanwhile
            DosSetSigHandler(action == SIGA_ACCEPT ? RecordingHandler : nullptr, nullptr, nullptr, action,
                             SIG_PFLG_A);
            WaitForever();
        });
        testdev::RaiseSignal(SIG_PFLG_A, 100);
        testdev::Advance(1000);
        EXPECT_EQ(gLog, c.log) << c.name;
        EXPECT_FALSE(testdev::Ended()) << c.name;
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

}  // namespace
