// SPDX-License-Identifier: MIT
// The error pop-up on the test devices: its two layouts and two forms, the
// key loop, the running clock, the guard, obtaining the pop-up screen and the
// end of the process.  Rows and columns count from 0 here.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <string>
#include <vector>

#include "taverrcls.h"
#include "tavtest.h"

using namespace tavtest;

namespace {

const USHORT kStack = 0xF000;
const UCHAR kAttrE = 0x47;   // letter e
const UCHAR kAttrEE = 0x4F;  // letter E
// The tests read this back with RowText(20, 0, 12), so its length of 12 characters and the text
// written in GatedPopup must change together.
const char kSessionText[] = "Session text";

// These flags are the link between the test and the threads of the simulated process. They are
// atomic because both sides use them while running. A result of -1 means that TavErrPopup has not
// returned, since the tests expect 0 from a call that does.
std::atomic<bool> gGo{false};
std::atomic<bool> gReturned{false};
std::atomic<int> gResult{-1};

// Thread 1 of a process that reports one failure once the test says so; it
// leaves a line on the session screen first, so that clearing and copying
// can be seen.
std::function<void()> GatedPopup(USHORT exitCode, USHORT returnCode, std::string message) {
    // The flags are cleared when the process body is built, before the process starts, so a test
    // that runs several cases begins each one with the gate closed and no result left over from
    // the case before.
    gGo = false;
    gReturned = false;
    gResult = -1;
    return [=] {
        // Opens the pop-up guard. Without this call TavErrPopup would beep and return, as
        // ReportBeforeInitialisationOnlyBeeps shows.
        InitLibrary();
        // TavVioWrite counts from 1 and the test devices from 0, so row 21, column 1 is read back
        // at row 20, column 0. The leading n is not part of the text that appears there.
        TavVioWrite(21, 1, Text("nSession text"));
        while (!gGo) DosSleep(32);
        // The result is stored before gReturned is set, so a test that has seen gReturned can read
        // gResult without a further wait.
        gResult = TavErrPopup(exitCode, returnCode, Text(message.c_str()));
        gReturned = true;
        // Thread 1 must not run off its end after a continuable report, because that would end the
        // process and the test could no longer tell a return from a termination. Such a process
        // stays until it is killed.
        for (;;) DosSleep(1000);
    };
}

// Starts a gated pop-up and waits until its prompt is on the screen.
void ShowPopup(USHORT exitCode, USHORT returnCode, const std::string& message) {
    testdev::Start(GatedPopup(exitCode, returnCode, message));
    // Gives the process time to initialise, write its session line and reach the gate. If the gate
    // opened earlier, the pop-up could copy a screen without the session text.
    testdev::Advance(100);
    gGo = true;
    // A nonzero return code selects the long layout of 12 rows with its prompt in row 10; zero
    // selects the short one of 7 rows with its prompt in row 5.
    USHORT promptRow = returnCode != 0 ? 10 : 5;
    // A failing ASSERT_TRUE leaves just this helper, which has to return void for it, and the
    // calling test runs on with its own expectations.
    ASSERT_TRUE(AdvanceUntil([&] { return testdev::PopupUp() && RowText(promptRow, 2, 5) == "Press"; }))
        << "the pop-up for \"" << message << "\" never showed its prompt";
    testdev::Advance(100);
}

// What a report looks like, rows 0 to 11 (long) or 0 to 6 (short).
struct Report {
    bool longLayout;
    // True when the exit code handed to TavErrPopup is 0. It changes the wording of the prompt and
    // which keys are highlighted, but not the number of rows.
    bool continuable;
    std::string message;
    std::string errText;               // long layout only
    std::vector<std::string> details;  // class, locus, action texts; empty: rows blank
    // Neither user of this struct passes a stamp, so the default must agree with the clock of the
    // freshly reset devices, and the picture has to be compared before the first second is over.
    std::string stamp = "22-Dec-2026 10:00:00";
};

// Builds the expected screen from the outside in: frame, rules, then texts. Put without an
// attribute keeps the frame's kAttrE, so the calls that pass kAttrEE mark exactly the highlighted
// cells.
Picture ReportPicture(const Report& rp) {
    USHORT rows = rp.longLayout ? 12 : 7;
    Picture p(rows, kAttrE);
    p.Rule(0, '\xDA', '\xC4', '\xBF');
    // The sides go in before the inner rules. Rule replaces a whole row, including columns 0 and
    // 79, while Sides afterwards would overwrite the junction pieces with plain vertical bars.
    for (USHORT r = 1; r + 1 < rows; r++) p.Sides(r);
    p.Rule(2, '\xC3', '\xC4', '\xB4');
    p.Rule(4, '\xC3', '\xC4', '\xB4');
    if (rp.longLayout) p.Rule(9, '\xC3', '\xC4', '\xB4');
    p.Rule(rows - 1, '\xC0', '\xC4', '\xD9');
    p.Put(1, 2, kProgramName);
    // The stamp has 20 characters and so fills columns 58 to 77, leaving column 78 blank before
    // the frame.
    p.Put(1, 58, rp.stamp);
    p.Put(3, 2, rp.message, kAttrEE);
    if (rp.longLayout) {
        p.Put(5, 2, "Error:");
        p.Put(5, 9, rp.errText);
        // With no details even the labels are left out, and rows 6 to 8 hold nothing but the
        // frame's sides.
        if (!rp.details.empty()) {
            p.Put(6, 2, "Class:");
            p.Put(6, 9, rp.details[0]);
            p.Put(7, 2, "Locus:");
            p.Put(7, 9, rp.details[1]);
            p.Put(8, 2, "Reqst:");
            p.Put(8, 9, rp.details[2]);
        }
    }
    USHORT prompt = rp.longLayout ? 10 : 5;
    if (rp.continuable) {
        p.Put(prompt, 2, "Press ESC key to continue or SHIFT-ESC to terminate program.");
        // Writes the same letters again to change their attribute. The prompt starts in column 2
        // and ESC is at offset 6, hence column 8; SHIFT-ESC is at offset 29, hence column 31.
        // Rewording the prompt means recounting these columns.
        p.Put(prompt, 8, "ESC", kAttrEE);
        p.Put(prompt, 31, "SHIFT-ESC", kAttrEE);
    } else {
        p.Put(prompt, 2, "Press ESC key to terminate program.");
        p.Put(prompt, 8, "ESC", kAttrEE);
    }
    return p;
}

class ErrPopup : public DeviceTest {};

// ---- layouts ---------------------------------------------------------------

TEST_F(ErrPopup, BothLayoutsInBothFormsAsDrawn) {
    // Return code 2 is classified as not found, user action, disk.
    const std::vector<std::string> fileNotFound = {"Not found.", "Disk error (block device).",
                                                   "Bad user input - new data."};
    // The two codes vary independently: the return code chooses the layout and the exit code the
    // form. An endsWith of 0 stands for a return to the caller, not for a process that ends with
    // code 0.
    struct Case {
        const char* name;
        USHORT exitCode;
        USHORT returnCode;
        int endsWith;  // exit code of the process after ESC
    } cases[] = {
        {"long layout, fatal", 255, 2, 255},
        {"long layout, continuable", 0, 2, 0},
        {"short layout, fatal", 255, 0, 255},
        {"short layout, continuable", 0, 0, 0},
    };
    const std::string message = "Swap thread unable to find swap file.";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The fixture prepares the devices once per test, not per case, so a loop over cases has
        // to reset them itself before it starts the next process.
        testdev::Reset();
        ShowPopup(c.exitCode, c.returnCode, message);
        Report rp{c.returnCode != 0, c.exitCode == 0, message, "File not found.", fileNotFound};
        ReportPicture(rp).Expect(c.name);
        // Below the frame the transparent pop-up still shows the session.
        USHORT below = c.returnCode != 0 ? 12 : 7;
        EXPECT_EQ(testdev::Row(below), testdev::SessionRow(below)) << c.name;

        PushKeySoon(27);
        if (c.endsWith == 0) {
            ASSERT_TRUE(AdvanceUntil([] { return gReturned.load(); })) << c.name;
            EXPECT_EQ(gResult.load(), 0) << c.name;
            // A continued process sleeps on in its loop and must be killed before the next case.
            // The fatal cases need no such call because ESC has ended them.
            testdev::Kill();
        } else {
            EXPECT_EQ(testdev::RunUntilEnd(5000), c.endsWith) << c.name;
        }
    }
}

TEST_F(ErrPopup, LongTextsAreCutBeforeTheFrame) {
    // 100 characters: only the first 76 fit between columns 2 and 77.
    std::string message;
    // The alphabet repeats every 26 characters, so a text that is shifted or cut at the wrong end
    // does not match the expected 76 characters.
    for (int i = 0; message.size() < 100; i++) message += char('A' + i % 26);
    ShowPopup(255, 429, message);

    // Room for 72 characters and the terminating null. The length is asserted below because the
    // test needs a text longer than the 69 characters that fit between columns 9 and 77; here the
    // last 3 must be cut.
    std::string text429(73, '\0');
    TavGetErrText(429, &text429[0]);
    text429.resize(strlen(text429.c_str()));
    ASSERT_EQ(text429.size(), 72u);

    EXPECT_EQ(RowText(3, 2, 76), message.substr(0, 76));
    EXPECT_EQ(RowText(5, 9, 69), text429.substr(0, 69));
    for (USHORT r : {3, 5}) {
        EXPECT_EQ(testdev::At(r, 78).ch, ' ') << "column 78 stays blank, row " << r;
        EXPECT_EQ(testdev::At(r, 79).ch, 0xB3) << "the frame stays whole, row " << r;
        EXPECT_EQ(testdev::At(r, 79).attr, kAttrE) << "row " << r;
    }
    // The highlight has to end with the text: column 77 is the last cell of the message and column
    // 78 already has the attribute of the frame.
    EXPECT_EQ(testdev::At(3, 77).attr, kAttrEE);
    EXPECT_EQ(testdev::At(3, 78).attr, kAttrE);
    PushKeySoon(27);
    EXPECT_EQ(testdev::RunUntilEnd(5000), 255);
}

TEST_F(ErrPopup, ClassificationRowsStayBlankWhenDosErrClassFails) {
    // ShowPopup is not used here because it starts the process and opens the gate in one go. The
    // failure has to be set in between, after the initialisation and before the report asks for
    // the classification.
    testdev::Start(GatedPopup(255, 5, "Unable to open the file."));
    testdev::Advance(100);
    testdev::Fail("DosErrClass", 87);
    gGo = true;
    ASSERT_TRUE(AdvanceUntil([] { return RowText(10, 2, 5) == "Press"; }));
    Report rp{true, false, "Unable to open the file.", "Access denied.", {}};
    ReportPicture(rp).Expect("DosErrClass failed");
    PushKeySoon(27);
    EXPECT_EQ(testdev::RunUntilEnd(5000), 255);
}

// A plain TEST without the device fixture: the lookups are called directly from the test and no
// simulated process is started.
TEST(ErrClassTexts, ValuesOutsideTheTablesGiveTheLastLine) {
    struct Case {
        const char* name;
        // The three lookups share one signature, so one table can drive them all. The values sit
        // on the edges of the ranges: 0, the first and last defined value, and the one after it,
        // for example 1, 15 and 16 for the classes.
        USHORT (*lookup)(USHORT, PSZ);
        USHORT value;
        const char* text;
    } cases[] = {
        {"class 0", TavGetClassText, 0, "*** Undefined error class ***"},
        {"class 1", TavGetClassText, 1, "Out of resource."},
        {"class 12", TavGetClassText, 12, "Resource or action already taken, done or exists."},
        {"class 15", TavGetClassText, 15, "Time-out."},
        {"class 16", TavGetClassText, 16, "*** Undefined error class ***"},
        {"class 65535", TavGetClassText, 65535, "*** Undefined error class ***"},
        {"locus 0", TavGetLocusText, 0, "*** Undefined error locus ***"},
        {"locus 1", TavGetLocusText, 1, "Unknown."},
        {"locus 5", TavGetLocusText, 5, "Memory error."},
        {"locus 6", TavGetLocusText, 6, "*** Undefined error locus ***"},
        {"action 0", TavGetActionText, 0, "*** Undefined error action ***"},
        {"action 1", TavGetActionText, 1, "Retry the operation."},
        {"action 7", TavGetActionText, 7, "Retry after user intervention."},
        {"action 8", TavGetActionText, 8, "*** Undefined error action ***"},
    };
    for (const Case& c : cases) {
        char buffer[64];
        // Filling the buffer with a nonzero character makes the lookup supply its own terminator;
        // a zeroed buffer would hide a missing one.
        memset(buffer, '#', sizeof buffer);
        EXPECT_EQ(c.lookup(c.value, buffer), 0) << c.name;
        EXPECT_STREQ(buffer, c.text) << c.name;
        // The longest text here, that of class 12, has 49 characters and takes 50 bytes with its
        // terminator.
        EXPECT_LT(strlen(buffer), 50u) << c.name;
    }
}

// ---- the key loop ------------------------------------------------------------

TEST_F(ErrPopup, KeyLoopAcceptsOnlyItsKeys) {
    // Rejected means one beep and a pop-up that stays, Ends means the process terminates, and
    // Returns means TavErrPopup comes back to its caller.
    enum Outcome { Rejected, Ends, Returns };
    struct Case {
        const char* name;
        USHORT exitCode;
        UCHAR ch;
        // The cases separate lock states from held keys. Caps Lock, Num Lock, Scroll Lock or
        // Insert being on leaves ESC a plain ESC, while holding the Caps Lock key itself, Ctrl,
        // Alt or SysRq spoils it. Shift is accepted in the continuable form alone, and not
        // together with Ctrl.
        USHORT shift;
        Outcome outcome;
    } cases[] = {
        {"fatal: plain ESC", 255, 27, 0, Ends},
        {"fatal with exit code 7: plain ESC", 7, 27, 0, Ends},
        {"fatal: ESC with Caps Lock on", 255, 27, KBDSTF_CAPSLOCK_ON, Ends},
        {"fatal: ESC with Num Lock on", 255, 27, KBDSTF_NUMLOCK_ON, Ends},
        {"fatal: ESC with Scroll Lock and Insert on", 255, 27, KBDSTF_SCROLLLOCK_ON | KBDSTF_INSERT_ON, Ends},
        {"fatal: right Shift+ESC", 255, 27, KBDSTF_RIGHTSHIFT, Rejected},
        {"fatal: left Shift+ESC", 255, 27, KBDSTF_LEFTSHIFT, Rejected},
        {"fatal: Ctrl+ESC", 255, 27, KBDSTF_CONTROL, Rejected},
        {"fatal: Alt+ESC", 255, 27, KBDSTF_ALT, Rejected},
        {"fatal: ESC with left Ctrl held", 255, 27, KBDSTF_LEFTCONTROL, Rejected},
        {"fatal: ESC with right Alt held", 255, 27, KBDSTF_RIGHTALT, Rejected},
        {"fatal: ESC with the Caps Lock key held", 255, 27, KBDSTF_CAPSLOCK, Rejected},
        {"fatal: ESC with SysRq held", 255, 27, KBDSTF_SYSREQ, Rejected},
        {"fatal: a letter", 255, 'a', 0, Rejected},
        {"fatal: Enter", 255, 13, 0, Rejected},
        {"continuable: plain ESC", 0, 27, 0, Returns},
        {"continuable: ESC with Caps Lock on", 0, 27, KBDSTF_CAPSLOCK_ON, Returns},
        {"continuable: right Shift+ESC", 0, 27, KBDSTF_RIGHTSHIFT, Ends},
        {"continuable: left Shift+ESC", 0, 27, KBDSTF_LEFTSHIFT, Ends},
        {"continuable: Shift+Ctrl+ESC", 0, 27, KBDSTF_LEFTSHIFT | KBDSTF_CONTROL, Rejected},
        {"continuable: Alt+ESC", 0, 27, KBDSTF_ALT, Rejected},
        {"continuable: a letter", 0, 'q', 0, Rejected},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testdev::Reset();
        ShowPopup(c.exitCode, 0, "Key loop test.");
        // Empties the record of tones, so that what is read further down was caused by the key
        // under test.
        testdev::TakeBeeps();
        PushKeySoon(c.ch, c.shift);
        // The key becomes readable after 10 ms and the rejection tone lasts 125 ms, so 400 ms
        // covers the whole reaction. The checks for Rejected and Returns look at the state right
        // after this without waiting again.
        testdev::Advance(400);

        switch (c.outcome) {
            case Rejected:
                EXPECT_TRUE(testdev::PopupUp()) << c.name;
                EXPECT_FALSE(gReturned.load()) << c.name;
                EXPECT_EQ(RowText(3, 2, 14), "Key loop test.") << c.name;
                // Exactly one tone is expected, 500 Hz for 125 ms; a second one would mean that a
                // single key was handled twice.
                EXPECT_EQ(testdev::TakeBeeps(), (std::vector<std::pair<USHORT, USHORT>>{{500, 125}}))
                    << c.name;
                // The pop-up still takes its ESC afterwards.
                PushKeySoon(27);
                if (c.exitCode == 0) {
                    EXPECT_TRUE(AdvanceUntil([] { return gReturned.load(); })) << c.name;
                } else {
                    EXPECT_EQ(testdev::RunUntilEnd(5000), c.exitCode) << c.name;
                }
                break;
            case Ends:
                // A fatal report ends with its own exit code, so 7 stays 7. Shift+ESC in the
                // continuable form has exit code 0 to work with, and the process then ends with
                // 255.
                EXPECT_EQ(testdev::RunUntilEnd(5000), c.exitCode != 0 ? c.exitCode : 255) << c.name;
                EXPECT_FALSE(gReturned.load()) << c.name;
                EXPECT_FALSE(testdev::PopupUp()) << c.name;
                // Ending the process clears the session screen and puts the cursor in the top left
                // corner, in contrast to the Returns case, where the session text must still be
                // there.
                ExpectScreenBlank(0x17, c.name);
                EXPECT_EQ(testdev::CursorPos(), (std::pair<USHORT, USHORT>{0, 0})) << c.name;
                EXPECT_TRUE(testdev::TakeBeeps().empty()) << c.name;
                break;
            case Returns:
                EXPECT_TRUE(gReturned.load()) << c.name;
                EXPECT_EQ(gResult.load(), 0) << c.name;
                EXPECT_FALSE(testdev::PopupUp()) << c.name;
                EXPECT_EQ(RowText(20, 0, 12), kSessionText) << c.name << ": screen not cleared";
                EXPECT_TRUE(testdev::TakeBeeps().empty()) << c.name;
                break;
        }
        // The continuable cases that returned are still asleep in their loop at this point, so the
        // process is removed before the next Reset.
        testdev::Kill();
    }
}

TEST_F(ErrPopup, KeysTypedBeforeThePopupAreDiscarded) {
    // The last argument is the time from which the key can be read. With 0 the ESC is waiting
    // before the process even starts, unlike the keys sent by PushKeySoon.
    testdev::PushKey(27, 0, 0, 0);
    ShowPopup(255, 0, "Type-ahead test.");
    // Half a second is ample for a leftover ESC to be taken if it had survived. The second ESC
    // then shows that the pop-up discards old keys but still reads new ones.
    testdev::Advance(500);
    EXPECT_TRUE(testdev::PopupUp());
    EXPECT_FALSE(testdev::Ended());
    PushKeySoon(27);
    EXPECT_EQ(testdev::RunUntilEnd(5000), 255);
}

namespace cont {
// The thread bodies below are passed as plain function pointers and cannot capture anything, so
// what they share with the test lives at namespace scope.
std::atomic<int> ticks{0};
std::atomic<bool> returned{false};
std::atomic<int> result{-1};
// The two priorities are not atomic. They are written before returned is set and compared after
// the test has seen it, and that order has to be kept.
USHORT before = 0xFFFF;
USHORT after = 0xFFFF;
}  // namespace cont

TEST_F(ErrPopup, ContinuableFormStopsTheOtherThreadsUntilESC) {
    cont::ticks = 0;
    cont::returned = false;
    testdev::Start([] {
        InitLibrary();
        TavVioWrite(21, 1, Text("nSession text"));
        TID tid = 0;
        // The unary plus turns the lambda into a plain function pointer, which is possible because
        // it captures nothing.
        TavStartThread(
            +[] {
                for (;;) {
                    cont::ticks++;
                    DosSleep(32);
                }
            },
            &tid, kStack, 0);
        // Lets the counting thread run for a while, so that a count above 0 proves it was alive
        // before the pop-up stopped it.
        DosSleep(250);
        TavGetPrty(0, &cont::before);
        cont::result = TavErrPopup(0, 0, Text("Continuable failure."));
        TavGetPrty(0, &cont::after);
        cont::returned = true;
        for (;;) DosSleep(1000);
    });
    ASSERT_TRUE(AdvanceUntil([] { return RowText(5, 2, 5) == "Press"; }));
    EXPECT_GT(cont::ticks.load(), 0) << "the counting thread ran before the pop-up";
    testdev::Advance(100);
    // The count is taken after the pop-up has settled. A thread sleeping 32 ms per round would add
    // about 30 in the following second, so an unchanged count means it is stopped and not merely
    // slow.
    int stopped = cont::ticks;
    testdev::Advance(1000);
    EXPECT_EQ(cont::ticks.load(), stopped) << "other threads run while the pop-up is up";

    PushKeySoon(27);
    ASSERT_TRUE(AdvanceUntil([] { return cont::returned.load(); }));
    EXPECT_EQ(cont::result.load(), 0);
    EXPECT_FALSE(testdev::PopupUp());
    EXPECT_EQ(cont::after, cont::before) << "the caller's priority is given back";
    EXPECT_EQ(RowText(20, 0, 12), kSessionText);
    int resumed = cont::ticks;
    testdev::Advance(1000);
    // About 30 rounds fit into the second. Asking for more than 5 leaves room for timing and still
    // rules out a thread that woke up once and stopped again.
    EXPECT_GT(cont::ticks.load(), resumed + 5) << "the other threads run again";
}

// ---- the running clock -------------------------------------------------------

TEST_F(ErrPopup, ClockRunsAndItsFieldsBelongTogetherAcrossMidnight) {
    ShowPopup(255, 0, "Clock test.");
    testdev::SetLocalTime(2026, 12, 31, 23, 59, 59);
    uint32_t setAt = testdev::ElapsedMs();
    // Second 0 is the last one of the old year and second n after it shows n - 1, so stampAt(1) is
    // midnight and stampAt(3) gives 01-Jan-2027 00:00:02.
    auto stampAt = [](uint32_t second) {
        if (second == 0) return std::string("31-Dec-2026 23:59:59");
        char text[32];
        snprintf(text, sizeof text, "01-Jan-2027 00:00:%02u", second - 1);
        return std::string(text);
    };
    std::vector<std::string> seen;
    const uint32_t lag = 100;  // one idle poll and a tick
    while (testdev::ElapsedMs() - setAt < 3200) {
        testdev::Advance(31);
        uint32_t e = testdev::ElapsedMs() - setAt;
        // Within the first 100 ms the header may still show the time from before the clock was
        // set. Skipping them also keeps e - lag from wrapping around, as both are unsigned.
        if (e < lag) continue;
        std::string shown = RowText(1, 58, 20);
        // Near a change of second both stamps are allowed. At 1040 ms the header may show second 1
        // or, from 940 ms, still second 0; from 1100 ms on both sides agree and the old stamp is
        // no longer accepted.
        EXPECT_TRUE(shown == stampAt(e / 1000) || shown == stampAt((e - lag) / 1000))
            << "at " << e << " ms after 23:59:59 the header shows " << shown;
        // Records a stamp when it differs from the last one, so a mixture such as the new day with
        // the old month would appear as an extra entry, and a skipped second as a missing one.
        if (seen.empty() || seen.back() != shown) seen.push_back(shown);
    }
    std::vector<std::string> expected = {stampAt(0), stampAt(1), stampAt(2), stampAt(3)};
    EXPECT_EQ(seen, expected);
    PushKeySoon(27);
    EXPECT_EQ(testdev::RunUntilEnd(5000), 255);
}

namespace stamp {
// Set by the other thread once it owns the lock. Thread 1 waits for it, because otherwise it might
// take its stamp first and never have to wait across midnight.
std::atomic<bool> holding{false};
char result[32];
}  // namespace stamp

TEST_F(ErrPopup, TimeStampTakenAgainWhenTheSecondPassesWhileItWaits) {
    // Another thread holds the run-time-library lock across midnight: the
    // month noted before the wait must not meet the day read after it.
    stamp::holding = false;
    memset(stamp::result, 0, sizeof stamp::result);
    testdev::SetLocalTime(2026, 12, 31, 23, 59, 59);
    int code = testdev::Run(
        [] {
            InitLibrary();
            TID tid = 0;
            TavStartThread(
                +[] {
                    TavStartCLibProtect();
                    stamp::holding = true;
                    DosSleep(1000);
                    TavEndCLibProtect();
                    for (;;) DosSleep(1000);
                },
                &tid, kStack, 0);
            while (!stamp::holding) DosSleep(32);
            TavGetTimeStamp(stamp::result);
        },
        5000);
    EXPECT_EQ(code, 0);
    // The lock is held for one second from 23:59:59, so the stamp is finished just after midnight.
    // Keeping the month noted earlier would give 01-Dec instead of 01-Jan.
    EXPECT_STREQ(stamp::result, "01-Jan-2027 00:00:00");
}

TEST_F(ErrPopup, TimeStampOfDamagedFieldsStaysInItsBuffer) {
    struct Case {
        const char* name;
        UCHAR day, month;
        USHORT year;
        UCHAR hour, minutes, seconds;
        // A month outside 1 to 12 is shown as three question marks. They are escaped in the table
        // because two question marks and a hyphen form a trigraph. The last case would need 22
        // characters and is cut to 20, which with the terminator makes 21 bytes.
        const char* stamp;
    } cases[] = {
        {"December", 22, 12, 2026, 10, 0, 0, "22-Dec-2026 10:00:00"},
        {"January", 1, 1, 2027, 0, 0, 0, "01-Jan-2027 00:00:00"},
        {"June", 30, 6, 1999, 9, 8, 7, "30-Jun-1999 09:08:07"},
        {"month 0, read before it is set", 5, 0, 2026, 9, 8, 7, "05-\?\?\?-2026 09:08:07"},
        {"month 13", 5, 13, 2026, 9, 8, 7, "05-\?\?\?-2026 09:08:07"},
        {"month 255", 5, 255, 2026, 23, 59, 59, "05-\?\?\?-2026 23:59:59"},
        {"day and year too wide", 255, 12, 65535, 23, 59, 59, "255-Dec-65535 23:59:"},
    };
    const size_t count = sizeof cases / sizeof cases[0];
    std::vector<std::string> shown;
    int code = testdev::Run(
        [&] {
            InitLibrary();
            // The real pointer is kept so that it can be put back after each stamp. The fake block
            // lives for one turn of the loop, and TavGlobalInfo must not point at it any longer
            // than that.
            PGINFOSEG real = TavGlobalInfo;
            for (const Case& c : cases) {
                GINFOSEG fake;
                memset(&fake, 0, sizeof fake);
                fake.day = c.day;
                fake.month = c.month;
                fake.year = c.year;
                fake.hour = c.hour;
                fake.minutes = c.minutes;
                fake.seconds = c.seconds;
                char buffer[32];
                memset(buffer, '#', sizeof buffer);
                TavGlobalInfo = &fake;
                TavGetTimeStamp(buffer);
                TavGlobalInfo = real;
                // Copies all 32 bytes and not just the string, so that the filler behind the
                // terminator can be examined after the process has ended.
                shown.push_back(std::string(buffer, sizeof buffer));
            }
        },
        5000);
    ASSERT_EQ(code, 0);
    // Both sizes must agree before the loop below uses one index for the two lists.
    ASSERT_EQ(shown.size(), count);
    for (size_t i = 0; i < count; i++) {
        const std::string& b = shown[i];
        EXPECT_STREQ(b.c_str(), cases[i].stamp) << cases[i].name;
        // Of the 32 bytes the stamp may use 21, so the remaining 11 must still hold the filler.
        EXPECT_EQ(b.substr(21), std::string(11, '#')) << cases[i].name << ": written past 21 bytes";
    }
}

// ---- the guard ---------------------------------------------------------------

TEST_F(ErrPopup, ReportBeforeInitialisationOnlyBeeps) {
    static std::atomic<int> result{-1};
    // As at load; a test run before this one in the same process opened it.
    TavPopupActive = 1;
    int code = testdev::Run(
        [] {
            TavVioWrite(21, 1, Text("nSession text"));
            // InitLibrary is left out on purpose of the case: the guard is still shut, so even a
            // fatal exit code of 255 brings the call back with 0, and the process ends normally
            // with code 0.
            result = TavErrPopup(255, 5, Text("Too early."));
        },
        5000);
    EXPECT_EQ(code, 0) << "the caller went on";
    EXPECT_EQ(result.load(), 0);
    EXPECT_EQ(testdev::TakeBeeps(), FallingTones());
    EXPECT_FALSE(testdev::PopupUp());
    EXPECT_EQ(RowText(20, 0, 12), kSessionText);
}

namespace second {
std::atomic<int> result{-1};
std::atomic<bool> returned{false};
}  // namespace second

TEST_F(ErrPopup, SecondFailureFromAnotherThreadWhilePreparingOnlyBeeps) {
    // Eight refusals keep the first pop-up waiting for 2 s; the other
    // thread fails after 100 ms.
    second::result = -1;
    second::returned = false;
    testdev::Fail("VioPopUp", ERROR_VIO_SHELL_INIT, 0, 8);
    testdev::Start([] {
        InitLibrary();
        TID tid = 0;
        TavStartThread(
            +[] {
                DosSleep(100);
                second::result = TavErrPopup(255, 0, Text("Second failure."));
                second::returned = true;
                for (;;) DosSleep(1000);
            },
            &tid, kStack, 0);
        TavErrPopup(255, 2, Text("First failure."));
    });
    ASSERT_TRUE(AdvanceUntil([] { return RowText(10, 2, 5) == "Press"; }));
    // The second caller sleeps 100 ms and its ten tones of 100 ms take another second, so it is
    // back after about 1.1 s, well inside the 2 s for which the first pop-up is kept waiting.
    EXPECT_TRUE(second::returned.load());
    EXPECT_EQ(second::result.load(), 0);
    // One set of ten falling tones, 1000 Hz down to 550 Hz, belongs to the second caller. The
    // refusals met by the first pop-up add none of their own.
    EXPECT_EQ(testdev::TakeBeeps(), FallingTones());
    EXPECT_EQ(RowText(3, 2, 14), "First failure.");
    for (USHORT r = 0; r < 25; r++)
        EXPECT_EQ(testdev::Row(r).find("Second"), std::string::npos) << "row " << r;
    PushKeySoon(27);
    EXPECT_EQ(testdev::RunUntilEnd(5000), 255);
}

TEST_F(ErrPopup, FailureOfItsOwnScreenCallOnlyBeeps) {
    testdev::Start(GatedPopup(255, 0, "First failure."));
    testdev::Advance(100);
    testdev::TakeBeeps();
    // One failing call while the pop-up draws itself. The report about it meets the guard already
    // taken by the first failure, so it turns into falling tones and the first report is completed
    // and still takes its ESC.
    testdev::Fail("VioWrtNCell", ERROR_VIO_INVALID_HANDLE, 0, 1);
    gGo = true;
    ASSERT_TRUE(AdvanceUntil([] { return RowText(5, 2, 5) == "Press"; }));
    EXPECT_EQ(testdev::TakeBeeps(), FallingTones());
    EXPECT_EQ(RowText(3, 2, 14), "First failure.");
    EXPECT_EQ(RowText(5, 2, 35), "Press ESC key to terminate program.");
    PushKeySoon(27);
    EXPECT_EQ(testdev::RunUntilEnd(5000), 255);
}

namespace race {
// Counts the callers that came back. The one whose report is shown stays inside TavErrPopup, so
// with three threads the count must stop at 2.
std::atomic<int> returned{0};
// The three bodies sleep equally long, so they fail at about the same moment, and their messages
// differ so that the screen tells which one got through.
void Fail1() {
    DosSleep(100);
    TavErrPopup(255, 0, Text("Thread one failed."));
    race::returned++;
    for (;;) DosSleep(1000);
}
void Fail2() {
    DosSleep(100);
    TavErrPopup(255, 0, Text("Thread two failed."));
    race::returned++;
    for (;;) DosSleep(1000);
}
void Fail3() {
    DosSleep(100);
    TavErrPopup(255, 0, Text("Thread three failed."));
    race::returned++;
    for (;;) DosSleep(1000);
}
}  // namespace race

TEST_F(ErrPopup, OfThreadsFailingAtOnceExactlyOneShowsItsReport) {
    race::returned = 0;
    // Six refusals at 250 ms each hold the winner back for 1.5 s, during which the other two
    // callers run into the guard.
    testdev::Fail("VioPopUp", ERROR_VIO_SHELL_INIT, 0, 6);
    testdev::Start([] {
        InitLibrary();
        TID tid = 0;
        TavStartThread(race::Fail1, &tid, kStack, 0);
        TavStartThread(race::Fail2, &tid, kStack, 0);
        TavStartThread(race::Fail3, &tid, kStack, 0);
        for (;;) DosSleep(1000);
    });
    ASSERT_TRUE(AdvanceUntil([] { return RowText(5, 2, 5) == "Press"; }));
    EXPECT_EQ(race::returned.load(), 2);
    std::string shown = testdev::Row(3);
    int reports = 0;
    for (const char* m : {"Thread one failed.", "Thread two failed.", "Thread three failed."})
        if (shown.find(m) != std::string::npos) reports++;
    EXPECT_EQ(reports, 1) << shown;
    auto beeps = testdev::TakeBeeps();
    auto expected = FallingTones();
    expected.insert(expected.end(), expected.begin(), expected.end());
    // The tones of the two refused callers may be interleaved in any order, so both lists are
    // sorted and compared by content: 20 tones, each frequency twice.
    std::sort(beeps.begin(), beeps.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(beeps, expected) << "two callers, ten falling tones each";
    PushKeySoon(27);
    EXPECT_EQ(testdev::RunUntilEnd(5000), 255);
}

// ---- obtaining the pop-up screen ---------------------------------------------

TEST_F(ErrPopup, UnsuitableModeTakesAnOpaquePopup) {
    struct Case {
        const char* name;
        USHORT rows, cols;
        bool graphics;
        // The expected kind of pop-up. It is recognised by row 20, below the frame, where the
        // session text shows through or the row is blank.
        bool transparent;
    } cases[] = {
        {"80-column text mode", 25, 80, false, true},
        {"132-column text mode", 25, 132, false, true},
        {"graphics mode", 25, 80, true, false},
        {"40-column text mode", 25, 40, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testdev::Reset();
        testdev::Start(GatedPopup(0, 0, "Mode test."));
        testdev::Advance(100);
        // The mode changes while the process waits at the gate, so the session line is written in
        // the initial mode and the pop-up is the first to meet the new one.
        testdev::SetMode(c.rows, c.cols, c.graphics);
        gGo = true;
        ASSERT_TRUE(AdvanceUntil([] { return RowText(5, 2, 5) == "Press"; })) << c.name;
        EXPECT_EQ(RowText(3, 2, 10), "Mode test.") << c.name;
        // A transparent pop-up starts as a copy of the session, an opaque one blank.
        EXPECT_EQ(RowText(20, 0, 12), c.transparent ? kSessionText : "            ") << c.name;
        PushKeySoon(27);
        ASSERT_TRUE(AdvanceUntil([] { return gReturned.load(); })) << c.name;
        EXPECT_FALSE(testdev::PopupUp()) << c.name << ": a pop-up is still held";
        testdev::Kill();
    }
}

TEST_F(ErrPopup, RefusalWith480IsAskedAgainEvery250ms) {
    testdev::Start(GatedPopup(255, 0, "Retry test."));
    testdev::Advance(100);
    testdev::Fail("VioPopUp", ERROR_VIO_SHELL_INIT, 0, 3);
    gGo = true;
    uint32_t asked = testdev::ElapsedMs();
    while (!testdev::PopupUp() && testdev::ElapsedMs() - asked < 3000) testdev::Advance(31);
    uint32_t waited = testdev::ElapsedMs() - asked;
    EXPECT_GE(waited, 750u) << "three refusals, 250 ms each";
    // The extra 100 ms allow for the clock moving in ticks of 31 ms, which lets both the sleeps
    // and this loop overshoot the exact 750 ms.
    EXPECT_LE(waited, 750u + 100u);
    ASSERT_TRUE(AdvanceUntil([] { return RowText(5, 2, 5) == "Press"; }));
    EXPECT_EQ(RowText(20, 0, 12), kSessionText) << "still the transparent pop-up";
    EXPECT_TRUE(testdev::TakeBeeps().empty());
    PushKeySoon(27);
    EXPECT_EQ(testdev::RunUntilEnd(5000), 255);
}

// A failed mode query used to leave the transparent pop-up held.
TEST_F(ErrPopup, ModeQueryFailureGivesThePopupBack) {
    struct Case {
        const char* name;
        USHORT rc;
        // How often the query fails. Two failures with 480 must be outlasted by asking again,
        // while a single 355 is enough to make the library settle for the opaque pop-up.
        unsigned times;
        bool transparent;
    } cases[] = {
        {"480 from the mode query: asked again", ERROR_VIO_SHELL_INIT, 2, true},
        {"another code from the mode query: opaque pop-up", 355, 1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testdev::Reset();
        testdev::Start(GatedPopup(0, 0, "Mode query test."));
        testdev::Advance(100);
        testdev::Fail("VioGetMode", c.rc, 0, c.times);
        gGo = true;
        ASSERT_TRUE(AdvanceUntil([] { return RowText(5, 2, 5) == "Press"; })) << c.name;
        EXPECT_EQ(RowText(20, 0, 12), c.transparent ? kSessionText : "            ") << c.name;
        PushKeySoon(27);
        ASSERT_TRUE(AdvanceUntil([] { return gReturned.load(); })) << c.name;
        EXPECT_FALSE(testdev::PopupUp()) << c.name << ": a pop-up is still held";
        // With the pop-up given back the session screen is visible again, also in the case where
        // the opaque pop-up had hidden its text.
        EXPECT_EQ(RowText(20, 0, 12), kSessionText) << c.name;
        testdev::Kill();
    }
}

TEST_F(ErrPopup, NoPopupToBeHadEndsWithRisingTones) {
    testdev::Start(GatedPopup(255, 2, "Nowhere to show this."));
    testdev::Advance(100);
    testdev::TakeBeeps();
    testdev::Fail("VioPopUp", ERROR_VIO_EXISTING_POPUP);
    gGo = true;
    bool shown = false;
    while (!testdev::Ended() && testdev::ElapsedMs() < 5000) {
        testdev::Advance(31);
        // The state is collected at each tick, because a pop-up that came up briefly and vanished
        // would go unnoticed if the screen were checked at the end alone.
        shown = shown || testdev::PopupUp();
    }
    EXPECT_TRUE(testdev::Ended());
    EXPECT_EQ(testdev::ExitCode(), 255);
    EXPECT_FALSE(shown);
    EXPECT_FALSE(gReturned.load());
    // The rising tones, 500 Hz up to 950 Hz, tell this ending apart from the falling ones, after
    // which the caller goes on.
    EXPECT_EQ(testdev::TakeBeeps(), RisingTones());
    EXPECT_EQ(RowText(20, 0, 12), kSessionText) << "nothing is shown";
}

// ---- the end of the process ----------------------------------------------------

TEST_F(ErrPopup, EndingTreats465AsSuccessAndReportsOtherCodes) {
    struct Case {
        const char* name;
        const char* service;
        USHORT rc;
        const char* report;  // nullptr: the process ends at once
    } cases[] = {
        {"detached: 465 from the clearing", "VioScrollUp", ERROR_VIO_DETACHED, nullptr},
        {"detached: 465 from the cursor", "VioSetCurPos", ERROR_VIO_DETACHED, nullptr},
        {"the clearing fails", "VioScrollUp", ERROR_VIO_INVALID_HANDLE,
         "Unable to clear screen in function TavErrPopup."},
        {"the cursor call fails", "VioSetCurPos", ERROR_VIO_INVALID_HANDLE,
         "Unable to set cursor position in function TavErrPopup."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testdev::Reset();
        ShowPopup(255, 0, "Ending test.");
        testdev::TakeBeeps();
        // In the cases with a report the service fails once. The second report ends through the
        // same clearing and cursor calls, and they have to work by then for the process to finish
        // with a blank screen.
        testdev::Fail(c.service, c.rc, 0, c.report ? 1 : 0);
        PushKeySoon(27);
        if (!c.report) {
            EXPECT_EQ(testdev::RunUntilEnd(3000), 255) << c.name;
            EXPECT_FALSE(testdev::PopupUp()) << c.name;
            EXPECT_TRUE(testdev::TakeBeeps().empty()) << c.name;
            // Checks the half of the ending that was not made to fail: if the cursor call got 465,
            // the screen must have been cleared, and if the clearing got it, the cursor must still
            // have been moved.
            if (strcmp(c.service, "VioSetCurPos") == 0)
                ExpectScreenBlank(0x17, c.name);
            else
                EXPECT_EQ(testdev::CursorPos(), (std::pair<USHORT, USHORT>{0, 0})) << c.name;
            continue;
        }
        // The first report has return code 0 and its prompt in row 5. The failed call brings a
        // nonzero code, so the second report uses the long layout, and a prompt in row 10 shows
        // that it has replaced the first.
        ASSERT_TRUE(AdvanceUntil([] { return RowText(10, 2, 5) == "Press"; })) << c.name;
        EXPECT_EQ(RowText(3, 2, strlen(c.report)), c.report) << c.name;
        EXPECT_EQ(RowText(5, 2, 26), "Error: Invalid Vio handle.") << c.name;
        // The second report needs an ESC of its own, and the process still ends with 255.
        PushKeySoon(27);
        EXPECT_EQ(testdev::RunUntilEnd(5000), 255) << c.name;
        ExpectScreenBlank(0x17, c.name);
    }
}

}  // namespace
