// SPDX-License-Identifier: MIT
// The termination notice on the test devices: the key-wait and the timed
// variant, its one key, and a failure reported while it holds the pop-up
// screen.  Rows and columns count from 0 here.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <vector>

#include "tavtest.h"

using namespace tavtest;

namespace {

const UCHAR kAttrN = 0x17;   // letter n
const UCHAR kAttrNN = 0x1F;  // letter N
const char kSessionText[] = "Session text";

// Results handed from the simulated process to the test. Notice clears the flag, the result and
// the keys, its function fills them in, and the test advances the clock until gReturned is set
// before it relies on the others.
std::atomic<bool> gReturned{false};
std::atomic<int> gResult{-1};
std::atomic<uint32_t> gReturnedAt{0};
USHORT gBefore = 0xFFFF;
USHORT gAfter = 0xFFFF;
std::string gKeysAfter;

// Thread 1 of a process that shows one notice and then reads what is left
// on the keyboard.
std::function<void()> Notice(USHORT seconds, std::string message, const char* name = kProgramName) {
    // Cleared when the function is built, before it is started; a test that shows several notices
    // would otherwise take the previous one's flag for its own.
    gReturned = false;
    gResult = -1;
    gKeysAfter.clear();
    // Captures by value, because the function runs after Notice has returned. Of name just the
    // pointer is copied, so the text must outlive the run, as a literal does.
    return [=] {
        InitLibrary(name);
        // The leading n selects the colour and isn't shown. Row 21, column 1 here is row 20,
        // column 0 in the checks.
        TavVioWrite(21, 1, Text("nSession text"));
        TavGetPrty(0, &gBefore);
        gResult = TavTermPopup(seconds, Text(message.c_str()));
        TavGetPrty(0, &gAfter);
        gReturnedAt = testdev::ElapsedMs();
        std::string keys;
        // Reads without waiting, so an empty keyboard can't hang the run. The structure is cleared
        // each time, so that a status left from the previous key isn't counted again.
        for (int i = 0; i < 4; i++) {
            KBDKEYINFO key;
            memset(&key, 0, sizeof key);
            KbdCharIn(&key, IO_NOWAIT, 0);
            if (key.fbStatus & KBDTRF_FINAL_CHAR_IN) keys += char(key.chChar);
        }
        gKeysAfter = keys;
        // Set last: the priorities and the key string are plain variables, and a test may read
        // them once it has seen this flag.
        gReturned = true;
        // Keeps the process alive, so that the session screen can be checked after the notice has
        // gone.
        for (;;) DosSleep(1000);
    };
}

// Builds the expected screen. Both variants share the border, header and message; the key-wait one
// adds a rule at row 4 and the prompt at row 5, which makes 7 rows instead of 5. The rules follow
// the sides so that their joints replace the plain side characters.
Picture NoticePicture(bool timed, const std::string& message,
                      const std::string& stamp = "22-Dec-2026 10:00:00") {
    USHORT rows = timed ? 5 : 7;
    Picture p(rows, kAttrN);
    p.Rule(0, '\xDA', '\xC4', '\xBF');
    for (USHORT r = 1; r + 1 < rows; r++) p.Sides(r);
    p.Rule(2, '\xC3', '\xC4', '\xB4');
    if (!timed) p.Rule(4, '\xC3', '\xC4', '\xB4');
    p.Rule(rows - 1, '\xC0', '\xC4', '\xD9');
    p.Put(1, 2, kProgramName);
    // The stamp is 20 characters and fills columns 58 to 77, leaving column 78 blank before the
    // frame.
    p.Put(1, 58, stamp);
    p.Put(3, 2, message, kAttrNN);
    if (!timed) {
        p.Put(5, 2, "Press ESC key to continue.");
        // Written over the prompt to brighten the key's name: "Press " takes columns 2 to 7, so
        // ESC starts at 8.
        p.Put(5, 8, "ESC", kAttrNN);
    }
    return p;
}

// Tells that a key-wait notice has got as far as its prompt. The timed notice has none, so its
// test waits for the pop-up alone.
bool PromptShown() { return testdev::PopupUp() && RowText(5, 2, 5) == "Press"; }

class TermPopup : public DeviceTest {};

TEST_F(TermPopup, KeyWaitNoticeAsDrawnUntilESC) {
    const std::string message = "Process kill signal received - Process terminated.";
    testdev::Start(Notice(0, message));
    ASSERT_TRUE(AdvanceUntil(PromptShown));
    // The wait ends on the first five letters of the prompt; the extra time lets the rest be drawn
    // before the whole picture is compared.
    testdev::Advance(200);
    NoticePicture(false, message).Expect("key-wait notice");
    EXPECT_EQ(testdev::Row(7), testdev::SessionRow(7)) << "below the frame: the session";

    PushKeySoon(27);
    ASSERT_TRUE(AdvanceUntil([] { return gReturned.load(); }));
    EXPECT_EQ(gResult.load(), 0);
    EXPECT_FALSE(testdev::PopupUp());
    EXPECT_EQ(gAfter, gBefore) << "the caller's priority is given back";
    EXPECT_EQ(RowText(20, 0, 12), kSessionText);
}

// The text area runs from column 2 to 77, which is 76 characters, so the last four of the 80 must
// be dropped and not run into the margin or the frame. The repeating alphabet makes a shifted or
// missing character visible.
TEST_F(TermPopup, MessageOf80CharactersShows76) {
    std::string message;
    for (int i = 0; message.size() < 80; i++) message += char('a' + i % 26);
    testdev::Start(Notice(0, message));
    ASSERT_TRUE(AdvanceUntil(PromptShown));
    EXPECT_EQ(RowText(3, 2, 76), message.substr(0, 76));
    EXPECT_EQ(testdev::At(3, 77).attr, kAttrNN);
    EXPECT_EQ(testdev::At(3, 78).ch, ' ');
    EXPECT_EQ(testdev::At(3, 78).attr, kAttrN);
    EXPECT_EQ(testdev::At(3, 79).ch, 0xB3) << "the frame stays whole";
    PushKeySoon(27);
    ASSERT_TRUE(AdvanceUntil([] { return gReturned.load(); }));
    EXPECT_EQ(gResult.load(), 0);
}

// Lock and insert states that are merely on don't matter, but a shift, control, alt or lock key
// held down makes ESC count as a wrong key. A wrong key gives one beep and leaves the notice up,
// and a plain ESC must still end it.
TEST_F(TermPopup, OnlyPlainESCEndsTheKeyWait) {
    struct Case {
        const char* name;
        UCHAR ch;
        USHORT shift;
        bool accepted;
    } cases[] = {
        {"plain ESC", 27, 0, true},
        {"ESC with Caps Lock on", 27, KBDSTF_CAPSLOCK_ON, true},
        {"ESC with Num Lock and Insert on", 27, KBDSTF_NUMLOCK_ON | KBDSTF_INSERT_ON, true},
        {"right Shift+ESC", 27, KBDSTF_RIGHTSHIFT, false},
        {"left Shift+ESC", 27, KBDSTF_LEFTSHIFT, false},
        {"Ctrl+ESC", 27, KBDSTF_CONTROL, false},
        {"Alt+ESC", 27, KBDSTF_ALT, false},
        {"ESC with left Alt held", 27, KBDSTF_LEFTALT, false},
        {"ESC with the Num Lock key held", 27, KBDSTF_NUMLOCK, false},
        {"a letter", 'x', 0, false},
        {"Enter", 13, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testdev::Reset();
        testdev::Start(Notice(0, "Key test."));
        ASSERT_TRUE(AdvanceUntil(PromptShown)) << c.name;
        // Drops earlier beeps, so that those counted below come from the key under test.
        testdev::TakeBeeps();
        PushKeySoon(c.ch, c.shift);
        testdev::Advance(400);
        if (c.accepted) {
            EXPECT_TRUE(gReturned.load()) << c.name;
            EXPECT_EQ(gResult.load(), 0) << c.name;
            EXPECT_FALSE(testdev::PopupUp()) << c.name;
            EXPECT_TRUE(testdev::TakeBeeps().empty()) << c.name;
        } else {
            EXPECT_FALSE(gReturned.load()) << c.name;
            EXPECT_TRUE(PromptShown()) << c.name;
            EXPECT_EQ(testdev::TakeBeeps(), (std::vector<std::pair<USHORT, USHORT>>{{500, 125}})) << c.name;
            PushKeySoon(27);
            EXPECT_TRUE(AdvanceUntil([] { return gReturned.load(); })) << c.name;
        }
        EXPECT_TRUE(gKeysAfter.empty()) << c.name << ": the accepted ESC was not consumed";
        // After its notice the process sleeps in a loop without end, so it has to be killed before
        // the next case.
        testdev::Kill();
    }
}

TEST_F(TermPopup, KeysTypedBeforeTheKeyWaitAreDiscarded) {
    // ESC is the key that would end the notice, so one typed ahead shows that the keyboard is
    // emptied before the wait. A second ESC is needed to finish.
    testdev::PushKey(27, 0, 0, 0);
    testdev::Start(Notice(0, "Type-ahead test."));
    ASSERT_TRUE(AdvanceUntil(PromptShown));
    testdev::Advance(500);
    EXPECT_TRUE(PromptShown());
    EXPECT_FALSE(gReturned.load());
    PushKeySoon(27);
    ASSERT_TRUE(AdvanceUntil([] { return gReturned.load(); }));
    EXPECT_EQ(gResult.load(), 0);
}

TEST_F(TermPopup, TimedNoticeCountsSecondsWithoutTouchingTheKeyboard) {
    // Four refusals hold the notice back for 1 s after its first time stamp,
    // so only a clock written at once shows 10:00:01 when it appears.
    testdev::Fail("VioPopUp", ERROR_VIO_SHELL_INIT, 0, 4);
    // One key is typed before the notice and one 1500 ms into the run, while it is up; both must
    // still be queued at the end.
    testdev::PushKey('q', 0, 0, 0);
    testdev::PushKey('w', 0, 0, 1500);
    const std::string message = "Unsupported user flag A signal received.";
    testdev::Start(Notice(3, message));
    ASSERT_TRUE(AdvanceUntil([] { return testdev::PopupUp(); }));
    EXPECT_LE(testdev::ElapsedMs(), 1000u + 40u) << "granted after four 250 ms rounds";
    NoticePicture(true, message, "22-Dec-2026 10:00:01").Expect("timed notice, at once");
    for (USHORT r : {5, 6}) EXPECT_EQ(testdev::Row(r), testdev::SessionRow(r)) << "no prompt: row " << r;

    // Granted at 1000 ms: clock redrawn then and after each pause.
    struct Step {
        uint32_t atMs;
        const char* stamp;
    } steps[] = {
        {1900, "22-Dec-2026 10:00:01"}, {2100, "22-Dec-2026 10:00:02"}, {2900, "22-Dec-2026 10:00:02"},
        {3100, "22-Dec-2026 10:00:03"}, {3900, "22-Dec-2026 10:00:03"},
    };
    for (const Step& s : steps) {
        testdev::Advance(s.atMs - testdev::ElapsedMs());
        ASSERT_TRUE(testdev::PopupUp()) << "at " << s.atMs << " ms";
        EXPECT_EQ(RowText(1, 58, 20), s.stamp) << "at " << s.atMs << " ms";
    }
    ASSERT_TRUE(AdvanceUntil([] { return gReturned.load(); }, 1000));
    EXPECT_EQ(gResult.load(), 0);
    // Granted at 1000 ms plus three pauses of 1000 ms makes 4000; the upper limit leaves 100 ms
    // for the rest.
    EXPECT_GE(gReturnedAt.load(), 4000u) << "three one-second pauses";
    EXPECT_LT(gReturnedAt.load(), 4100u);
    EXPECT_FALSE(testdev::PopupUp());
    EXPECT_EQ(gKeysAfter, "qw") << "keys typed before and during are still queued";
    EXPECT_TRUE(testdev::TakeBeeps().empty());
}

TEST_F(TermPopup, FailureDuringTheNoticeGetsAReportOverIt) {
    // The first screen write of the notice fails: the report comes on a
    // pop-up over the notice's, takes ESC and ends the process.
    gReturned = false;
    // Fails a single call, so that the report's own writes to the screen succeed.
    testdev::Fail("VioWrtCharStrAtt", ERROR_VIO_INVALID_HANDLE, 0, 1);
    testdev::Start([] {
        InitLibrary();
        TavTermPopup(0, Text("Process kill signal received - Process terminated."));
        gReturned = true;
        for (;;) DosSleep(1000);
    });
    // The report is taller than the notice and has its prompt in row 10, which tells the two
    // apart.
    ASSERT_TRUE(AdvanceUntil([] { return RowText(10, 2, 5) == "Press"; }));
    EXPECT_EQ(RowText(3, 2, 54), "Unable to write to the screen in function TavVioWrite.");
    EXPECT_EQ(RowText(5, 2, 26), "Error: Invalid Vio handle.");
    EXPECT_EQ(RowText(10, 2, 35), "Press ESC key to terminate program.");
    EXPECT_EQ(testdev::At(3, 2).attr, 0x4F);
    PushKeySoon(27);
    EXPECT_EQ(testdev::RunUntilEnd(5000), 255);
    EXPECT_FALSE(gReturned.load()) << "the report ended the process, not the notice";
}

// An empty program name used to end the notice with a null-string report.
TEST_F(TermPopup, EmptyProgramNameLeavesTheHeaderBlank) {
    testdev::Start(Notice(0, "Unsupported signal received.", ""));
    ASSERT_TRUE(AdvanceUntil(PromptShown));
    testdev::Advance(200);
    EXPECT_EQ(RowText(3, 2, 28), "Unsupported signal received.");
    // Columns 1 to 56 are the header left of the time stamp. The absence of beeps below shows that
    // no error was reported for the empty name.
    EXPECT_EQ(RowText(1, 1, 56), std::string(56, ' '));
    EXPECT_TRUE(testdev::TakeBeeps().empty());
    PushKeySoon(27);
    ASSERT_TRUE(AdvanceUntil([] { return gReturned.load(); }));
    EXPECT_EQ(gResult.load(), 0);
}

}  // namespace
