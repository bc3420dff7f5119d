// SPDX-License-Identifier: MIT
// Video services on the test devices: cells, clipping, scrolling, cursor,
// mode, pop-ups, the terminal writer's difference, colours and characters.
// Rows and columns count from 0, as in the video services.
#include <gtest/gtest.h>

#include "cp437.h"
#include "internal.h"
#include "os2.h"
#include "testdev.h"
#include "video/colour.h"
#include "video/glyphs.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

// Steps of several threads in a fixed order: Take(n, f) runs f once steps 0
// to n - 1 have run.  The hand-over is no service call, so it is not a
// point where the platform sees a thread block.
class Turns {
  public:
    template <class F>
    void Take(int n, F f) {
        std::unique_lock<std::mutex> lock(m_);
        cv_.wait(lock, [&] { return next_ == n; });
        f();
        ++next_;
        cv_.notify_all();
    }

  private:
    std::mutex m_;
    std::condition_variable cv_;
    int next_ = 0;
};

// Full blocks on a row of the in-memory terminal.
int ShownBlocks(USHORT row) {
    const std::string s = plat::VideoTestShownRow(row);
    return static_cast<int>(std::count(s.begin(), s.end(), '\xDB'));
}

class VideoTest : public ::testing::Test {
  protected:
    void SetUp() override { testdev::Reset(); }

    static USHORT Write(USHORT row, USHORT col, const std::string& text, BYTE attr = 0x17) {
        return VioWrtCharStrAtt(const_cast<PCH>(text.data()), static_cast<USHORT>(text.size()), row, col,
                                &attr, 0);
    }

    static USHORT Fill(USHORT top, USHORT left, USHORT bottom, USHORT right, USHORT lines, UCHAR ch = ' ',
                       BYTE attr = 0x17) {
        BYTE cell[2] = {ch, attr};
        return VioScrollUp(top, left, bottom, right, lines, cell, 0);
    }

    static VIOMODEINFO Mode() {
        VIOMODEINFO m;
        std::memset(&m, 0, sizeof m);
        m.cb = sizeof m;
        EXPECT_EQ(0, VioGetMode(&m, 0));
        return m;
    }

    // Count of cells whose character is ch on screen row `row`.
    static int CountOnRow(USHORT row, char ch) {
        int n = 0;
        for (char c : testdev::Row(row)) n += c == ch;
        return n;
    }
};

// ---- writes ---------------------------------------------------------------

TEST_F(VideoTest, WritesAreClippedAtTheBufferEdgeWithoutWrapping) {
    struct Case {
        const char* name;
        USHORT row, col;
        const char* text;
        USHORT rc;
        const char* rowAfter;  // expected characters from col on (nullptr: untouched)
    } cases[] = {
        {"fits", 3, 10, "abc", 0, "abc"},
        {"runs past the right edge", 4, 77, "ABCDEF", 0, "ABC"},
        {"last cell of the screen", 24, 79, "Zq", 0, "Z"},
        {"empty text", 5, 0, "", 0, nullptr},
        {"row beyond the screen", 25, 0, "x", ERROR_INVALID_ROW, nullptr},
        {"column beyond the screen", 0, 80, "x", ERROR_INVALID_COLUMN, nullptr},
        {"both beyond", 0xFFFF, 0xFFFF, "x", ERROR_INVALID_ROW, nullptr},
    };
    for (const Case& c : cases) {
        testdev::Reset();
        EXPECT_EQ(c.rc, Write(c.row, c.col, c.text, 0x4F)) << c.name;
        if (c.rowAfter) {
            const std::string row = testdev::Row(c.row);
            EXPECT_EQ(c.rowAfter, row.substr(c.col, std::strlen(c.rowAfter))) << c.name;
            EXPECT_EQ(0x4F, testdev::At(c.row, c.col).attr) << c.name;
            // Nothing wrapped onto the next row.
            if (c.row + 1 < 25) {
                EXPECT_EQ(std::string(80, ' '), testdev::Row(c.row + 1)) << c.name;
            }
        }
        int written = 0;
        for (USHORT r = 0; r < 25; ++r) written += 80 - CountOnRow(r, ' ');
        EXPECT_EQ(c.rowAfter ? static_cast<int>(std::strlen(c.rowAfter)) : 0, written) << c.name;
    }
}

TEST_F(VideoTest, WrtNCellRepeatsOneCellAndClips) {
    BYTE cell[2] = {0xC4, 0x1F};
    EXPECT_EQ(0, VioWrtNCell(cell, 5, 2, 10, 0));
    EXPECT_EQ(0, VioWrtNCell(cell, 500, 3, 75, 0));
    EXPECT_EQ(0, VioWrtNCell(cell, 0, 4, 0, 0));
    EXPECT_EQ(ERROR_INVALID_ROW, VioWrtNCell(cell, 1, 25, 0, 0));
    EXPECT_EQ(ERROR_INVALID_COLUMN, VioWrtNCell(cell, 1, 0, 80, 0));
    EXPECT_EQ(std::string(10, ' ') + std::string(5, '\xC4') + std::string(65, ' '), testdev::Row(2));
    EXPECT_EQ(std::string(75, ' ') + std::string(5, '\xC4'), testdev::Row(3));
    EXPECT_EQ(std::string(80, ' '), testdev::Row(4));
    EXPECT_EQ(std::string(80, ' '), testdev::Row(0));
    EXPECT_EQ(0x1F, testdev::At(3, 79).attr);
}

// What was drawn beyond a shrunk terminal is still there when it grows back;
// writes reach the whole buffer, the mode reports the terminal.
TEST_F(VideoTest, SessionBufferOnlyGrows) {
    testdev::SetMode(30, 100);
    EXPECT_EQ(100, Mode().col);
    EXPECT_EQ(0, Write(29, 95, "edge"));
    testdev::SetMode(10, 40);
    const VIOMODEINFO m = Mode();
    EXPECT_EQ(40, m.col);
    EXPECT_EQ(10, m.row);
    EXPECT_EQ(0, Write(29, 90, "kept"));
    testdev::SetMode(30, 100);
    EXPECT_EQ("kept edge", testdev::Row(29).substr(90, 9));
}

// ---- scrolling and filling --------------------------------------------------

TEST_F(VideoTest, ScrollUpFillsWithBeyondTheScreenAsTheLast) {
    struct Case {
        const char* name;
        USHORT top, left, bottom, right, lines;
        USHORT rc;
        int filled;  // cells that took the fill
    } cases[] = {
        {"-1 everywhere fills the screen", 0, 0, 0xFFFF, 0xFFFF, 0xFFFF, 0, 25 * 80},
        {"-2 stands for the last too", 0, 0, 0xFFFE, 0xFFFE, 0xFFFF, 0, 25 * 80},
        {"beyond by one", 0, 0, 25, 80, 25, 0, 25 * 80},
        {"rectangle with lines = height", 6, 24, 6, 74, 1, 0, 51},
        {"lines above height", 2, 3, 4, 10, 9, 0, 3 * 8},
        {"bottom row beyond, one column", 20, 79, 0xFFFF, 79, 100, 0, 5},
        {"lines 0 does nothing", 0, 0, 0xFFFF, 0xFFFF, 0, 0, 0},
        {"top beyond", 25, 0, 0xFFFF, 0xFFFF, 1, ERROR_INVALID_ROW, 0},
        {"left beyond", 0, 80, 0xFFFF, 0xFFFF, 1, ERROR_INVALID_COLUMN, 0},
        {"bottom above top", 5, 0, 4, 10, 1, ERROR_INVALID_ROW, 0},
        {"right left of left", 0, 10, 3, 9, 1, ERROR_INVALID_COLUMN, 0},
    };
    for (const Case& c : cases) {
        testdev::Reset();
        EXPECT_EQ(c.rc, Fill(c.top, c.left, c.bottom, c.right, c.lines, '.', 0x47)) << c.name;
        int filled = 0;
        for (USHORT r = 0; r < 25; ++r) {
            filled += CountOnRow(r, '.');
            for (USHORT col = 0; col < 80; ++col) {
                if (testdev::At(r, col).ch == '.') {
                    EXPECT_EQ(0x47, testdev::At(r, col).attr) << c.name;
                }
            }
        }
        EXPECT_EQ(c.filled, filled) << c.name;
    }
}

TEST_F(VideoTest, PartialScrollMovesRowsUpInsideTheRectangle) {
    for (USHORT r = 0; r < 6; ++r) Write(r, 0, std::string(8, static_cast<char>('a' + r)), 0x17);
    // Rows 1-4, columns 2-5 up by one: column 6 and rows 0 and 5 stay.
    EXPECT_EQ(0, Fill(1, 2, 4, 5, 1, '-', 0x70));
    EXPECT_EQ("aaaaaaaa", testdev::Row(0).substr(0, 8));
    EXPECT_EQ("bbccccbb", testdev::Row(1).substr(0, 8));
    EXPECT_EQ("ccddddcc", testdev::Row(2).substr(0, 8));
    EXPECT_EQ("ddeeeedd", testdev::Row(3).substr(0, 8));
    EXPECT_EQ("ee----ee", testdev::Row(4).substr(0, 8));
    EXPECT_EQ("ffffffff", testdev::Row(5).substr(0, 8));
    EXPECT_EQ(0x70, testdev::At(4, 3).attr);
    EXPECT_EQ(0x17, testdev::At(3, 3).attr);
}

// ---- cursor and mode -----------------------------------------------------

TEST_F(VideoTest, CursorShapeRoundTripsAndHides) {
    VIOCURSORINFO c;
    ASSERT_EQ(0, VioGetCurType(&c, 0));
    EXPECT_EQ(6, c.yStart);
    EXPECT_EQ(7, c.cEnd);
    EXPECT_EQ(1, c.cx);
    EXPECT_EQ(0, c.attr);
    EXPECT_EQ(std::make_pair(USHORT(0), USHORT(0)), testdev::CursorPos());

    c.attr = 0xFFFF;
    ASSERT_EQ(0, VioSetCurType(&c, 0));
    VIOCURSORINFO back;
    ASSERT_EQ(0, VioGetCurType(&back, 0));
    EXPECT_EQ(0, std::memcmp(&c, &back, sizeof c));
    EXPECT_EQ(0xFFFF, testdev::Cursor().attr);
    EXPECT_EQ(6, testdev::Cursor().yStart);

    back.attr = 0;
    ASSERT_EQ(0, VioSetCurType(&back, 0));
    EXPECT_EQ(0, testdev::Cursor().attr);

    EXPECT_EQ(0, VioSetCurPos(24, 79, 0));
    EXPECT_EQ(std::make_pair(USHORT(24), USHORT(79)), testdev::CursorPos());
    EXPECT_EQ(ERROR_INVALID_ROW, VioSetCurPos(25, 0, 0));
    EXPECT_EQ(ERROR_INVALID_COLUMN, VioSetCurPos(0, 80, 0));
    EXPECT_EQ(std::make_pair(USHORT(24), USHORT(79)), testdev::CursorPos());
}

TEST_F(VideoTest, GetModeReportsTheTerminalAndHonoursTheLength) {
    VIOMODEINFO m = Mode();
    EXPECT_EQ(VGMT_OTHER, m.fbType);
    EXPECT_EQ(4, m.color);
    EXPECT_EQ(80, m.col);
    EXPECT_EQ(25, m.row);
    EXPECT_EQ(640, m.hres);
    EXPECT_EQ(400, m.vres);

    // cb 6: type, colour and columns only; the rest keeps what was there.
    VIOMODEINFO part;
    std::memset(&part, 0xAB, sizeof part);
    part.cb = 6;
    ASSERT_EQ(0, VioGetMode(&part, 0));
    EXPECT_EQ(6, part.cb);
    EXPECT_EQ(VGMT_OTHER, part.fbType);
    EXPECT_EQ(80, part.col);
    EXPECT_EQ(0xABAB, part.row);
    EXPECT_EQ(0xABAB, part.hres);

    testdev::SetMode(25, 132, true);
    m = Mode();
    EXPECT_EQ(VGMT_OTHER | VGMT_GRAPHICS, m.fbType);
    EXPECT_EQ(132, m.col);
}

// ---- pop-ups ----------------------------------------------------------------

TEST_F(VideoTest, TransparentPopupStartsAsACopyAndGivesTheSessionBack) {
    Write(2, 5, "gauge", 0x17);
    USHORT flags = VP_TRANSPARENT;
    ASSERT_EQ(0, VioPopUp(&flags, 0));
    EXPECT_TRUE(testdev::PopupUp());
    EXPECT_EQ("gauge", testdev::Row(2).substr(5, 5));
    EXPECT_EQ(0x17, testdev::At(2, 5).attr);

    Write(2, 5, "ERROR", 0x47);
    EXPECT_EQ("ERROR", testdev::Row(2).substr(5, 5));
    EXPECT_EQ("gauge", testdev::SessionRow(2).substr(5, 5));
    EXPECT_EQ(80, Mode().col);

    ASSERT_EQ(0, VioEndPopUp(0));
    EXPECT_FALSE(testdev::PopupUp());
    EXPECT_EQ("gauge", testdev::Row(2).substr(5, 5));
    EXPECT_EQ(ERROR_VIO_NO_POPUP, VioEndPopUp(0));
}

TEST_F(VideoTest, OpaquePopupIsBlank80x25ClippedOnASmallTerminal) {
    testdev::SetMode(10, 40);
    Fill(0, 0, 0xFFFF, 0xFFFF, 0xFFFF, ' ', 0x1F);
    Write(0, 0, "session");
    testdev::TakeCellsSent();

    USHORT flags = VP_WAIT | VP_OPAQUE;
    ASSERT_EQ(0, VioPopUp(&flags, 0));
    EXPECT_EQ(std::string(80, ' '), testdev::Row(0));
    EXPECT_EQ(0x07, testdev::At(0, 0).attr);
    EXPECT_EQ(0x07, testdev::At(24, 79).attr);
    VIOMODEINFO m = Mode();
    EXPECT_EQ(80, m.col);
    EXPECT_EQ(25, m.row);
    EXPECT_EQ(VGMT_OTHER, m.fbType);
    // The pop-up is 80 x 25 whatever the terminal shows of it.
    EXPECT_EQ(0, Write(24, 70, "far"));
    EXPECT_EQ("far", testdev::Row(24).substr(70, 3));
    EXPECT_EQ(ERROR_INVALID_ROW, Write(25, 0, "x"));
    // Only the 10 x 40 the terminal has are sent, all of them changed.
    EXPECT_EQ(400u, testdev::TakeCellsSent());

    ASSERT_EQ(0, VioEndPopUp(0));
    EXPECT_EQ("session", testdev::Row(0).substr(0, 7));
    EXPECT_EQ(40, Mode().col);
    EXPECT_EQ(400u, testdev::TakeCellsSent());
}

TEST_F(VideoTest, OnlyTheOwnerWritesToThePopupOthersLandUnderneath) {
    Write(5, 0, "before", 0x17);
    USHORT flags = VP_TRANSPARENT;
    ASSERT_EQ(0, VioPopUp(&flags, 0));
    Write(0, 0, "popup", 0x47);
    testdev::TakeCellsSent();

    USHORT otherWrite = 1, otherPopup = 1, otherEnd = 1, otherCursor = 1;
    std::thread other([&] {
        otherWrite = Write(5, 0, "gauges", 0x17);
        otherCursor = VioSetCurPos(7, 7, 0);
        USHORT f = VP_TRANSPARENT;  // no wait
        otherPopup = VioPopUp(&f, 0);
        otherEnd = VioEndPopUp(0);
    });
    other.join();
    EXPECT_EQ(0, otherWrite);
    EXPECT_EQ(0, otherCursor);
    EXPECT_EQ(ERROR_VIO_EXISTING_POPUP, otherPopup);
    EXPECT_EQ(ERROR_VIO_NO_POPUP, otherEnd);

    EXPECT_EQ("before", testdev::Row(5).substr(0, 6));
    EXPECT_EQ("popup", testdev::Row(0).substr(0, 5));
    EXPECT_EQ("gauges", testdev::SessionRow(5).substr(0, 6));
    EXPECT_EQ(std::make_pair(USHORT(0), USHORT(0)), testdev::CursorPos());
    EXPECT_EQ(0u, testdev::TakeCellsSent());  // nothing visible changed

    ASSERT_EQ(0, VioEndPopUp(0));
    EXPECT_EQ("gauges", testdev::Row(5).substr(0, 6));
    EXPECT_EQ(std::string(80, ' '), testdev::Row(0));
    EXPECT_EQ(std::make_pair(USHORT(7), USHORT(7)), testdev::CursorPos());
    // "popup" goes, "before" becomes "gauges" (b/g e/a f/u o/g r/e e/s).
    EXPECT_EQ(5u + 6u, testdev::TakeCellsSent());
}

// A failure reported while a notice holds the pop-up asks again from the same
// thread: it gets a pop-up stacked on its own instead of waiting on itself.
TEST_F(VideoTest, SameThreadAskingAgainGetsANestedPopup) {
    Write(1, 0, "session", 0x17);
    USHORT transparent = VP_TRANSPARENT;
    ASSERT_EQ(0, VioPopUp(&transparent, 0));
    Write(3, 0, "notice", 0x17);

    ASSERT_EQ(0, VioPopUp(&transparent, 0));  // a copy of the notice
    EXPECT_EQ("notice", testdev::Row(3).substr(0, 6));
    Write(3, 0, "error!", 0x47);

    USHORT opaque = VP_WAIT | VP_OPAQUE;
    ASSERT_EQ(0, VioPopUp(&opaque, 0));  // blank, and does not wait on itself
    EXPECT_EQ(std::string(80, ' '), testdev::Row(3));

    ASSERT_EQ(0, VioEndPopUp(0));
    EXPECT_EQ("error!", testdev::Row(3).substr(0, 6));
    ASSERT_EQ(0, VioEndPopUp(0));
    EXPECT_EQ("notice", testdev::Row(3).substr(0, 6));
    EXPECT_TRUE(testdev::PopupUp());
    ASSERT_EQ(0, VioEndPopUp(0));
    EXPECT_FALSE(testdev::PopupUp());
    EXPECT_EQ("session", testdev::Row(1).substr(0, 7));
    EXPECT_EQ(std::string(80, ' '), testdev::Row(3));
    EXPECT_EQ(ERROR_VIO_NO_POPUP, VioEndPopUp(0));
}

TEST_F(VideoTest, AnotherThreadWithWaitGetsThePopupOnceItIsFree) {
    USHORT flags = VP_TRANSPARENT;
    ASSERT_EQ(0, VioPopUp(&flags, 0));
    Write(0, 0, "first", 0x47);

    std::atomic<bool> returned{false};
    USHORT rc = 1;
    std::string seen;
    std::thread other([&] {
        USHORT f = VP_WAIT | VP_OPAQUE;
        rc = VioPopUp(&f, 0);
        returned = true;
        seen = testdev::Row(0);
        Write(0, 0, "second", 0x47);
        VioEndPopUp(0);
    });
    // It cannot have the pop-up while this thread holds it.
    std::this_thread::yield();
    EXPECT_FALSE(returned.load());
    ASSERT_EQ(0, VioEndPopUp(0));
    other.join();
    EXPECT_EQ(0, rc);
    EXPECT_EQ(std::string(80, ' '), seen);  // its own blank pop-up
    EXPECT_FALSE(testdev::PopupUp());
    EXPECT_EQ(std::string(80, ' '), testdev::Row(0));
}

// The process ends while another of its threads holds a pop-up: that thread
// never gives it back, and the exit list's own report waited for it for ever.
TEST_F(VideoTest, ExitListGetsThePopupOfAThreadTheEndingStopped) {
    static std::string shown;
    static USHORT popupRc, endRc;
    shown.clear();
    popupRc = endRc = 1;
    const int rc = testdev::Run(
        [] {
            DosExitList(EXLST_ADD, [](USHORT) {
                USHORT flags = VP_WAIT | VP_OPAQUE;
                popupRc = VioPopUp(&flags, 0);
                Write(0, 0, "ending", 0x47);
                DosSleep(100);  // the report stays up a while
                shown = plat::VideoTestShownRow(0);
                endRc = VioEndPopUp(0);
                DosExitList(EXLST_EXIT, nullptr);
            });
            SEL sel = 0;
            DosAllocSeg(16384, &sel, 0);
            TID tid = 0;
            DosCreateThread(
                [] {
                    USHORT flags = VP_TRANSPARENT;
                    VioPopUp(&flags, 0);
                    Write(0, 0, "held", 0x47);
                    ULONG sem = 0;
                    DosSemSetWait(&sem, -1);  // holds it for good
                },
                &tid, static_cast<PBYTE>(MAKEP(sel, 16382)));
            DosSleep(100);
            DosExit(EXIT_PROCESS, 3);
        },
        5000);
    EXPECT_EQ(3, rc) << "the ending did not finish";
    EXPECT_EQ(0, popupRc);
    EXPECT_EQ("ending", shown.substr(0, 6));
    EXPECT_EQ(0, endRc);
}

// ---- detached -----------------------------------------------------------

TEST_F(VideoTest, DetachedEveryVideoCallAnswers465) {
    testdev::SetDetached(true);
    BYTE cell[2] = {' ', 0x07};
    VIOCURSORINFO c = {6, 7, 1, 0};
    VIOMODEINFO m;
    m.cb = sizeof m;
    USHORT flags = VP_TRANSPARENT;
    struct Case {
        const char* name;
        USHORT rc;
    } cases[] = {
        {"VioWrtCharStrAtt", Write(0, 0, "x")},
        {"VioWrtNCell", VioWrtNCell(cell, 1, 0, 0, 0)},
        {"VioScrollUp", VioScrollUp(0, 0, 0xFFFF, 0xFFFF, 0xFFFF, cell, 0)},
        {"VioGetCurType", VioGetCurType(&c, 0)},
        {"VioSetCurType", VioSetCurType(&c, 0)},
        {"VioSetCurPos", VioSetCurPos(0, 0, 0)},
        {"VioGetMode", VioGetMode(&m, 0)},
        {"VioPopUp", VioPopUp(&flags, 0)},
        {"VioEndPopUp", VioEndPopUp(0)},
    };
    for (const Case& k : cases) EXPECT_EQ(ERROR_VIO_DETACHED, k.rc) << k.name;
    EXPECT_FALSE(testdev::PopupUp());
    EXPECT_EQ(' ', testdev::At(0, 0).ch);

    testdev::SetDetached(false);
    EXPECT_EQ(0, Write(0, 0, "x"));
}

// ---- the terminal writer's difference ------------------------------------

TEST_F(VideoTest, OnlyChangedCellsReachTheTerminal) {
    const std::string bar(20, '\xDB');
    EXPECT_EQ(0u, testdev::TakeCellsSent());
    Fill(9, 25, 9, 75, 1);  // 51 blanks from 0x07 to 0x17
    Write(9, 25, bar, 0x17);
    EXPECT_EQ(51u, testdev::TakeCellsSent());

    Write(9, 25, bar, 0x17);  // a second identical write
    EXPECT_EQ(0u, testdev::TakeCellsSent());

    // A gauge's redraw: blank the row, write the same bar.
    Fill(9, 25, 9, 75, 1);
    Write(9, 25, bar, 0x17);
    EXPECT_EQ(0u, testdev::TakeCellsSent());

    Write(9, 30, "\xB0", 0x17);  // one cell changes
    EXPECT_EQ(1u, testdev::TakeCellsSent());

    Write(9, 30, "\xB0", 0x1F);  // the same character in another colour
    EXPECT_EQ(1u, testdev::TakeCellsSent());

    // The same through VioWrtNCell: a run of one cell, then its character
    // again in another colour, then the very same cells.
    BYTE cell[2] = {0xB1, 0x17};
    EXPECT_EQ(0, VioWrtNCell(cell, 4, 9, 40, 0));
    EXPECT_EQ(4u, testdev::TakeCellsSent());
    cell[1] = 0x4E;
    EXPECT_EQ(0, VioWrtNCell(cell, 4, 9, 40, 0));
    EXPECT_EQ(4u, testdev::TakeCellsSent());
    EXPECT_EQ(0, VioWrtNCell(cell, 4, 9, 40, 0));
    EXPECT_EQ(0u, testdev::TakeCellsSent());
}

TEST_F(VideoTest, FlushBeforeBlockSendsTheChangesMadeSoFar) {
    Fill(0, 0, 0, 79, 1);
    Write(0, 0, "abc");
    plat::VideoBeforeBlock();  // the row as it is now reaches the terminal
    Write(0, 0, "x");
    // 80 cells of the first state, then the one that changed after it.
    EXPECT_EQ(81u, testdev::TakeCellsSent());

    Fill(0, 0, 0, 79, 1);
    Write(0, 0, "abd");
    plat::VideoBeforeBlock();
    EXPECT_EQ(2u, testdev::TakeCellsSent());
}

// Gauge threads redraw their rows at the same time: one blocking while the
// other has blanked its row must not send that row blank.
TEST_F(VideoTest, TwoThreadsRedrawingAtOnceNeverShowABlankedRow) {
    Fill(3, 25, 3, 75, 1);
    Fill(5, 25, 5, 75, 1);
    Write(3, 25, std::string(20, '\xDB'));
    Write(5, 25, std::string(30, '\xDB'));
    plat::VideoBeforeBlock();  // this thread's drawing is done
    testdev::TakeCellsSent();
    plat::VideoTestTakeFrames();

    struct Seen {
        const char* step;
        int row3, row5;  // blocks the terminal shows after the step
    };
    std::vector<Seen> seen;
    Turns turns;
    auto look = [&](const char* step) { seen.push_back({step, ShownBlocks(3), ShownBlocks(5)}); };
    std::thread a([&] {
        turns.Take(0, [&] {
            Fill(3, 25, 3, 75, 1);
            look("A blanked its row");
        });
        turns.Take(2, [&] {
            Write(3, 25, std::string(21, '\xDB'));
            plat::VideoBeforeBlock();
            look("A wrote its bar and blocked");
        });
    });
    std::thread b([&] {
        turns.Take(1, [&] {
            Fill(5, 25, 5, 75, 1);
            look("B blanked its row");
        });
        turns.Take(3, [&] {
            Write(5, 25, std::string(30, '\xDB'));
            plat::VideoBeforeBlock();
            look("B wrote its bar and blocked");
        });
    });
    a.join();
    b.join();

    const Seen expected[] = {
        {"A blanked its row", 20, 30},
        {"B blanked its row", 20, 30},
        {"A wrote its bar and blocked", 20, 30},  // B is still mid-update
        {"B wrote its bar and blocked", 21, 30},  // both redraws as one frame
    };
    ASSERT_EQ(4u, seen.size());
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_STREQ(expected[i].step, seen[i].step);
        EXPECT_EQ(expected[i].row3, seen[i].row3) << seen[i].step;
        EXPECT_EQ(expected[i].row5, seen[i].row5) << seen[i].step;
    }
    EXPECT_EQ(1u, plat::VideoTestTakeFrames());
    EXPECT_EQ(1u, testdev::TakeCellsSent());  // the bar's one new cell
}

// An error notice (the exit list's, say) must reach the terminal while a
// gauge thread that will never run again is stuck in the middle of a redraw.
TEST_F(VideoTest, APopupOwnersBlockFlushesWhileAnotherThreadIsMidUpdate) {
    Fill(5, 25, 5, 75, 1);
    Write(5, 25, std::string(30, '\xDB'));
    plat::VideoBeforeBlock();
    testdev::TakeCellsSent();
    plat::VideoTestTakeFrames();

    Turns turns;
    std::thread gauge([&] {
        turns.Take(0, [&] { Fill(5, 25, 5, 75, 1); });
        turns.Take(2, [&] { Write(5, 25, std::string(30, '\xDB')); });
    });
    std::string notice, row5;
    unsigned frames = 0;
    turns.Take(1, [&] {
        USHORT flags = VP_WAIT | VP_OPAQUE;
        ASSERT_EQ(0, VioPopUp(&flags, 0));
        Write(0, 0, "notice", 0x47);
        plat::VideoBeforeBlock();  // waits for a key
        notice = plat::VideoTestShownRow(0);
        frames = plat::VideoTestTakeFrames();
        ASSERT_EQ(0, VioEndPopUp(0));
        plat::VideoBeforeBlock();  // the gauge still draws: the session waits
        row5 = plat::VideoTestShownRow(5);
    });
    gauge.join();
    EXPECT_EQ("notice", notice.substr(0, 6));
    EXPECT_EQ(1u, frames);
    EXPECT_EQ(std::string(80, ' '), row5);  // still the pop-up's
    // The gauge's thread ended: its redraw is done and the session shows.
    EXPECT_EQ(30, ShownBlocks(5));
    EXPECT_EQ(1u, plat::VideoTestTakeFrames());
}

// A thread that wrote and ended without blocking again is done with its
// redraw; so is one the test devices were reset under.
TEST_F(VideoTest, EndedOrResetThreadsDoNotHoldOutputBack) {
    Write(2, 0, "main");  // this thread is mid-update
    std::thread t([] { Write(3, 0, "ended"); });
    t.join();
    EXPECT_EQ(std::string(80, ' '), plat::VideoTestShownRow(3));  // this one still draws
    plat::VideoBeforeBlock();
    EXPECT_EQ("main", plat::VideoTestShownRow(2).substr(0, 4));
    EXPECT_EQ("ended", plat::VideoTestShownRow(3).substr(0, 5));

    Write(2, 0, "left mid-update");
    testdev::Reset();
    std::thread u([] {
        Write(4, 0, "after reset");
        plat::VideoBeforeBlock();
    });
    u.join();
    EXPECT_EQ("after reset", plat::VideoTestShownRow(4).substr(0, 11));
    EXPECT_EQ(std::string(80, ' '), plat::VideoTestShownRow(2));

    // This thread's next write counts it as drawing again.
    Write(2, 0, "mine");
    std::thread w([] {
        Write(5, 0, "theirs");
        plat::VideoBeforeBlock();
    });
    w.join();
    EXPECT_EQ(std::string(80, ' '), plat::VideoTestShownRow(5));
    plat::VideoBeforeBlock();
    EXPECT_EQ("mine", plat::VideoTestShownRow(2).substr(0, 4));
    EXPECT_EQ("theirs", plat::VideoTestShownRow(5).substr(0, 6));
}

// A redraw that ends as it began sends no frame: the host's writer is not
// even woken.  A moved cursor alone is a frame of no cells.
TEST_F(VideoTest, ARedrawThatEndsAsItBeganSendsNoFrame) {
    const std::string bar(20, '\xDB');
    Fill(9, 25, 9, 75, 1);
    Write(9, 25, bar);
    plat::VideoBeforeBlock();
    EXPECT_EQ(1u, plat::VideoTestTakeFrames());
    testdev::TakeCellsSent();

    struct Case {
        const char* name;
        const char* text;  // written at 9,25 after blanking the row
        USHORT curRow;
        unsigned frames, cells;
    } cases[] = {
        {"the same bar", nullptr, 0, 0, 0},
        {"one cell more", "\xDB", 0, 1, 1},
        {"the same again", "\xDB", 0, 0, 0},
        {"cursor moved", "\xDB", 4, 1, 0},
    };
    for (const Case& c : cases) {
        Fill(9, 25, 9, 75, 1);
        Write(9, 25, bar);
        if (c.text) Write(9, 45, c.text);
        EXPECT_EQ(0, VioSetCurPos(c.curRow, 0, 0)) << c.name;
        plat::VideoBeforeBlock();
        EXPECT_EQ(c.frames, plat::VideoTestTakeFrames()) << c.name;
        EXPECT_EQ(c.cells, testdev::TakeCellsSent()) << c.name;
    }
}

TEST_F(VideoTest, ResizeRepaintsEverything) {
    testdev::SetMode(30, 100);
    EXPECT_EQ(3000u, testdev::TakeCellsSent());
    testdev::SetMode(30, 100);  // no change of size: nothing to repaint
    EXPECT_EQ(0u, testdev::TakeCellsSent());
}

// ---- colours and characters ------------------------------------------------

TEST(VideoColour, AttributeBytesForSixteenEightAndNoColours) {
    enum { B = plat::kTermBold, R = plat::kTermReverse, K = plat::kTermBlink };
    struct Case {
        const char* name;
        unsigned char attr;
        int colours;
        short fg, bg;
        unsigned attrs;
    } cases[] = {
        {"n on 16", 0x17, 16, 7, 4, 0},
        {"N on 16: bright white", 0x1F, 16, 15, 4, 0},
        {"e on 16: red is ANSI 1", 0x47, 16, 7, 1, 0},
        {"H on 16: yellow is bright brown", 0x7E, 16, 11, 7, 0},
        {"cyan on green", 0x23, 16, 6, 2, 0},
        {"bit 7: bright background", 0x8C, 16, 9, 8, 0},
        {"256 colours as 16", 0x1F, 256, 15, 4, 0},
        {"n on 8", 0x17, 8, 7, 4, 0},
        {"N on 8: bold white", 0x1F, 8, 7, 4, B},
        {"E on 8", 0x4F, 8, 7, 1, B},
        {"bit 7 on 8: blink", 0x8C, 8, 1, 0, B | K},
        {"magenta on 8", 0x05, 8, 5, 0, 0},
        {"n plain without colours", 0x17, 0, -1, -1, 0},
        {"N bold without colours", 0x1F, 0, -1, -1, B},
        {"e reverse without colours", 0x47, 0, -1, -1, R},
        {"E reverse bold without colours", 0x4F, 0, -1, -1, R | B},
        {"h reverse bold without colours", 0x7F, 0, -1, -1, R | B},
        {"grey on black plain", 0x07, 0, -1, -1, 0},
        {"blink without colours", 0x87, 0, -1, -1, K},
        {"two colours count as none", 0x47, 2, -1, -1, R},
    };
    for (const Case& c : cases) {
        const plat::TermColour t = plat::ColourForAttr(c.attr, c.colours);
        EXPECT_EQ(c.fg, t.fg) << c.name;
        EXPECT_EQ(c.bg, t.bg) << c.name;
        EXPECT_EQ(c.attrs, t.attrs) << c.name;
    }
}

// NO_COLOR counts when set and not empty; any TAVCOLOR, even empty, wins.
TEST(VideoColours, NoColorRefusesColoursUnlessTavColorIsSet) {
    struct Case {
        const char* noColor;
        const char* tavColor;
        bool refused;
    } cases[] = {
        {"1", nullptr, true},      {"0", nullptr, true},
        {" ", nullptr, true},      {"", nullptr, false},
        {nullptr, nullptr, false}, {"1", "-nred/black", false},
        {"1", "", false},          {nullptr, "-nred/black", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(plat::ColourRefused(c.noColor, c.tavColor), c.refused)
            << "NO_COLOR " << (c.noColor ? c.noColor : "(unset)") << ", TAVCOLOR "
            << (c.tavColor ? c.tavColor : "(unset)");
    }
}

TEST(VideoCharacters, CodePage437BothWays) {
    struct Case {
        unsigned char byte;
        uint16_t unicode;
        char ascii;
    } cases[] = {
        {0xDA, 0x250C, '+'}, {0xDB, 0x2588, '#'}, {0xC4, 0x2500, '-'}, {0xB3, 0x2502, '|'},
        {0xC3, 0x251C, '+'}, {0xB4, 0x2524, '+'}, {0xCD, 0x2550, '='}, {0x82, 0x00E9, 'e'},
        {0x01, 0x263A, '?'}, {0x7F, 0x2302, '?'}, {0x41, 0x0041, 'A'}, {0x00, 0x0020, ' '},
        {0xFF, 0x00A0, ' '},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.unicode, plat::kCp437Unicode[c.byte]) << std::hex << int(c.byte);
        EXPECT_EQ(c.ascii, plat::Cp437Ascii(c.byte)) << std::hex << int(c.byte);
    }
    EXPECT_EQ(0x82, plat::Cp437FromUnicode(0x00E9));
    EXPECT_EQ(0xDB, plat::Cp437FromUnicode(0x2588));
    EXPECT_EQ('A', plat::Cp437FromUnicode('A'));
    EXPECT_EQ(-1, plat::Cp437FromUnicode(0x20AC));  // euro sign
    EXPECT_EQ(-1, plat::Cp437FromUnicode(0x263A));  // a glyph of a control character
    EXPECT_EQ(-1, plat::Cp437FromUnicode(0x0085));
}

// A control byte in either table would reach the terminal as a command.
TEST(VideoCharacters, EveryByteShowsAsAPrintableGlyph) {
    for (int b = 0; b < 256; ++b) {
        const char a = plat::Cp437Ascii(static_cast<uint8_t>(b));
        EXPECT_TRUE(a >= 0x20 && a < 0x7F) << "ascii of " << b;
        const uint16_t u = plat::kCp437Unicode[b];
        EXPECT_FALSE(u < 0x20 || (u >= 0x7F && u < 0xA0)) << "unicode of " << b;
    }
    // The upper half has 128 distinct glyphs, each mapping back to its byte.
    for (int b = 0x80; b < 0x100; ++b) EXPECT_EQ(b, plat::Cp437FromUnicode(plat::kCp437Unicode[b])) << b;
}

// What each byte is sent as, by locale and terminal.  The acsc strings are
// xterm's (no block), the Linux console's (a block), and one with corners
// and lines only.
namespace glyphcases {
const char* const kXtermAcsc = "``aaffggiijjkkllmmnnooppqqrrssttuuvvwwxxyyzz{{||}}~~";
const char* const kLinuxAcsc = "++,,--..00``aaffgghhiijjkkllmmnnooppqqrrssttuuvvwwxxyyzz{{||}}~~";
const char* const kCornersAcsc = "llkkmmjjqqxx";
bool Nothing(wchar_t) { return false; }
bool Latin1(wchar_t ch) { return ch < 0x100; }
bool Everything(wchar_t) { return true; }
}  // namespace glyphcases

TEST(VideoCharacters, GlyphsForTheLocaleAndTheTerminal) {
    using namespace glyphcases;
    struct Case {
        const char* what;
        bool utf8;
        const char* acsc;
        bool reverse;
        plat::Encodable encodable;
        unsigned char byte;
        wchar_t ch;
        bool alt, rev;
    } cases[] = {
        {"UTF-8 corner", true, kXtermAcsc, true, Everything, 0xDA, 0x250C, false, false},
        {"UTF-8 block", true, kXtermAcsc, true, Everything, 0xDB, 0x2588, false, false},
        {"UTF-8 double line", true, kXtermAcsc, true, Everything, 0xCD, 0x2550, false, false},
        {"C corner", false, kXtermAcsc, true, Nothing, 0xDA, 'l', true, false},
        {"C tee", false, kXtermAcsc, true, Nothing, 0xC3, 't', true, false},
        {"C right tee", false, kXtermAcsc, true, Nothing, 0xB4, 'u', true, false},
        {"C line", false, kXtermAcsc, true, Nothing, 0xB3, 'x', true, false},
        {"C double corner as single", false, kXtermAcsc, true, Nothing, 0xBC, 'j', true, false},
        {"C double line as single", false, kXtermAcsc, true, Nothing, 0xCD, 'q', true, false},
        {"C mixed tee as single", false, kXtermAcsc, true, Nothing, 0xC7, 't', true, false},
        {"C shade", false, kXtermAcsc, true, Nothing, 0xB1, 'a', true, false},
        {"C block without one in acsc", false, kXtermAcsc, true, Nothing, 0xDB, ' ', false, true},
        {"C block in acsc, reverse video", false, kLinuxAcsc, true, Nothing, 0xDB, ' ', false, true},
        {"C block in acsc, no reverse video", false, kLinuxAcsc, false, Nothing, 0xDB, '0', true, false},
        {"C line in the same acsc, reverse video", false, kLinuxAcsc, true, Nothing, 0xC4, 'q', true, false},
        {"C block, no acsc, no reverse", false, nullptr, false, Nothing, 0xDB, '#', false, false},
        {"C corner, no acsc", false, nullptr, true, Nothing, 0xDA, '+', false, false},
        {"C tee missing from acsc", false, kCornersAcsc, true, Nothing, 0xC3, '+', false, false},
        {"C corner in a short acsc", false, kCornersAcsc, true, Nothing, 0xBF, 'k', true, false},
        {"C letter", false, kXtermAcsc, true, Nothing, 0x41, 'A', false, false},
        {"C accented letter", false, kXtermAcsc, true, Nothing, 0x82, 'e', false, false},
        {"C control glyph", false, kXtermAcsc, true, Nothing, 0x01, '?', false, false},
        {"Latin-1 accented letter", false, kXtermAcsc, true, Latin1, 0x82, 0xE9, false, false},
        {"Latin-1 corner", false, kXtermAcsc, true, Latin1, 0xDA, 'l', true, false},
        {"a charset with boxes", false, kXtermAcsc, true, Everything, 0xDA, 0x250C, false, false},
    };
    for (const Case& c : cases) {
        plat::Glyph g[256];
        plat::BuildGlyphs(g, c.utf8, c.acsc, c.reverse, c.encodable);
        EXPECT_EQ(c.ch, g[c.byte].ch) << c.what;
        EXPECT_EQ(c.alt, g[c.byte].altCharset) << c.what;
        EXPECT_EQ(c.rev, g[c.byte].reverseBlank) << c.what;
    }
}

// Outside UTF-8 with nothing encodable, every byte goes out as printable
// ASCII (an alternate-set letter included): nothing reaches the terminal
// as a command or as a byte the locale cannot show.
TEST(VideoCharacters, GlyphsOutsideUtf8ArePrintableAscii) {
    for (const char* acsc :
         {glyphcases::kXtermAcsc, glyphcases::kLinuxAcsc, static_cast<const char*>(nullptr)}) {
        plat::Glyph g[256];
        plat::BuildGlyphs(g, false, acsc, true, glyphcases::Nothing);
        for (int b = 0; b < 256; ++b)
            EXPECT_TRUE(g[b].ch >= 0x20 && g[b].ch < 0x7F) << b << " with acsc " << (acsc ? acsc : "none");
    }
}

}  // namespace
