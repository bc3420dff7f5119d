// SPDX-License-Identifier: MIT
/*
 * tavtermpop.cpp - the termination notice (TavTermPopup): why the process is
 * ending, in the normal colours, until ESC or for a number of seconds.
 *
 * Rows and columns count from 1, as in the Tav screen routines; the frame
 * and the key loop come from tavpopup.cpp.  It never touches the error
 * pop-up's guard and never ends the process itself.
 */
#include "taverr.h"
#include "tavpopup.h"

/* Waiting for ESC: rules on rows 3 and 5, the prompt on row 6. */
static const struct TavPopupLayout KeyLayout = {7, 1, {3}, {5}, 2, {3, 5}};
#define PROMPT_ROW 6

/* Timed: the inner box shares the frame's bottom edge, one rule on row 3. */
static const struct TavPopupLayout TimedLayout = {5, 1, {3}, {5}, 1, {3}};

/* Shows why the process ends, until ESC or for a number of seconds. */
USHORT TavTermPopup(USHORT seconds, PSZ message) {
    CHAR stamp[POPUP_STAMP_SIZE];
    USHORT savedPrty;
    USHORT state;

    TavPopupOpen(stamp, &savedPrty);

    if (seconds == 0) {
        TavPopupDraw(&KeyLayout, 'n', 'N', message, stamp);
        TavWriteCut(PROMPT_ROW, POPUP_TEXT_COLUMN, 'n', "Press ??? key to continue.", POPUP_MESSAGE_WIDTH);
        TavWriteCut(PROMPT_ROW, POPUP_KEY_COLUMN, 'N', "ESC", POPUP_MESSAGE_WIDTH);
        /* Shift+ESC means nothing here: it is turned down like any key. */
        TavPopupKeyLoop('n', POPUP_HELD_KEYS | POPUP_SHIFT_KEYS, &state);
    } else {
        TavPopupDraw(&TimedLayout, 'n', 'N', message, stamp);
        /* The keyboard is left alone: keys typed meanwhile stay queued. */
        for (USHORT step = 0; step < seconds; step++) {
            TavPopupShowClock('n');
            DosSleep(1000);
        }
    }

    TavPopupClose(savedPrty);
    return 0;
}
