// SPDX-License-Identifier: MIT
/*
 * tavpopup.cpp - the frame both pop-ups are built on: a usable pop-up screen
 * (TavAcquirePopup), the bracket that holds it with the other threads stopped,
 * the boxes and header, the running clock, the key loop, and the cleared
 * screen at the end of the process.
 *
 * Rows and columns count from 1 here, as in the Tav screen routines; only
 * TavPopupClearScreen calls the video services directly, and those count
 * from 0 (row 0, column 0 is the top left corner).
 */
#include "tavpopup.h"

#include <string.h>

#include "taverr.h"
#include "tavframe.h"
#include "tavvio.h"

#define POPUP_LEFT 1
#define POPUP_RIGHT 80
#define POPUP_STAMP_COLUMN 59
#define POPUP_STAMP_LENGTH 20
#define POPUP_NAME_WIDTH 54

#define KEY_ESC 27
#define PRTY_POPUP 0x0300 /* time-critical, level 0 */
#define HEADER_ROW 2
#define MESSAGE_ROW 4

/* Obtains a usable pop-up screen, or ends the process without one. */
USHORT TavAcquirePopup(void) {
    VIOMODEINFO mode;
    USHORT option;
    USHORT rc;

    for (;;) {
        option = VP_NOWAIT | VP_TRANSPARENT;
        rc = VioPopUp(&option, 0);
        if (rc == 0) {
            memset(&mode, 0, sizeof mode);
            mode.cb = 14;
            rc = VioGetMode(&mode, 0);
            if (rc == 0 && (mode.fbType & VGMT_GRAPHICS) == 0 && mode.col >= 80) return 0;
            /* Unusable, or its mode unknown: give it back before asking
             * again, so that no pop-up of ours stays held. */
            VioEndPopUp(0);
        }
        if (rc != ERROR_VIO_SHELL_INIT) break;
        DosSleep(250);
    }

    option = VP_WAIT | VP_OPAQUE;
    if (VioPopUp(&option, 0) == 0) return 0;

    for (USHORT freq = 500; freq <= 950; freq += 50) DosBeep(freq, 100);
    DosExit(EXIT_PROCESS, 255);
    return 0;
}

/* Stamp, screen, the other threads stopped, the caller at time-critical. */
USHORT TavPopupOpen(PSZ stamp, PUSHORT savedPrty) {
    /* Class 0 in the saved word means no change, should TavGetPrty fail. */
    *savedPrty = 0;
    TavGetTimeStamp(stamp);
    TavAcquirePopup();
    DosEnterCritSec();
    TavGetPrty(0, savedPrty);
    TavSetPrty(0, PRTY_POPUP);
    return 0;
}

/* The screen back, the priority back, the other threads running again. */
USHORT TavPopupClose(USHORT savedPrty) {
    VioEndPopUp(0);
    TavSetPrty(0, savedPrty);
    DosExitCritSec();
    return 0;
}

/* Writes letter + at most maxLen characters of text at row, col. */
void TavWriteCut(USHORT row, USHORT col, CHAR letter, const CHAR *text, USHORT maxLen) {
    CHAR line[1 + POPUP_MESSAGE_WIDTH + 1];
    USHORT n = 0;

    if (maxLen > POPUP_MESSAGE_WIDTH) maxLen = POPUP_MESSAGE_WIDTH;
    line[0] = letter;
    while (n < maxLen && text[n] != '\0') {
        line[1 + n] = text[n];
        n++;
    }
    line[1 + n] = '\0';
    /* TavVioWrite takes the letter alone as a failure; an empty name or
     * message simply leaves its place blank. */
    if (n > 0) TavVioWrite(row, col, line);
}

/* Frame, inner boxes and tees of the layout, then header and message. */
USHORT TavPopupDraw(const struct TavPopupLayout *layout, CHAR letter, CHAR highlight, PSZ message,
                    const CHAR *stamp) {
    TavVioErase(1, POPUP_LEFT, layout->bottom, POPUP_RIGHT, (UCHAR)letter);
    TavVioDrawBox(1, POPUP_LEFT, layout->bottom, POPUP_RIGHT, (UCHAR)letter);
    for (USHORT i = 0; i < layout->boxCount; i++)
        TavVioDrawBox(layout->boxTop[i], POPUP_LEFT, layout->boxBottom[i], POPUP_RIGHT, (UCHAR)letter);
    /* The tees go over the corners the boxes left on each rule. */
    for (USHORT i = 0; i < layout->teeCount; i++) {
        TavWriteCut(layout->teeRows[i], POPUP_LEFT, letter, "\xC3", 1);
        TavWriteCut(layout->teeRows[i], POPUP_RIGHT, letter, "\xB4", 1);
    }

    TavWriteCut(HEADER_ROW, POPUP_TEXT_COLUMN, letter, TavProgramName, POPUP_NAME_WIDTH);
    TavWriteCut(HEADER_ROW, POPUP_STAMP_COLUMN, letter, stamp, POPUP_STAMP_LENGTH);
    TavWriteCut(MESSAGE_ROW, POPUP_TEXT_COLUMN, highlight, message, POPUP_MESSAGE_WIDTH);
    return 0;
}

/* Takes the time stamp again and writes it into the header. */
USHORT TavPopupShowClock(CHAR letter) {
    CHAR stamp[POPUP_STAMP_SIZE];

    TavGetTimeStamp(stamp);
    TavWriteCut(HEADER_ROW, POPUP_STAMP_COLUMN, letter, stamp, POPUP_STAMP_LENGTH);
    return 0;
}

/* Polls the keyboard, keeping the clock running, until an accepted ESC. */
USHORT TavPopupKeyLoop(CHAR letter, USHORT rejectMask, PUSHORT state) {
    KBDKEYINFO key;

    KbdFlushBuffer(0);
    for (;;) {
        /* A read that fails leaves the record as it was: start it empty so
         * that such a read counts as no key. */
        memset(&key, 0, sizeof key);
        KbdCharIn(&key, IO_NOWAIT, 0);
        if ((key.fbStatus & KBDTRF_FINAL_CHAR_IN) == 0) {
            TavPopupShowClock(letter);
            DosSleep(32);
            continue;
        }
        if (key.chChar == KEY_ESC && (key.fsState & rejectMask) == 0) {
            *state = key.fsState;
            return 0;
        }
        DosBeep(500, 125);
    }
}

/* Blanks the screen in n and puts the cursor at the top left. */
USHORT TavPopupClearScreen(const CHAR *clearFailed, const CHAR *cursorFailed) {
    BYTE cell[2];
    USHORT rc;

    cell[0] = ' ';
    cell[1] = 0x07;
    TavCnvVioAttr('n', &cell[1]);
    rc = VioScrollUp(0, 0, 0xFFFF, 0xFFFF, 0xFFFF, cell, 0);
    if (rc != 0 && rc != ERROR_VIO_DETACHED) TavErrReport(rc, clearFailed);
    rc = VioSetCurPos(0, 0, 0);
    if (rc != 0 && rc != ERROR_VIO_DETACHED) TavErrReport(rc, cursorFailed);
    return 0;
}
