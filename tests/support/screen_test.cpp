// SPDX-License-Identifier: MIT
// Screen primitives on the in-memory screen: text in the attribute letters'
// colours, blank rectangles, the whole screen, boxes and the cursor, and every
// failure they report.  Tav routines count from 1, the screen here from 0.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "tavtest.h"

using tavtest::kDefaultColors;

namespace {

class TavVioScreen : public tavtest::DeviceTest {};

// Fills the whole session screen with one cell, so that every cell a routine
// writes shows.
void FillScreen(UCHAR ch, UCHAR attr) {
    // A cell is the character followed by its attribute.
    BYTE cell[2] = {ch, attr};
    // 0xFFFF as bottom row, right column and line count reaches to the edges of the screen, so
    // this works for any mode set beforehand.
    ASSERT_EQ(0, VioScrollUp(0, 0, 0xFFFF, 0xFFFF, 0xFFFF, cell, 0));
}

// A model of the screen, row by row and counted from 0. A test starts from the fill cell and sets
// what the routine should write; comparing the whole model then also catches cells written by
// mistake.
struct Expected {
    std::vector<testdev::Cell> cells;
    USHORT rows, cols;
    Expected(USHORT r, USHORT c, testdev::Cell fill) : cells(r * c, fill), rows(r), cols(c) {}
    // On 80 columns, row 1 and column 24 give index 104. There is no bounds check, so the caller
    // has to stay within rows and cols.
    void Set(unsigned row, unsigned col, testdev::Cell cell) { cells[row * cols + col] = cell; }
};

// Compares every cell of the screen with the expected one; names the first
// few cells that differ.
void ExpectScreen(const Expected& expected, const std::string& name) {
    int differences = 0;
    for (USHORT r = 0; r < expected.rows; r++) {
        for (USHORT c = 0; c < expected.cols; c++) {
            testdev::Cell want = expected.cells[r * expected.cols + c];
            testdev::Cell got = testdev::At(r, c);
            if (got.ch != want.ch || got.attr != want.attr) {
                // Counts on past five but stops printing: a wrong fill on a 25 by 80 screen would
                // otherwise report 2000 cells.
                if (++differences <= 5)
                    ADD_FAILURE() << name << ": cell " << r << "," << c << " is 0x" << std::hex << int(got.ch)
                                  << "/0x" << int(got.attr) << ", expected 0x" << int(want.ch) << "/0x"
                                  << int(want.attr);
            }
        }
    }
    EXPECT_EQ(0, differences) << name;
}

TEST_F(TavVioScreen, EachLetterWritesInItsDefaultColour) {
    // Upper and lower case are different keys with different attributes. Each letter is checked
    // twice, through the conversion alone and through the text written with it.
    const struct {
        char letter;
        BYTE attr;
    } rows[] = {{'n', 0x17}, {'N', 0x1F}, {'e', 0x47}, {'E', 0x4F},
                {'i', 0x2F}, {'I', 0x2E}, {'h', 0x7F}, {'H', 0x7E}};
    USHORT row = 1;
    for (const auto& r : rows) {
        BYTE attr = 0;
        TavCnvVioAttr((USHORT)r.letter, &attr);
        EXPECT_EQ(r.attr, attr) << "TavCnvVioAttr " << r.letter;

        std::string text = std::string(1, r.letter) + "Gauge";
        TavVioWrite(row, 5, &text[0]);
        // The letter is not written; the text starts at the column given.
        EXPECT_EQ(0x07, testdev::At(row - 1, 3).attr) << r.letter;
        EXPECT_EQ(' ', testdev::At(row - 1, 3).ch) << r.letter;
        for (USHORT i = 0; i < 5; i++) {
            // Column 5 is index 4, so the five characters occupy indexes 4 to 8. Index 3 before
            // them and index 9 after them have to stay blank.
            testdev::Cell cell = testdev::At(row - 1, 4 + i);
            EXPECT_EQ((UCHAR) "Gauge"[i], cell.ch) << r.letter << " column " << 5 + i;
            EXPECT_EQ(r.attr, cell.attr) << r.letter << " column " << 5 + i;
        }
        EXPECT_EQ(' ', testdev::At(row - 1, 9).ch) << r.letter;
        row++;
    }
}

TEST_F(TavVioScreen, WriteAtTitlePositionCountsFromOne) {
    // The leading n is taken as the attribute letter and the space after it is the first character
    // shown. Column 27 leaves 26 blanks in front: 26 + 13 + 41 = 80.
    TavVioWrite(2, 27, (PSZ) "n Trelvo V1.10");
    EXPECT_EQ(std::string(26, ' ') + " Trelvo V1.10" + std::string(41, ' '), testdev::Row(1));
    EXPECT_EQ(std::string(80, ' '), testdev::Row(0));
    EXPECT_EQ(std::string(80, ' '), testdev::Row(2));
}

TEST_F(TavVioScreen, DrawBoxPutsCornersLinesAndSides) {
    // The small boxes are the limits: with two rows there is no room for sides, and with two
    // columns none for lines. Smaller ones are refused, as the failure test shows.
    const struct {
        const char* name;
        USHORT top, left, bottom, right;
    } rows[] = {
        {"title box", 1, 25, 4, 51},
        {"two rows: no sides", 6, 10, 7, 30},
        {"two columns: no lines between the corners", 9, 40, 14, 41},
        {"two by two: corners only", 20, 70, 21, 71},
        {"whole screen", 1, 1, 25, 80},
    };
    for (const auto& r : rows) {
        testdev::Reset();
        FillScreen('.', 0x70);
        TavVioDrawBox(r.top, r.left, r.bottom, r.right, 'n');

        Expected expected(25, 80, {'.', 0x70});
        // From counting from 1 to counting from 0: the title box 1, 25, 4, 51 becomes rows 0 to 3
        // and columns 24 to 50.
        unsigned t = r.top - 1, l = r.left - 1, b = r.bottom - 1, rt = r.right - 1;
        // Runs strictly between the corners. For two adjacent columns l + 1 equals rt and the loop
        // does nothing; the loop for the sides behaves likewise for two adjacent rows.
        for (unsigned c = l + 1; c < rt; c++) {
            expected.Set(t, c, {0xC4, 0x17});
            expected.Set(b, c, {0xC4, 0x17});
        }
        for (unsigned row = t + 1; row < b; row++) {
            expected.Set(row, l, {0xB3, 0x17});
            expected.Set(row, rt, {0xB3, 0x17});
        }
        expected.Set(t, l, {0xDA, 0x17});
        expected.Set(t, rt, {0xBF, 0x17});
        expected.Set(b, l, {0xC0, 0x17});
        expected.Set(b, rt, {0xD9, 0x17});
        // Cells inside the box are still expected to hold the fill, so a box that blanked its
        // interior would fail.
        ExpectScreen(expected, r.name);
    }
}

TEST_F(TavVioScreen, EraseBlanksExactlyTheRectangle) {
    // The first four numbers are the arguments, counted from 1, and the last four the cells
    // expected to change. 0xFFFF stands for the last row or column: on this screen it gives row
    // index 24 or column index 79.
    const struct {
        const char* name;
        USHORT top, left, bottom, right;
        unsigned t, l, b, r;  // the blanked cells, 0-based, inclusive
    } rows[] = {
        {"one bar row", 7, 25, 7, 75, 6, 24, 6, 74},
        {"one column", 3, 40, 12, 40, 2, 39, 11, 39},
        {"one cell", 25, 80, 25, 80, 24, 79, 24, 79},
        {"block", 5, 3, 8, 77, 4, 2, 7, 76},
        {"-1 as bottom row", 20, 10, 0xFFFF, 20, 19, 9, 24, 19},
        {"-1 as right column", 2, 60, 4, 0xFFFF, 1, 59, 3, 79},
        {"-1 as both", 1, 1, 0xFFFF, 0xFFFF, 0, 0, 24, 79},
    };
    for (const auto& r : rows) {
        testdev::Reset();
        FillScreen('X', 0x4E);
        TavVioErase(r.top, r.left, r.bottom, r.right, 'n');

        Expected expected(25, 80, {'X', 0x4E});
        for (unsigned row = r.t; row <= r.b; row++)
            for (unsigned col = r.l; col <= r.r; col++) expected.Set(row, col, {' ', 0x17});
        ExpectScreen(expected, r.name);
    }
}

TEST_F(TavVioScreen, ClearBlanksScreenOfAnySizeAndHomesCursor) {
    const struct {
        USHORT rows;
        USHORT cols;
    } sizes[] = {{25, 80}, {10, 40}, {50, 132}, {1, 1}};
    for (const auto& s : sizes) {
        testdev::Reset();
        // The size has to be set before the fill, which covers the screen as it is at that moment.
        testdev::SetMode(s.rows, s.cols);
        FillScreen('X', 0x4E);
        // Puts the cursor in the last cell, so that finding it at 0, 0 afterwards is the work of
        // TavVioClear, except on the 1 by 1 screen where both are the same cell.
        ASSERT_EQ(0, VioSetCurPos(s.rows - 1, s.cols - 1, 0));

        TavVioClear('N');

        std::string name = std::to_string(s.rows) + "x" + std::to_string(s.cols);
        ExpectScreen(Expected(s.rows, s.cols, {' ', 0x1F}), name);
        EXPECT_EQ(std::make_pair(USHORT(0), USHORT(0)), testdev::CursorPos()) << name;
    }
}

TEST_F(TavVioScreen, ShowCursorSetsVisibilityAndKeepsShape) {
    VIOCURSORINFO shape = {2, 9, 1, 0};
    ASSERT_EQ(0, VioSetCurType(&shape, 0));
    // Hiding and showing alternate, starting from a visible cursor, so each call has to change the
    // attribute. Both cases of each letter are accepted.
    const struct {
        USHORT letter;
        USHORT attr;
    } rows[] = {{'D', 0xFFFF}, {'e', 0}, {'d', 0xFFFF}, {'E', 0}};
    for (const auto& r : rows) {
        TavVioShowCursor(r.letter);
        VIOCURSORINFO cursor = testdev::Cursor();
        EXPECT_EQ(r.attr, cursor.attr) << char(r.letter);
        EXPECT_EQ(2, cursor.yStart) << char(r.letter);
        EXPECT_EQ(9, cursor.cEnd) << char(r.letter);
        EXPECT_EQ(1, cursor.cx) << char(r.letter);
    }
}

TEST_F(TavVioScreen, SetCursorCountsFromOne) {
    // The two ends and a cell in the middle: 25, 80 has to arrive as 24, 79.
    const struct {
        USHORT row;
        USHORT col;
    } rows[] = {{1, 1}, {25, 80}, {12, 40}};
    for (const auto& r : rows) {
        TavVioSetCursor(r.row, r.col);
        EXPECT_EQ(std::make_pair(USHORT(r.row - 1), USHORT(r.col - 1)), testdev::CursorPos())
            << r.row << "," << r.col;
    }
}

// Every failure of the primitives, bad arguments and failing video services
// alike, reaches the error pop-up with its own message and code and ends the
// process with 255.
TEST_F(TavVioScreen, FailuresReachThePopup) {
    const char* badAttr = "Unsupported screen attribute passed to function TavCnvVioAttr.";
    const char* badBox = "Invalid screen coordinates passed to function TavVioDrawBox.";
    const char* badErase = "Invalid screen coordinates passed to function TavVioErase.";
    // Shared by TavVioWrite and the corner case of the box: corners go through TavVioWrite, so
    // their failure is reported under its name, while the horizontal lines have messages of their
    // own.
    const char* writeFailed = "Unable to write to the screen in function TavVioWrite.";
    // Several rows also fix which check comes first. An empty string is reported as a bad
    // attribute, while a valid letter with no text gives the null message. The byte 0xEE is n with
    // bit 7 added and must not be taken for n. TavVioClear reports under TavVioErase and
    // TavVioSetCursor, the routines it works through.
    const struct {
        const char* name;
        std::function<void()> call;
        const char* service;  // made to fail once, after `skip` calls; null for none
        unsigned skip;
        USHORT rc;
        const char* message;
    } rows[] = {
        {"write: the letter alone", [] { TavVioWrite(1, 1, (PSZ) "n"); }, nullptr, 0, 0,
         "Null message string passed to function TavVioWrite."},
        {"write: empty string", [] { TavVioWrite(1, 1, (PSZ) ""); }, nullptr, 0, 0, badAttr},
        {"write: lower-case d", [] { TavVioWrite(1, 1, (PSZ) "dText"); }, nullptr, 0, 0, badAttr},
        {"write: n with bit 7 set", [] { TavVioWrite(1, 1, (PSZ) "\xEEText"); }, nullptr, 0, 0, badAttr},
        {"write: VioWrtCharStrAtt", [] { TavVioWrite(3, 3, (PSZ) "nText"); }, "VioWrtCharStrAtt", 0, 355,
         writeFailed},
        {"erase: bottom above top", [] { TavVioErase(5, 1, 4, 80, 'n'); }, nullptr, 0, 0, badErase},
        {"erase: right left of left", [] { TavVioErase(1, 10, 2, 9, 'n'); }, nullptr, 0, 0, badErase},
        {"erase: bad letter", [] { TavVioErase(1, 1, 2, 2, 'x'); }, nullptr, 0, 0, badAttr},
        {"erase: VioScrollUp", [] { TavVioErase(7, 25, 7, 75, 'n'); }, "VioScrollUp", 0, 356,
         "Unable to clear screen in function TavVioErase."},
        {"clear: VioScrollUp", [] { TavVioClear('N'); }, "VioScrollUp", 0, 358,
         "Unable to clear screen in function TavVioErase."},
        {"clear: VioSetCurPos", [] { TavVioClear('N'); }, "VioSetCurPos", 0, 359,
         "Unable to position cursor in function TavVioSetCursor."},
        {"box: one row", [] { TavVioDrawBox(3, 10, 3, 20, 'n'); }, nullptr, 0, 0, badBox},
        {"box: one column", [] { TavVioDrawBox(3, 10, 8, 10, 'n'); }, nullptr, 0, 0, badBox},
        {"box: bottom above top", [] { TavVioDrawBox(8, 10, 3, 20, 'n'); }, nullptr, 0, 0, badBox},
        {"box: right left of left", [] { TavVioDrawBox(3, 20, 8, 10, 'n'); }, nullptr, 0, 0, badBox},
        {"box: bad letter", [] { TavVioDrawBox(1, 25, 4, 51, 'B'); }, nullptr, 0, 0, badAttr},
        {"box: corner", [] { TavVioDrawBox(1, 25, 4, 51, 'n'); }, "VioWrtCharStrAtt", 2, 366, writeFailed},
        {"box: first line", [] { TavVioDrawBox(1, 25, 4, 51, 'n'); }, "VioWrtNCell", 0, 367,
         "Unable to write first horizontal line to screen in function TavVioDrawBox."},
        {"box: second line", [] { TavVioDrawBox(1, 25, 4, 51, 'n'); }, "VioWrtNCell", 1, 368,
         "Unable to write second horizontal line to screen in function TavVioDrawBox."},
        {"cursor: VioGetCurType", [] { TavVioShowCursor('D'); }, "VioGetCurType", 0, 369,
         "Unable to get cursor type in function TavVioShowCursor."},
        {"cursor: bad letter", [] { TavVioShowCursor('X'); }, nullptr, 0, 0,
         "Invalid argument passed to function TavVioShowCursor."},
        {"cursor: VioSetCurType", [] { TavVioShowCursor('e'); }, "VioSetCurType", 0, 370,
         "Unable to set cursor type in function TavVioShowCursor."},
        {"set cursor: VioSetCurPos", [] { TavVioSetCursor(5, 5); }, "VioSetCurPos", 0, 371,
         "Unable to position cursor in function TavVioSetCursor."},
        {"attr: bad letter",
         [] {
             BYTE attr;
             TavCnvVioAttr('x', &attr);
         },
         nullptr, 0, 0, badAttr},
    };
    for (const auto& r : rows) {
        testdev::Reset();
        tavtest::ResetLibraryState();
        // Fails a single call after r.skip good ones. For the box corner, a skip of 2 makes the
        // third VioWrtCharStrAtt call fail.
        if (r.service) testdev::Fail(r.service, r.rc, r.skip, 1);
        auto call = r.call;
        tavtest::Report report = tavtest::RunToReport([call] {
            tavtest::OpenPopups();
            call();
        });
        ASSERT_TRUE(report.shown) << r.name;
        EXPECT_EQ(r.message, report.message) << r.name;
        // A service failure shows the text of its code as well; a bad argument has no code, and
        // the field has to be empty.
        if (r.rc != 0) {
            EXPECT_EQ(tavtest::ErrText(r.rc), report.codeText) << r.name;
        } else {
            EXPECT_EQ("", report.codeText) << r.name << ": short layout";
        }
        EXPECT_EQ(255, report.exitCode) << r.name;
    }
}

// Before the pop-up is opened for use a report only beeps and returns; the
// routine then stops, leaving the screen, the cursor and the byte as they were.
TEST_F(TavVioScreen, ReportThatReturnsLeavesEverythingAlone) {
    FillScreen('.', 0x70);
    VIOCURSORINFO shape = {2, 9, 1, 0};
    ASSERT_EQ(0, VioSetCurType(&shape, 0));
    // Empties the list of beeps, so the count after each call belongs to that call alone.
    testdev::TakeBeeps();

    // The coordinates are valid, so in each row it is the letter that is refused.
    const struct {
        const char* name;
        std::function<void()> call;
    } rows[] = {
        {"write", [] { TavVioWrite(1, 1, (PSZ) "xHello"); }},
        {"erase", [] { TavVioErase(1, 1, 3, 3, 'x'); }},
        {"box", [] { TavVioDrawBox(1, 1, 5, 10, 'x'); }},
        {"clear", [] { TavVioClear('?'); }},
        {"cursor", [] { TavVioShowCursor('X'); }},
    };
    for (const auto& r : rows) {
        // Called directly and not as a simulated process, because the report is expected to return
        // here. For the box and the clear this also shows that they stop at the first report and
        // do not go on to further steps that would report again.
        r.call();
        ExpectScreen(Expected(25, 80, {'.', 0x70}), r.name);
        VIOCURSORINFO cursor = testdev::Cursor();
        EXPECT_EQ(2, cursor.yStart) << r.name;
        EXPECT_EQ(9, cursor.cEnd) << r.name;
        EXPECT_EQ(0, cursor.attr) << r.name;
        // One report: the ten falling tones once.
        EXPECT_EQ(10u, testdev::TakeBeeps().size()) << r.name;
    }
    // A recognisable start value: it must still be there after the refused conversion, so a
    // caller's byte is not overwritten on failure.
    BYTE attr = 0xAA;
    TavCnvVioAttr('x', &attr);
    EXPECT_EQ(0xAA, attr);
}

}  // namespace
