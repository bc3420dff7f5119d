// SPDX-License-Identifier: MIT
// Signals and the exit-list routine: which notice each ending shows, whether
// the screen is cleared, the cursor given back, and the failures reported.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "tavtest.h"

namespace {

// Each test walks a table of cases or plays one scenario, running a body as a simulated process
// through testdev and driving it from outside by moving the clock, raising signals and pressing
// ESC. The pop-up is read with tavtest::PopupMessage, while the session screen behind it is read
// separately, so both can be checked while a notice is up. Library flags, the pop-up guard and the
// device state are shared by all cases, so each table row resets them before its start and kills
// its process at the end. The fixture does the same around a whole test, which covers a row left
// early by a failed ASSERT.
class TavSignal : public tavtest::DeviceTest {};

const char* kName = tavtest::kProgramName;
const char* kCtrlC = "Ctrl-Break or Ctrl-C user intervention received - Process terminated.";
const char* kCtrlBreak = "Ctrl-C user intervention received - Process terminated.";
const char* kKill = "Process kill signal received - Process terminated.";
const char* kUnsupportedExit = "Unsupported exit indicator received - Process terminated.";

// What the monitor leaves on the screen: hidden cursor, N background, title.
void DrawMonitor() {
    // Hides the cursor first, so that a visible cursor at the end can only come from the ending
    // under test.
    TavVioShowCursor('D');
    // N is 0x1F and n is 0x17 in the default colour table, so this background cannot pass for the
    // blank screen that SessionClearedInN looks for.
    TavVioClear('N');
    TavVioDrawBox(1, 25, 4, 51, 'n');
    TavVioWrite(2, 27, (PSZ) "n Trelvo V1.10");
}

// The title written at 1-based row 2, column 27 is found at row 1, index 26. The leading n of the
// written text is a colour letter and takes no cell, so the 13 characters start with the blank.
bool TitleOnSession() { return testdev::SessionRow(1).compare(26, 13, " Trelvo V1.10") == 0; }

// Every session cell blank in the n colour.
bool SessionClearedInN() {
    for (USHORT r = 0; r < 25; r++)
        for (USHORT c = 0; c < 80; c++) {
            testdev::Cell cell = testdev::SessionAt(r, c);
            if (cell.ch != ' ' || cell.attr != 0x17) return false;
        }
    return true;
}

// Starts the monitor: initialised, screen drawn, main thread parked.
void StartMonitor() {
    testdev::Start([] {
        TavPgmInit((PSZ) "TRL", (PSZ)kName);
        DrawMonitor();
        // Keeps the process alive until a signal ends it; a body that returns would end it by
        // itself with code 0.
        TavWaitForever();
    });
    // Lets the start-up run until the threads block, so a signal raised next meets an initialised
    // library and a drawn screen.
    testdev::Settle();
}

TEST_F(TavSignal, EachSignalEndsWithItsNotice) {
    const struct {
        USHORT signal;
        bool direct;  // the handler called straight, not through a signal
        const char* notice;
        // True when the session screen must be blank in n; false when the monitor's screen must
        // still stand.
        bool cleared;
    } rows[] = {
        {SIG_CTRLC, false, kCtrlC, true},
        {SIG_CTRLBREAK, false, kCtrlBreak, true},
        {SIG_KILLPROCESS, false, kKill, true},
        {SIG_PFLG_A, false, "Unsupported user flag A signal received.", false},
        {SIG_PFLG_B, false, "Unsupported user flag B signal received.", false},
        {SIG_PFLG_C, false, "Unsupported user flag C signal received.", false},
        {SIG_BROKENPIPE, true, "Unsupported signal received.", false},
        {99, true, "Unsupported signal received.", false},
    };
    for (const auto& r : rows) {
        std::string name = "signal " + std::to_string(r.signal);
        // Library variables outlive a simulated process, so a flag or an open guard from the
        // previous row would otherwise leak into this one.
        testdev::Reset();
        tavtest::ResetLibraryState();
        if (r.direct) {
            USHORT signal = r.signal;
            testdev::Start([signal] {
                TavPgmInit((PSZ) "TRL", (PSZ)kName);
                DrawMonitor();
                TavSigHandler(0, signal);
            });
        } else {
            StartMonitor();
            testdev::RaiseSignal(r.signal, testdev::ElapsedMs());
        }
        ASSERT_TRUE(tavtest::WaitForPopup()) << name;
        EXPECT_EQ(r.notice, tavtest::PopupMessage()) << name;
        EXPECT_EQ(r.cleared, SessionClearedInN()) << name << ": cleared under the notice";
        // Checked as well as the blank screen, so a partly cleared screen fails whichever result
        // the row expects.
        EXPECT_EQ(!r.cleared, TitleOnSession()) << name << ": monitor screen under the notice";

        tavtest::PressEsc();
        // No second notice follows: the process ends on the one ESC.
        EXPECT_EQ(255, testdev::RunUntilEnd(5000)) << name;
        EXPECT_FALSE(testdev::PopupUp()) << name;
        // Attribute 0 is a visible cursor; 0xFFFF is the hidden one that DrawMonitor leaves.
        EXPECT_EQ(0, testdev::Cursor().attr) << name << ": cursor visible";
        EXPECT_EQ(!r.cleared, TitleOnSession()) << name << ": monitor screen after the end";
        if (r.cleared) {
            EXPECT_EQ(std::make_pair(USHORT(0), USHORT(0)), testdev::CursorPos()) << name;
        }
        testdev::Kill();
    }
}

// Held at namespace scope because an exit-list routine is a plain function and cannot capture the
// row's value. It must be set before the process starts.
USHORT g_exitType = 0;

// An exit-list routine that hands TavPgmTerm the exit type under test.
void TermWithExitType(USHORT) { TavPgmTerm(g_exitType); }

TEST_F(TavSignal, ExitTypeChoosesTheNotice) {
    const struct {
        // The TC_ codes run from 0 to 3, so 4 is the first value past them and 0xFFFF the largest
        // a USHORT holds.
        USHORT type;
        const char* notice;  // null: none, and the screen stays
    } rows[] = {
        {TC_EXIT, nullptr},
        {TC_HARDERROR, "Hard error abort received - Process terminated."},
        {TC_TRAP, "Trap operation condition received - Process terminated."},
        {TC_KILLPROCESS, "Unsolicited Ctrl-C, Ctrl-Break or kill signal received - Process terminated."},
        {4, kUnsupportedExit},
        {0xFFFF, kUnsupportedExit},
    };
    for (const auto& r : rows) {
        std::string name = "exit type " + std::to_string(r.type);
        testdev::Reset();
        tavtest::ResetLibraryState();
        g_exitType = r.type;
        testdev::Start([] {
            // Used in place of TavPgmInit, whose own exit-list entry would also take part in the
            // ending.
            tavtest::OpenPopups();
            DrawMonitor();
            // The body returns after this, which ends the process and runs the routine.
            DosExitList(EXLST_ADD, TermWithExitType);
        });
        if (r.notice) {
            ASSERT_TRUE(tavtest::WaitForPopup()) << name;
            EXPECT_EQ(r.notice, tavtest::PopupMessage()) << name;
            EXPECT_TRUE(SessionClearedInN()) << name;
            tavtest::PressEsc();
        }
        // With no notice expected no ESC is pressed, so an unexpected one would hold the process
        // and fail here. The code is 0 because the body returned normally.
        EXPECT_EQ(0, testdev::RunUntilEnd(5000)) << name;
        EXPECT_EQ(0, testdev::Cursor().attr) << name << ": cursor visible";
        EXPECT_EQ(r.notice == nullptr, TitleOnSession()) << name;
        testdev::Kill();
    }
}

TEST_F(TavSignal, TwoFlagsGiveTwoNoticesInTurn) {
    const struct {
        const char* name;
        // Points to the library flag that the body sets first; the third row shows that the order
        // of setting does not decide the order of the notices.
        USHORT* first;
        USHORT* second;
        const char* firstNotice;
        const char* secondNotice;
    } rows[] = {
        {"Ctrl-C and Ctrl-Break", &TavCtrlCFlag, &TavCtrlBreakFlag, kCtrlC, kCtrlBreak},
        {"Ctrl-Break and kill", &TavCtrlBreakFlag, &TavKillFlag, kCtrlBreak, kKill},
        {"kill set before Ctrl-C", &TavKillFlag, &TavCtrlCFlag, kCtrlC, kKill},
    };
    for (const auto& r : rows) {
        testdev::Reset();
        tavtest::ResetLibraryState();
        USHORT* first = r.first;
        USHORT* second = r.second;
        testdev::Start([first, second] {
            TavPgmInit((PSZ) "TRL", (PSZ)kName);
            DrawMonitor();
            *first = 1;
            *second = 1;
        });
        ASSERT_TRUE(tavtest::WaitForPopup()) << r.name;
        EXPECT_EQ(r.firstNotice, tavtest::PopupMessage()) << r.name;
        // Three seconds without a key show that the notice does not time out.
        testdev::Advance(3000);
        EXPECT_TRUE(testdev::PopupUp()) << r.name << ": waits for ESC";
        EXPECT_EQ(r.firstNotice, tavtest::PopupMessage()) << r.name;

        tavtest::PressEsc();
        // Also returns when the pop-up goes away or the time runs out, so the next line must check
        // that one is still up.
        tavtest::WaitForChange(r.firstNotice);
        ASSERT_TRUE(testdev::PopupUp()) << r.name << ": second notice";
        EXPECT_EQ(r.secondNotice, tavtest::PopupMessage()) << r.name;
        testdev::Advance(3000);
        EXPECT_TRUE(testdev::PopupUp()) << r.name << ": waits for ESC";

        tavtest::PressEsc();
        EXPECT_EQ(0, testdev::RunUntilEnd(5000)) << r.name;
        testdev::Kill();
    }
}

// Code 465 (no screen) from the cursor and screen calls is passed over; the
// notice is still shown.  A cursor shape that could not be read is not
// written back.
TEST_F(TavSignal, NoScreenAnswersArePassedOver) {
    const struct {
        const char* name;
        // Up to three services to fail in one run; unused places are null and skipped.
        const char* services[3];
        bool cleared;
        // False where the shape could not be read or set, so the cursor keeps the hidden attribute
        // 0xFFFF.
        bool cursorShown;
    } rows[] = {
        {"set type, clear, position", {"VioSetCurType", "VioScrollUp", "VioSetCurPos"}, false, false},
        {"get type", {"VioGetCurType", nullptr, nullptr}, true, false},
        {"clear only", {"VioScrollUp", nullptr, nullptr}, false, true},
    };
    for (const auto& r : rows) {
        testdev::Reset();
        tavtest::ResetLibraryState();
        StartMonitor();
        // Failures are planned only after the monitor has started, because drawing it uses cursor
        // and screen calls too and could meet them first.
        for (const char* service : r.services)
            if (service) testdev::Fail(service, ERROR_VIO_DETACHED, 0, 1);
        testdev::RaiseSignal(SIG_CTRLC, testdev::ElapsedMs());

        ASSERT_TRUE(tavtest::WaitForPopup()) << r.name;
        EXPECT_EQ(kCtrlC, tavtest::PopupMessage()) << r.name << ": the notice, no report";
        EXPECT_EQ(r.cleared, SessionClearedInN()) << r.name;
        tavtest::PressEsc();
        EXPECT_EQ(255, testdev::RunUntilEnd(5000)) << r.name;
        EXPECT_EQ(r.cursorShown ? 0 : 0xFFFF, testdev::Cursor().attr) << r.name;
        testdev::Kill();
    }
}

TEST_F(TavSignal, TermFailuresAreReported) {
    const struct {
        const char* service;
        // Unlike the no-screen code 465, these codes must reach the user, and their text is
        // compared with what the library gives for the same code.
        USHORT rc;
        const char* message;
    } rows[] = {
        {"VioGetCurType", 355, "Unable to get cursor type in function TavPgmTerm."},
        {"VioSetCurType", 356, "Unable to set cursor type in function TavPgmTerm."},
        {"VioScrollUp", 358, "Unable to clear screen in function TavPgmTerm."},
        {"VioSetCurPos", 359, "Unable to set cursor position in function TavPgmTerm."},
        {"DosExitList", ERROR_INVALID_FUNCTION,
         "Unable to exit termination function in function TavPgmTerm."},
    };
    for (const auto& r : rows) {
        testdev::Reset();
        tavtest::ResetLibraryState();
        StartMonitor();
        testdev::Fail(r.service, r.rc, 0, 1);
        testdev::RaiseSignal(SIG_CTRLC, testdev::ElapsedMs());

        ASSERT_TRUE(tavtest::WaitForPopup()) << r.service;
        // Whether the report or the notice comes first depends on the failing service. If the
        // notice is up, one ESC must bring the report; otherwise the report is already there.
        if (tavtest::PopupMessage() == kCtrlC) {
            // The notice comes before the exit list is done with.
            tavtest::PressEsc();
            tavtest::WaitForChange(kCtrlC);
            ASSERT_TRUE(testdev::PopupUp()) << r.service;
        }
        EXPECT_EQ(r.message, tavtest::PopupMessage()) << r.service;
        EXPECT_EQ(tavtest::ErrText(r.rc), tavtest::PopupCodeText()) << r.service;
        // The report is still waiting for a key here, so the process is killed rather than run to
        // its end.
        testdev::Kill();
    }
}

// An ending through the error pop-up leaves the screen as the pop-up left it;
// TavPgmTerm only makes the cursor visible, in its own shape, and shows nothing.
TEST_F(TavSignal, ErrorPopupEndingOnlyRestoresCursor) {
    testdev::Start([] {
        TavPgmInit((PSZ) "TRL", (PSZ)kName);
        VIOCURSORINFO shape = {2, 9, 1, 0};
        VioSetCurType(&shape, 0);
        DrawMonitor();
        TavErrPopup(255, 0, (PSZ) "Swap thread unable to find swap file.");
    });
    ASSERT_TRUE(tavtest::WaitForPopup());
    EXPECT_EQ("Swap thread unable to find swap file.", tavtest::PopupMessage());
    tavtest::PressEsc();
    // Only one ESC was pressed, so a second pop-up would keep the process from ending; 255 is the
    // code handed to TavErrPopup.
    EXPECT_EQ(255, testdev::RunUntilEnd(5000)) << "no notice waits for a key";
    VIOCURSORINFO cursor = testdev::Cursor();
    EXPECT_EQ(0, cursor.attr);
    EXPECT_EQ(2, cursor.yStart);
    EXPECT_EQ(9, cursor.cEnd);
    EXPECT_FALSE(testdev::PopupUp());
}

}  // namespace
