// SPDX-License-Identifier: MIT
/*
 * tavvio.cpp - screen primitives: text, blank rectangles, the whole screen,
 * boxes, the cursor, and the colour table behind the attribute letters.
 *
 * Every Tav routine here counts rows and columns from 1 at the top left and
 * subtracts 1 before it calls a video service, which counts from 0.  Every
 * video call goes to handle 0.  Strings, cells and the cursor record live on
 * the caller's stack; nothing here allocates or locks.
 */
#include "tavvio.h"

#include <string.h>

#include "taverr.h"

/* Defaults, in the order n N e E i I h H; TAVCOLOR may override entries while
 * the program initialises (tavcolor.cpp). */
BYTE TavColorTable[8] = {0x17, 0x1F, 0x47, 0x4F, 0x2F, 0x2E, 0x7F, 0x7E};

const UCHAR TavColorLetters[8] = {'n', 'N', 'e', 'E', 'i', 'I', 'h', 'H'};

#define BOX_TOP_LEFT 0xDA
#define BOX_TOP_RIGHT 0xBF
#define BOX_BOTTOM_LEFT 0xC0
#define BOX_BOTTOM_RIGHT 0xD9
#define BOX_HORIZONTAL 0xC4
#define BOX_VERTICAL 0xB3
#define VIO_BLANK 0x20

/* Looks the letter (low byte of the word) up; reports an unknown one and
 * returns 0 without writing the byte, returns 1 when the byte was stored. */
static int VioLookupAttr(USHORT letter, PBYTE attr) {
    UCHAR ch = (UCHAR)(letter & 0xFF);
    for (int i = 0; i < 8; i++) {
        if (TavColorLetters[i] == ch) {
            *attr = TavColorTable[i];
            return 1;
        }
    }
    TavErrReport(0, "Unsupported screen attribute passed to function TavCnvVioAttr.");
    return 0;
}

/* Writes the letter and one character at row, col with TavVioWrite. */
static void VioWriteChar(USHORT row, USHORT col, USHORT letter, UCHAR ch) {
    CHAR text[3];
    text[0] = (CHAR)(letter & 0xFF);
    text[1] = (CHAR)ch;
    text[2] = 0;
    TavVioWrite(row, col, text);
}

/* Stores the colour-table byte of an attribute letter at attr. */
USHORT TavCnvVioAttr(USHORT letter, PBYTE attr) {
    VioLookupAttr(letter, attr);
    return 0;
}

/* Writes the text after the attribute letter from row, col on. */
USHORT TavVioWrite(USHORT row, USHORT col, PSZ text) {
    BYTE attr;

    /* The letter comes first, so an invalid one is reported before the length. */
    if (!VioLookupAttr((UCHAR)text[0], &attr)) return 0;
    if (text[1] == 0) {
        TavErrReport(0, "Null message string passed to function TavVioWrite.");
        return 0;
    }
    size_t length = strlen(text + 1);
    if (length > 0xFFFF) length = 0xFFFF; /* the service clips at the screen's edge anyway */
    USHORT rc = VioWrtCharStrAtt(text + 1, (USHORT)length, (USHORT)(row - 1), (USHORT)(col - 1), &attr, 0);
    if (rc != 0) TavErrReport(rc, "Unable to write to the screen in function TavVioWrite.");
    return 0;
}

/* Fills the rectangle, corners included, with blanks in the letter's colour;
 * 65535 as bottom or right reaches the screen's last row or column. */
USHORT TavVioErase(USHORT top, USHORT left, USHORT bottom, USHORT right, USHORT letter) {
    BYTE cell[2];

    if (bottom < top || right < left) {
        TavErrReport(0, "Invalid screen coordinates passed to function TavVioErase.");
        return 0;
    }
    cell[0] = VIO_BLANK;
    if (!VioLookupAttr(letter, &cell[1])) return 0;
    /* Scrolling the rectangle up by its own height leaves it filled with the
     * cell.  With 65535 the service gets 65534 and a count beyond the screen,
     * and relies on VioScrollUp taking a row or column beyond the screen as
     * the last one. */
    USHORT rc = VioScrollUp((USHORT)(top - 1), (USHORT)(left - 1), (USHORT)(bottom - 1), (USHORT)(right - 1),
                            (USHORT)(bottom - top + 1), cell, 0);
    if (rc != 0) TavErrReport(rc, "Unable to clear screen in function TavVioErase.");
    return 0;
}

/* Blanks the whole screen in the letter's colour and homes the cursor. */
USHORT TavVioClear(USHORT letter) {
    TavVioErase(1, 1, 0xFFFF, 0xFFFF, letter);
    TavVioSetCursor(1, 1);
    return 0;
}

/* Draws a single-line box with its corners at the four positions given. */
USHORT TavVioDrawBox(USHORT top, USHORT left, USHORT bottom, USHORT right, USHORT letter) {
    BYTE cell[2];
    USHORT rc;

    /* A box needs two different rows and columns; one turned upside down or
     * mirrored would wrap the line counts below, so it is refused as well. */
    if (bottom <= top || right <= left) {
        TavErrReport(0, "Invalid screen coordinates passed to function TavVioDrawBox.");
        return 0;
    }
    /* The corners would report an unknown letter first; checking it here once
     * gives the same report and keeps the rest from repeating it. */
    cell[0] = BOX_HORIZONTAL;
    if (!VioLookupAttr(letter, &cell[1])) return 0;

    VioWriteChar(top, left, letter, BOX_TOP_LEFT);
    VioWriteChar(top, right, letter, BOX_TOP_RIGHT);
    VioWriteChar(bottom, left, letter, BOX_BOTTOM_LEFT);
    VioWriteChar(bottom, right, letter, BOX_BOTTOM_RIGHT);

    /* Column `left` in 0-based terms is the cell just right of the corner. */
    USHORT count = (USHORT)(right - left - 1);
    rc = VioWrtNCell(cell, count, (USHORT)(top - 1), left, 0);
    if (rc != 0)
        TavErrReport(rc, "Unable to write first horizontal line to screen in function TavVioDrawBox.");
    rc = VioWrtNCell(cell, count, (USHORT)(bottom - 1), left, 0);
    if (rc != 0)
        TavErrReport(rc, "Unable to write second horizontal line to screen in function TavVioDrawBox.");

    for (unsigned row = (unsigned)top + 1; row < bottom; row++) {
        VioWriteChar((USHORT)row, left, letter, BOX_VERTICAL);
        VioWriteChar((USHORT)row, right, letter, BOX_VERTICAL);
    }
    return 0;
}

/* Hides ("D") or shows ("E") the cursor, either case, keeping its shape. */
USHORT TavVioShowCursor(USHORT letter) {
    VIOCURSORINFO cursor;
    USHORT rc;

    rc = VioGetCurType(&cursor, 0);
    if (rc != 0) {
        TavErrReport(rc, "Unable to get cursor type in function TavVioShowCursor.");
        return 0;
    }
    UCHAR ch = (UCHAR)(letter & 0xFF);
    if (ch >= 'a' && ch <= 'z') ch = (UCHAR)(ch - 'a' + 'A');
    if (ch == 'D')
        cursor.attr = 0xFFFF;
    else if (ch == 'E')
        cursor.attr = 0;
    else
        TavErrReport(0, "Invalid argument passed to function TavVioShowCursor.");
    /* After an invalid letter the record goes back exactly as it was read. */
    rc = VioSetCurType(&cursor, 0);
    if (rc != 0) TavErrReport(rc, "Unable to set cursor type in function TavVioShowCursor.");
    return 0;
}

/* Puts the cursor at row, col. */
USHORT TavVioSetCursor(USHORT row, USHORT col) {
    USHORT rc = VioSetCurPos((USHORT)(row - 1), (USHORT)(col - 1), 0);
    if (rc != 0) TavErrReport(rc, "Unable to position cursor in function TavVioSetCursor.");
    return 0;
}
