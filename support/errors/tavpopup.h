// SPDX-License-Identifier: MIT
/*
 * tavpopup.h - the frame that the error pop-up and the termination notice
 * share: obtaining the pop-up screen and giving it back, the framed layout
 * with its header, the running clock, the key loop, and the cleared screen a
 * process leaves behind when it ends.
 *
 * Rows and columns count from 1, as in the screen primitives; only
 * TavPopupClearScreen calls the video services directly, which count from 0.
 */
#ifndef TRELVO_SUPPORT_TAVPOPUP_H
#define TRELVO_SUPPORT_TAVPOPUP_H

#include "os2.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Every pop-up spans columns 1 to 80; its texts start in column 3 and keep
 * column 79 blank.  A time stamp has 20 characters and its NUL. */
#define POPUP_TEXT_COLUMN 3
#define POPUP_MESSAGE_WIDTH 76 /* columns 3 to 78 */
#define POPUP_STAMP_SIZE 21

/* Column of the "???" that the key name "ESC" covers in every prompt. */
#define POPUP_KEY_COLUMN 9

/* Shift-state bits: either Shift key, and the ones that make a pop-up turn
 * ESC down (Ctrl, Alt and the keys held down; the lock toggles don't count). */
#define POPUP_SHIFT_KEYS 0x0003
#define POPUP_HELD_KEYS 0xFF0C

/* The boxes of one pop-up: the frame from row 1 to bottom, then up to two
 * inner boxes, each drawn in the order given, then the tee pieces that join
 * the rules on the given rows to the frame.
 * Example: {7, 1, {3}, {5}, 2, {3, 5}} is a frame of rows 1 to 7 with rules
 * on rows 3 and 5. */
struct TavPopupLayout {
    USHORT bottom;
    USHORT boxCount;
    USHORT boxTop[2];
    USHORT boxBottom[2];
    USHORT teeCount;
    USHORT teeRows[3];
};

/* Takes the time stamp into stamp (POPUP_STAMP_SIZE bytes), obtains the
 * pop-up screen, stops the other threads and raises the caller to
 * time-critical priority; its own priority word goes to *savedPrty. */
USHORT TavPopupOpen(PSZ stamp, PUSHORT savedPrty);

/* Gives the pop-up screen back, restores savedPrty, lets the other threads
 * run again. */
USHORT TavPopupClose(USHORT savedPrty);

/* Blanks and frames the layout in letter, then writes the header (program
 * name, time stamp) and the message in highlight on row 4. */
USHORT TavPopupDraw(const struct TavPopupLayout *layout, CHAR letter, CHAR highlight, PSZ message,
                    const CHAR *stamp);

/* Takes a new time stamp and writes it into the header in letter. */
USHORT TavPopupShowClock(CHAR letter);

/* Discards type-ahead, then polls the keyboard with the clock running in
 * letter until ESC comes with none of the rejectMask bits of the shift
 * state; every other key gives a short tone.  The shift-state word of the
 * accepted ESC goes to *state. */
USHORT TavPopupKeyLoop(CHAR letter, USHORT rejectMask, PUSHORT state);

/* Blanks the whole screen in letter n and homes the cursor, as the process
 * leaves it at an ending; a detached process (465) has nothing to clear.
 * Other failures are reported with the caller's own messages. */
USHORT TavPopupClearScreen(const CHAR *clearFailed, const CHAR *cursorFailed);

/* Writes the letter and at most maxLen (at most 76) characters of text at
 * row, col; an empty text writes nothing, since TavVioWrite takes the letter
 * alone as a failure. */
void TavWriteCut(USHORT row, USHORT col, CHAR letter, const CHAR *text, USHORT maxLen);

#ifdef __cplusplus
}
#endif

#endif
