// SPDX-License-Identifier: MIT
// Program initialisation, threads, priorities, waiting and the run-time
// library bracket, run as simulated processes on the test devices.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <string>

#include "tavtest.h"

namespace {

class TavFrame : public tavtest::DeviceTest {
  protected:
    // The base set-up has to run first. Taking the cell count afterwards discards what set-up sent
    // to the screen, so a test that counts cells sees its own output.
    void SetUp() override {
        DeviceTest::SetUp();
        testdev::TakeCellsSent();
    }
};

const char* kName = tavtest::kProgramName;

// Gives the cursor the attribute 0xFFFF, hidden. As TavPgmTerm makes it visible again, reading the
// attribute after a run tells whether the termination routine was called. A failed ASSERT leaves
// this helper but not the test that called it.
void HideCursor() {
    VIOCURSORINFO hidden = {6, 7, 1, 0xFFFF};
    ASSERT_EQ(0, VioSetCurType(&hidden, 0));
}

// ---- TavPgmInit --------------------------------------------------------------

TEST_F(TavFrame, EarlyFailuresGoToStderrAndLeaveScreenAlone) {
    // One character over the limit of 54; the name of exactly 54 is accepted in the next test.
    const std::string name55(55, 'N');
    const struct {
        const char* name;
        const char* prefix;
        std::string program;
        USHORT infoSegRc;  // DosGetInfoSeg made to fail with this, 0 for not
        const char* out;
    } rows[] = {
        {"prefix of 2", "TR", kName, 0,
         "Error: Message prefix passed to function TavPgmInit must be 3 characters.\a\n"},
        {"prefix of 4", "TREL", kName, 0,
         "Error: Message prefix passed to function TavPgmInit must be 3 characters.\a\n"},
        {"empty prefix", "", kName, 0,
         "Error: Message prefix passed to function TavPgmInit must be 3 characters.\a\n"},
        {"name of 55", "TRL", name55, 0,
         "Error: Program name passed to function TavPgmInit exceeds 54 characters.\a\n"},
        {"prefix checked before name", "TR", name55, 0,
         "Error: Message prefix passed to function TavPgmInit must be 3 characters.\a\n"},
        {"no information segments", "TRL", kName, 0x1F,
         "Error: Unable to obtain global/local selectors in function TavPgmInit (RC=0x001f).\a\n"},
        {"code in lower-case hex", "TRL", kName, 0xBEEF,
         "Error: Unable to obtain global/local selectors in function TavPgmInit (RC=0xbeef).\a\n"},
    };
    // Devices and library state are both reset for each row, because the library's globals would
    // otherwise carry over from one simulated process to the next.
    for (const auto& r : rows) {
        testdev::Reset();
        tavtest::ResetLibraryState();
        if (r.infoSegRc != 0) testdev::Fail("DosGetInfoSeg", r.infoSegRc);
        testdev::TakeCellsSent();
        // TavPgmInit takes writable strings, hence the copies. For the empty prefix, &prefix[0] is
        // still valid and points at the terminator.
        std::string prefix = r.prefix, program = r.program;

        testing::internal::CaptureStderr();
        int code = testdev::Run([&] { TavPgmInit(&prefix[0], &program[0]); }, 5000);
        std::string err = testing::internal::GetCapturedStderr();

        EXPECT_EQ(r.out, err) << r.name;
        EXPECT_EQ(255, code) << r.name;
        // These checks together show that the message went to stderr alone: no cell was sent, the
        // top row is blank, the cursor is untouched and the pop-up was not opened.
        EXPECT_EQ(0u, testdev::TakeCellsSent()) << r.name << ": screen touched";
        EXPECT_EQ(std::string(80, ' '), testdev::Row(0)) << r.name;
        EXPECT_EQ(0, testdev::Cursor().attr) << r.name;
        EXPECT_EQ(1, TavPopupActive) << r.name << ": pop-up still closed";
    }
}

TEST_F(TavFrame, InitKeepsPrefixUpperCasedAndNameOf54) {
    // Padded with dots to exactly 54 characters, the longest name accepted. The subtraction is
    // unsigned, so kName itself must not be longer than 54.
    const std::string name54 = std::string(kName) + std::string(54 - strlen(kName), '.');
    // Hidden beforehand so that the visible cursor at the end can be put down to the termination
    // routine.
    HideCursor();
    // The middle byte lies above 0x7F, outside the letters a to z, and has to come through the
    // upper-casing unchanged. The hex escape ends at the z, which is not a hex digit.
    std::string prefix = "a\xE9z", program = name54;
    // Starts at a value other than 0, so the later check cannot pass unless the call returned 0.
    USHORT result = 0xFFFF;
    testing::internal::CaptureStderr();
    int code = testdev::Run([&] { result = TavPgmInit(&prefix[0], &program[0]); }, 5000);
    EXPECT_EQ("", testing::internal::GetCapturedStderr());

    EXPECT_EQ(0, code);
    EXPECT_EQ(0, result);
    EXPECT_STREQ("A\xE9Z", TavMsgPrefix) << "only a to z change";
    EXPECT_STREQ("a\xE9z", prefix.c_str()) << "the caller's text is left alone";
    EXPECT_EQ(name54, std::string(TavProgramName));
    EXPECT_EQ(0, TavPopupActive);
    EXPECT_NE(nullptr, TavGlobalInfo);
    EXPECT_NE(nullptr, TavLocalInfo);
    // The exit list held TavPgmTerm: the ending made the cursor visible again.
    EXPECT_EQ(0, testdev::Cursor().attr);
    EXPECT_EQ(std::string(80, ' '), testdev::Row(0));
}

TEST_F(TavFrame, GetSecondsFollowsTheClock) {
    ULONG before = 0, after = 0;
    int code = testdev::Run([&] {
        TavPgmInit((PSZ) "TRL", (PSZ)kName);
        TavGetSeconds(&before);
        DosSleep(5000);
        TavGetSeconds(&after);
    });
    EXPECT_EQ(0, code);
    EXPECT_NE(0u, before);
    // A sleep of 5000 milliseconds between the readings has to give a difference of exactly 5,
    // whatever the clock started at.
    EXPECT_EQ(5u, after - before);
}

TEST_F(TavFrame, NoScreenSkipsTheModeCheck) {
    const struct {
        const char* name;
        bool detached;
    } rows[] = {{"detached process", true}, {"mode query answers 465", false}};
    for (const auto& r : rows) {
        testdev::Reset();
        // A 40-column screen is one that the mode check refuses, so returning normally from
        // TavPgmInit proves that the check was skipped.
        testdev::SetMode(25, 40);
        if (r.detached)
            testdev::SetDetached(true);
        else
            testdev::Fail("VioGetMode", ERROR_VIO_DETACHED, 0, 1);
        // A refusal would end the process inside TavPgmInit, and the assignment after the call
        // would not be reached.
        bool returned = false;
        int code = testdev::Run(
            [&] {
                TavPgmInit((PSZ) "TRL", (PSZ)kName);
                returned = true;
            },
            5000);
        EXPECT_TRUE(returned) << r.name;
        EXPECT_EQ(0, code) << r.name;
    }
}

TEST_F(TavFrame, ScreenMustBeTextWithEightyColumns) {
    const char* refused = "Screen must be in text mode with at least 80 columns.";
    // The rows 79 and 80 mark the edge of the width check. The graphics rows are wide enough, so
    // their refusal comes from the mode alone. A null message means that the screen is accepted.
    const struct {
        const char* name;
        USHORT rows, cols;
        bool graphics;
        const char* message;
    } rows[] = {
        {"40 columns", 25, 40, false, refused},          {"79 columns", 25, 79, false, refused},
        {"graphics, 80 columns", 25, 80, true, refused}, {"graphics, 132 columns", 43, 132, true, refused},
        {"text, 80 columns", 25, 80, false, nullptr},    {"text, 132 columns", 50, 132, false, nullptr},
    };
    for (const auto& r : rows) {
        testdev::Reset();
        tavtest::ResetLibraryState();
        testdev::SetMode(r.rows, r.cols, r.graphics);
        bool returned = false;
        tavtest::Report report = tavtest::RunToReport([&] {
            TavPgmInit((PSZ) "TRL", (PSZ)kName);
            returned = true;
        });
        if (r.message) {
            // An ASSERT, because without a report the fields compared next would mean nothing.
            ASSERT_TRUE(report.shown) << r.name;
            EXPECT_EQ(r.message, report.message) << r.name;
            EXPECT_EQ("", report.codeText) << r.name << ": return code 0";
            EXPECT_EQ(255, report.exitCode) << r.name;
            EXPECT_FALSE(returned) << r.name;
        } else {
            EXPECT_FALSE(report.shown) << r.name << ": " << report.message;
            EXPECT_EQ(0, report.exitCode) << r.name;
            EXPECT_TRUE(returned) << r.name;
        }
    }
}

// Each step from the mode query on reports its own failure with the service's
// code; from the exit list on, the ending runs TavPgmTerm (cursor visible).
TEST_F(TavFrame, InitFailuresReachThePopup) {
    // The skip field is the number of calls to the service that succeed before one fails. For
    // DosSetSigHandler, 0 to 5 pick out the six signals in the order in which they are set. Each
    // row has its own return code, so a report carrying the code of another step does not pass.
    const struct {
        const char* service;
        unsigned skip;
        USHORT rc;
        const char* message;
        // False up to and including DosExitList: when the registration itself fails, there is no
        // termination routine to run yet.
        bool termRuns;
    } rows[] = {
        {"VioGetMode", 0, 355, "Unable to obtain video mode in function TavPgmInit.", false},
        {"DosSemClear", 0, 356, "Unable to clear C-Library semaphore in function TavPgmInit.", false},
        {"DosExitList", 0, 358, "Unable to establish termination function in function TavPgmInit.", false},
        {"DosError", 0, 359, "Unable to disable hard error/CPU exception popup in function TavPgmInit.",
         true},
        {"DosSetSigHandler", 0, 366, "Unable to enable Ctrl-C signal in function TavPgmInit.", true},
        {"DosSetSigHandler", 1, 367, "Unable to enable termination signal in function TavPgmInit.", true},
        {"DosSetSigHandler", 2, 368, "Unable to enable Ctrl-Break signal in function TavPgmInit.", true},
        {"DosSetSigHandler", 3, 369, "Unable to enable User-Flag A signal in function TavPgmInit.", true},
        {"DosSetSigHandler", 4, 370, "Unable to enable User-Flag B signal in function TavPgmInit.", true},
        {"DosSetSigHandler", 5, 371, "Unable to enable User-Flag C signal in function TavPgmInit.", true},
        {"DosScanEnv", 0, 8, "Unable to locate environment variable TavColor in function TavPgmInit.", true},
    };
    for (const auto& r : rows) {
        std::string name = std::string(r.service) + " after " + std::to_string(r.skip);
        testdev::Reset();
        tavtest::ResetLibraryState();
        HideCursor();
        // Just one call fails, so later calls to the same service go through while the error is
        // being reported.
        testdev::Fail(r.service, r.rc, r.skip, 1);
        tavtest::Report report = tavtest::RunToReport([] { TavPgmInit((PSZ) "TRL", (PSZ)kName); });
        ASSERT_TRUE(report.shown) << name;
        EXPECT_EQ(r.message, report.message) << name;
        EXPECT_EQ(tavtest::ErrText(r.rc), report.codeText) << name;
        EXPECT_EQ(255, report.exitCode) << name;
        // The cursor was hidden before the run: 0 means that TavPgmTerm has shown it again, 0xFFFF
        // that it did not run.
        EXPECT_EQ(r.termRuns ? 0 : 0xFFFF, testdev::Cursor().attr) << name;
    }
}

// ---- threads -------------------------------------------------------------------

std::atomic<int> g_workerRuns{0};
// Set by the worker before it raises g_workerRuns, and read by the tests after the process has
// ended.
USHORT g_workerPrty = 0;

// A worker that notes its own priority and stays alive.  It may run before
// its creator has given it its priority, so it looks after a pause.
void Worker() {
    DosSleep(100);
    TavGetPrty(0, &g_workerPrty);
    g_workerRuns++;
    // Outlasts the creator's 500 ms wait, so the thread still exists when its priority is queried
    // by identifier.
    DosSleep(100000);
}

// A worker for the smallest stack: it ends before the process does, as a
// thread ended by the process ending unwinds through its own stack.
void SmallStackWorker() {
    DosSleep(100);
    g_workerRuns++;
}

TEST_F(TavFrame, StartThreadGivesIdentifierAndPriority) {
    // The stack sizes include both limits: 2048, the smallest accepted, and 65535, the largest a
    // USHORT holds. The priority word has the class in its high byte and the level in its low
    // byte, so 0x031F is class 3, level 31.
    const struct {
        USHORT stack, word;
        USHORT cls, level;
        void (*routine)();
    } rows[] = {
        {2048, 0x031F, 3, 31, SmallStackWorker},
        {22000, 0x0100, 1, 0, Worker},
        {65535, 0x0300, 3, 0, Worker},
        {4096, 0x0205, 2, 5, Worker},
    };
    for (const auto& r : rows) {
        std::string name = "stack " + std::to_string(r.stack) + " word " + std::to_string(r.word);
        testdev::Reset();
        g_workerRuns = 0;
        g_workerPrty = 0;
        TID tid = 0;
        USHORT viaTid = 0, getRc = 0xFFFF;
        std::pair<USHORT, USHORT> host;
        int code = testdev::Run([&] {
            // Stands in for TavPgmInit, which is not called here. With the pop-up open, a failure
            // ends the process with 255 instead of just beeping and returning, and the exit code
            // checked below shows it.
            tavtest::OpenPopups();
            TavStartThread(r.routine, &tid, r.stack, r.word);
            // Longer than the workers' pause of 100 ms, so they have counted their run and noted
            // their priority by now.
            DosSleep(500);
            getRc = DosGetPrty(PRTYS_THREAD, &viaTid, tid);
            host = testdev::HostPriority(tid);
        });
        EXPECT_EQ(0, code) << name << ": no report";
        EXPECT_EQ(1, g_workerRuns.load()) << name;
        EXPECT_NE(0, tid) << name;
        EXPECT_NE(1, tid) << name << ": not the main thread";
        EXPECT_EQ(std::make_pair(r.cls, r.level), host) << name;
        // SmallStackWorker has ended by the time of the query and does not record its own
        // priority, so these checks are limited to Worker. The host priority above is checked for
        // both.
        if (r.routine == Worker) {
            EXPECT_EQ(0, getRc) << name;
            EXPECT_EQ(r.word, viaTid) << name;
            EXPECT_EQ(r.word, g_workerPrty) << name << ": as the thread itself sees it";
        }
    }
}

// DosSetPrty is set to fail here, which turns any call to it into an error report. A normal exit
// with the worker run once therefore shows that a priority word of 0 leaves the new thread's
// priority alone.
TEST_F(TavFrame, ZeroPriorityWordMakesNoPriorityCall) {
    testdev::Fail("DosSetPrty", ERROR_INVALID_PRIORITY_CLASS);
    // The counter is shared by the tests and has to start from 0 in each.
    g_workerRuns = 0;
    TID tid = 0;
    int code = testdev::Run(
        [&] {
            tavtest::OpenPopups();
            TavStartThread(Worker, &tid, 4096, 0);
            DosSleep(500);
        },
        5000);
    EXPECT_EQ(0, code) << "a priority call would have shown a pop-up";
    EXPECT_EQ(1, g_workerRuns.load());
    EXPECT_NE(0, tid);
}

TEST_F(TavFrame, ThreadFailuresReachThePopup) {
    // The lambdas capture nothing, so they convert to plain function pointers. A null service
    // marks a bad argument, which is reported without a return code; 2047 is one below the
    // smallest stack accepted.
    const struct {
        const char* name;
        void (*call)();
        const char* service;
        USHORT rc;
        const char* message;
    } rows[] = {
        {"stack of 2047",
         [] {
             TID t;
             TavStartThread(Worker, &t, 2047, 0x0300);
         },
         nullptr, 0, "Invalid stack-size passed to function TavStartThread."},
        {"stack of 0",
         [] {
             TID t;
             TavStartThread(Worker, &t, 0, 0);
         },
         nullptr, 0, "Invalid stack-size passed to function TavStartThread."},
        {"stack segment",
         [] {
             TID t;
             TavStartThread(Worker, &t, 22000, 0x0300);
         },
         "DosAllocSeg", ERROR_NOT_ENOUGH_MEMORY,
         "Unable to allocate memory for stack in function TavStartThread."},
        {"thread",
         [] {
             TID t;
             TavStartThread(Worker, &t, 22000, 0x0300);
         },
         "DosCreateThread", ERROR_MAX_THRDS_REACHED, "Unable to start thread in function TavStartThread."},
        {"new thread's priority",
         [] {
             TID t;
             TavStartThread(Worker, &t, 22000, 0x0300);
         },
         "DosSetPrty", ERROR_INVALID_PRIORITY_CLASS,
         "Unable to set thread priority in function TavStartThread."},
        {"get priority",
         [] {
             USHORT p;
             TavGetPrty(0, &p);
         },
         "DosGetPrty", ERROR_INVALID_THREADID, "Unable to get thread priority in function TavGetPrty."},
        {"set priority", [] { TavSetPrty(0, 0x0200); }, "DosSetPrty", ERROR_INVALID_SCOPE,
         "Unable to set thread priority in function TavSetPrty."},
        {"bracket", [] { TavStartCLibProtect(); }, "DosSemRequest", ERROR_TOO_MANY_SEMAPHORES,
         "Unable to protect C runtime code in function TavStartCLibProtect."},
        {"wait forever", [] { TavWaitForever(); }, "DosSemSetWait", ERROR_INVALID_HANDLE,
         "Unable to set unconditional wait condition in function TavWaitForever."},
    };
    for (const auto& r : rows) {
        testdev::Reset();
        tavtest::ResetLibraryState();
        g_workerRuns = 0;
        if (r.service) testdev::Fail(r.service, r.rc, 0, 1);
        auto call = r.call;
        tavtest::Report report = tavtest::RunToReport([call] {
            // Has to come first within the process, as a report made before the pop-up is opened
            // returns to its caller and does not end the process.
            tavtest::OpenPopups();
            call();
        });
        ASSERT_TRUE(report.shown) << r.name;
        EXPECT_EQ(r.message, report.message) << r.name;
        // A return code of 0 leaves the code line of the pop-up empty, and ErrText is not asked
        // for a text.
        EXPECT_EQ(r.rc ? tavtest::ErrText(r.rc) : std::string(), report.codeText) << r.name;
        EXPECT_EQ(255, report.exitCode) << r.name;
        // The priority is set after the thread has been created, so the worker may already have
        // run when DosSetPrty fails. In the other rows the failure comes before any thread exists.
        if (r.service == nullptr || std::strcmp(r.service, "DosSetPrty") != 0) {
            EXPECT_EQ(0, g_workerRuns.load()) << r.name << ": no thread ran";
        }
    }
}

TEST_F(TavFrame, SavedPriorityWordComesBackExactly) {
    const USHORT words[] = {0x0100, 0x011F, 0x0207, 0x0300, 0x031F};
    for (USHORT word : words) {
        testdev::Reset();
        USHORT saved = 0, restored = 0;
        std::pair<USHORT, USHORT> host;
        int code = testdev::Run([&] {
            tavtest::OpenPopups();
            TavSetPrty(0, word);
            TavGetPrty(0, &saved);
            // Moves away from the word before putting it back. Without this step the last reading
            // would match even if setting the saved word did nothing.
            TavSetPrty(0, 0x0300);
            TavSetPrty(0, saved);
            TavGetPrty(0, &restored);
            host = testdev::HostPriority(1);
        });
        EXPECT_EQ(0, code) << word;
        EXPECT_EQ(word, saved) << word;
        EXPECT_EQ(word, restored) << word;
        // Splits the word for the host's view of thread 1, the main thread: 0x0207 gives class 2
        // and level 7.
        EXPECT_EQ(std::make_pair(USHORT(word >> 8), USHORT(word & 0xFF)), host) << word;
    }
}

// Shared by the two bracket workers: how many are inside now, the most seen inside at once, and
// how many events have been noted.
std::atomic<int> g_inside{0}, g_maxInside{0}, g_eventCount{0};
int g_events[8];
USHORT g_insidePrty[2], g_afterPrty[2];

// The atomic increment hands each caller its own slot even when two threads note an event
// together. The mask keeps the index within the eight slots, while the count goes on rising and
// would reveal surplus events.
void Note(int event) { g_events[g_eventCount++ & 7] = event; }

// Enters the bracket, stays in it across a sleep, and notes what it saw.
void BracketWorker(int who) {
    // A new thread may run before its creator has given it its priority;
    // both enter together once that is done.
    DosSleep(100);
    TavStartCLibProtect();
    int now = ++g_inside;
    if (now > g_maxInside) g_maxInside = now;
    // Entry is noted as who * 2 and leaving as who * 2 + 1: the first worker gives 0 and 1, the
    // second 2 and 3. An entry and its matching exit thus always differ by one.
    Note(who * 2);
    TavGetPrty(0, &g_insidePrty[who]);
    // Sleeping inside the bracket gives the other thread time to enter, so a bracket that did not
    // hold would show two threads inside.
    DosSleep(200);
    Note(who * 2 + 1);
    // Has to happen before the bracket is released; otherwise the next thread could enter and
    // count 2 although the bracket worked.
    --g_inside;
    TavEndCLibProtect();
    TavGetPrty(0, &g_afterPrty[who]);
    // Keeps the thread alive until the main thread has read its host priority.
    DosSleep(100000);
}
// A thread routine takes no argument, so each worker number gets its own wrapper.
void BracketFirst() { BracketWorker(0); }
void BracketSecond() { BracketWorker(1); }

TEST_F(TavFrame, BracketAdmitsOneThreadAtATimeAndRestoresEach) {
    g_inside = 0;
    g_maxInside = 0;
    g_eventCount = 0;
    TID first = 0, second = 0;
    std::pair<USHORT, USHORT> hostFirst, hostSecond;
    int code = testdev::Run([&] {
        tavtest::OpenPopups();
        // The two threads have different levels, 5 and 16, so a bracket that restored one thread's
        // priority to the other would be caught.
        TavStartThread(BracketFirst, &first, 4096, 0x0205);
        TavStartThread(BracketSecond, &second, 4096, 0x0210);
        // Covers the pause of 100 ms and both stays of 200 ms in the bracket, one after the other.
        DosSleep(2000);
        hostFirst = testdev::HostPriority(first);
        hostSecond = testdev::HostPriority(second);
    });
    EXPECT_EQ(0, code);
    // The order checks below read four events, so the test stops if there are not exactly that
    // many.
    ASSERT_EQ(4, g_eventCount.load());
    EXPECT_EQ(1, g_maxInside.load());
    // Whichever entered first left before the other entered.
    EXPECT_EQ(g_events[0] + 1, g_events[1]);
    EXPECT_EQ(g_events[2] + 1, g_events[3]);
    EXPECT_NE(g_events[0], g_events[2]);
    // Inside the bracket both threads run at class 3, level 0, whatever they came with; afterwards
    // each has its own word back.
    EXPECT_EQ(0x0300, g_insidePrty[0]);
    EXPECT_EQ(0x0300, g_insidePrty[1]);
    EXPECT_EQ(0x0205, g_afterPrty[0]);
    EXPECT_EQ(0x0210, g_afterPrty[1]);
    EXPECT_EQ(std::make_pair(USHORT(2), USHORT(5)), hostFirst);
    EXPECT_EQ(std::make_pair(USHORT(2), USHORT(0x10)), hostSecond);
    EXPECT_EQ(0u, TavCLibSem) << "released at the end";
}

TEST_F(TavFrame, WaitForeverDoesNotReturn) {
    std::atomic<bool> returned{false};
    // Started without waiting for its end, since a process that waits forever has none. The test
    // moves the time on itself and then looks at the state.
    testdev::Start([&] {
        tavtest::OpenPopups();
        TavWaitForever();
        returned = true;
    });
    testdev::Advance(20000);
    EXPECT_FALSE(testdev::Ended());
    EXPECT_FALSE(returned.load());
    EXPECT_FALSE(testdev::PopupUp());
    // The process refers to the local variable above, so it must be ended before the test returns.
    // The checks before this are EXPECTs, and a failing one still lets control reach this call.
    testdev::Kill();
}

}  // namespace
