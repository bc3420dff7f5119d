// SPDX-License-Identifier: MIT
/*
 * taverrpop.cpp - the error pop-up: TavErrPopup with its two layouts, its
 * error details and its prompt, and TavErrReport, the fatal report that
 * every library routine makes of a failure.
 *
 * Rows and columns count from 1 here, as in the Tav screen routines; the
 * frame, the key loop and the clearing at the end come from tavpopup.cpp.
 */
#include "taverr.h"
#include "taverrcls.h"
#include "tavframe.h"
#include "tavpopup.h"

#include <string.h>

#define TEXT_COLUMN 10
#define ERRTEXT_WIDTH 69   /* columns 10 to 78: column 79 stays blank */
#define ERRTEXT_SIZE 73    /* longest return-code text and its NUL */
#define CLASS_TEXT_SIZE 50 /* longest class text and its NUL */
#define ERROR_ROW 6
#define SHIFT_ESC_COLUMN 32

/* With a return code: rules on rows 3, 5 and 10, error details between the
 * last two, the prompt on row 11. */
static const struct TavPopupLayout LongLayout = {12, 2, {3, 5}, {10, 10}, 3, {3, 5, 10}};
#define LONG_PROMPT_ROW 11

/* Without one: rules on rows 3 and 5, the prompt on row 6. */
static const struct TavPopupLayout ShortLayout = {7, 1, {3}, {5}, 2, {3, 5}};
#define SHORT_PROMPT_ROW 6

static const CHAR ClearFailedMsg[] = "Unable to clear screen in function TavErrPopup.";
static const CHAR CursorFailedMsg[] = "Unable to set cursor position in function TavErrPopup.";

/* Class, locus and action rows for returnCode; left blank if it has none. */
static void WriteClassification(USHORT returnCode) {
    USHORT errClass = 0;
    USHORT action = 0;
    USHORT locus = 0;
    CHAR text[CLASS_TEXT_SIZE];

    if (DosErrClass(returnCode, &errClass, &action, &locus) != 0) return;
    TavWriteCut(7, POPUP_TEXT_COLUMN, 'e', "Class:", POPUP_MESSAGE_WIDTH);
    TavGetClassText(errClass, text);
    TavWriteCut(7, TEXT_COLUMN, 'e', text, ERRTEXT_WIDTH);
    TavWriteCut(8, POPUP_TEXT_COLUMN, 'e', "Locus:", POPUP_MESSAGE_WIDTH);
    TavGetLocusText(locus, text);
    TavWriteCut(8, TEXT_COLUMN, 'e', text, ERRTEXT_WIDTH);
    TavWriteCut(9, POPUP_TEXT_COLUMN, 'e', "Reqst:", POPUP_MESSAGE_WIDTH);
    TavGetActionText(action, text);
    TavWriteCut(9, TEXT_COLUMN, 'e', text, ERRTEXT_WIDTH);
}

/* Frame, header, message, error details and prompt of one report. */
static void DrawReport(USHORT exitCode, USHORT returnCode, PSZ message, const CHAR *stamp) {
    USHORT promptRow;
    CHAR text[ERRTEXT_SIZE];

    if (returnCode != 0) {
        TavPopupDraw(&LongLayout, 'e', 'E', message, stamp);
        promptRow = LONG_PROMPT_ROW;
        TavWriteCut(ERROR_ROW, POPUP_TEXT_COLUMN, 'e', "Error:", POPUP_MESSAGE_WIDTH);
        TavGetErrText(returnCode, text);
        /* The longest texts would reach the frame in column 80. */
        TavWriteCut(ERROR_ROW, TEXT_COLUMN, 'e', text, ERRTEXT_WIDTH);
        WriteClassification(returnCode);
    } else {
        TavPopupDraw(&ShortLayout, 'e', 'E', message, stamp);
        promptRow = SHORT_PROMPT_ROW;
    }

    if (exitCode == 0) {
        TavWriteCut(promptRow, POPUP_TEXT_COLUMN, 'e',
                    "Press ??? key to continue or ????????? to terminate program.", POPUP_MESSAGE_WIDTH);
        TavWriteCut(promptRow, POPUP_KEY_COLUMN, 'E', "ESC", POPUP_MESSAGE_WIDTH);
        TavWriteCut(promptRow, SHIFT_ESC_COLUMN, 'E', "SHIFT-ESC", POPUP_MESSAGE_WIDTH);
    } else {
        TavWriteCut(promptRow, POPUP_TEXT_COLUMN, 'e', "Press ??? key to terminate program.",
                    POPUP_MESSAGE_WIDTH);
        TavWriteCut(promptRow, POPUP_KEY_COLUMN, 'E', "ESC", POPUP_MESSAGE_WIDTH);
    }
}

/* Shows a failure report until ESC; ends the process unless continuable. */
USHORT TavErrPopup(USHORT exitCode, USHORT returnCode, PSZ message) {
    CHAR stamp[POPUP_STAMP_SIZE];
    USHORT savedPrty;
    USHORT state = 0;

    if (__atomic_exchange_n(&TavPopupActive, 1, __ATOMIC_ACQ_REL) != 0) {
        for (USHORT freq = 1000; freq >= 550; freq -= 50) DosBeep(freq, 100);
        return 0;
    }

    TavPopupOpen(stamp, &savedPrty);
    DrawReport(exitCode, returnCode, message, stamp);
    /* The fatal form turns Shift+ESC down like any other key; the
     * continuable one takes it as the way to end the program. */
    TavPopupKeyLoop('e', exitCode != 0 ? POPUP_HELD_KEYS | POPUP_SHIFT_KEYS : POPUP_HELD_KEYS, &state);
    if (exitCode == 0 && (state & POPUP_SHIFT_KEYS) != 0) exitCode = 255;
    TavPopupClose(savedPrty);
    __atomic_store_n(&TavPopupActive, 0, __ATOMIC_RELEASE);

    if (exitCode == 0) return 0;

    TavPopupClearScreen(ClearFailedMsg, CursorFailedMsg);
    DosExit(EXIT_PROCESS, exitCode);
    return 0;
}

/* Reports a failure that ends the process with exit code 255. */
USHORT TavErrReport(USHORT returnCode, const CHAR *message) {
    /* The pop-up only reads the message. */
    return TavErrPopup(255, returnCode, (PSZ)message);
}
