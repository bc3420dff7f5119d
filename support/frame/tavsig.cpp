// SPDX-License-Identifier: MIT
/*
 * tavsig.cpp - the signal handler and the exit-list routine: how the process
 * ends and what the user is told about it.
 *
 * The cursor calls here are video services and count from 0; the screen is
 * cleared by TavPopupClearScreen, as at the end of an error pop-up.
 */
#include "tavframe.h"

#include <stddef.h>

#include "taverr.h"
#include "tavpopup.h"
#include "tavvio.h"

/* Shows a termination notice until the user presses ESC. */
static void SigNotice(const char* message) { TavTermPopup(0, (PSZ)message); }

/* True when a screen call failed for another reason than having no screen. */
static int SigScreenFailed(USHORT rc) { return rc != 0 && rc != ERROR_VIO_DETACHED; }

/* Notes Ctrl-C, Ctrl-Break and kill for TavPgmTerm, tells the user about any
 * other signal, and ends the process with exit code 255. */
void TavSigHandler(USHORT sigArg, USHORT sigNum) {
    (void)sigArg;
    switch (sigNum) {
        case SIG_CTRLC: TavCtrlCFlag = 1; break;
        case SIG_KILLPROCESS: TavKillFlag = 1; break;
        case SIG_CTRLBREAK: TavCtrlBreakFlag = 1; break;
        case SIG_PFLG_A: SigNotice("Unsupported user flag A signal received."); break;
        case SIG_PFLG_B: SigNotice("Unsupported user flag B signal received."); break;
        case SIG_PFLG_C: SigNotice("Unsupported user flag C signal received."); break;
        default: SigNotice("Unsupported signal received."); break;
    }
    DosExit(EXIT_PROCESS, 255);
}

/* The exit-list routine: cursor back, and after an ending the program did not
 * choose, a cleared screen and a notice saying why. */
void TavPgmTerm(USHORT exitType) {
    VIOCURSORINFO cursor = {0, 0, 0, 0};
    USHORT rc;

    /* A process without a screen answers 465 to all four screen calls; that is
     * passed over and the ending goes on. */
    rc = VioGetCurType(&cursor, 0);
    if (SigScreenFailed(rc)) TavErrReport(rc, "Unable to get cursor type in function TavPgmTerm.");
    if (rc == 0) {
        /* Only a shape that was read is written back. */
        cursor.attr = 0;
        rc = VioSetCurType(&cursor, 0);
        if (SigScreenFailed(rc)) TavErrReport(rc, "Unable to set cursor type in function TavPgmTerm.");
    }

    if (exitType != TC_EXIT || TavCtrlCFlag || TavCtrlBreakFlag || TavKillFlag) {
        TavPopupClearScreen("Unable to clear screen in function TavPgmTerm.",
                            "Unable to set cursor position in function TavPgmTerm.");
    }

    switch (exitType) {
        case TC_EXIT:
            /* The texts are the ones the users of this library know; the Ctrl-C
             * flag's notice names both keys. */
            if (TavCtrlCFlag)
                SigNotice("Ctrl-Break or Ctrl-C user intervention received - Process terminated.");
            if (TavCtrlBreakFlag) SigNotice("Ctrl-C user intervention received - Process terminated.");
            if (TavKillFlag) SigNotice("Process kill signal received - Process terminated.");
            break;
        case TC_HARDERROR: SigNotice("Hard error abort received - Process terminated."); break;
        case TC_TRAP: SigNotice("Trap operation condition received - Process terminated."); break;
        case TC_KILLPROCESS:
            SigNotice("Unsolicited Ctrl-C, Ctrl-Break or kill signal received - Process terminated.");
            break;
        default: SigNotice("Unsupported exit indicator received - Process terminated."); break;
    }

    rc = DosExitList(EXLST_EXIT, NULL);
    if (rc != 0) TavErrReport(rc, "Unable to exit termination function in function TavPgmTerm.");
}
