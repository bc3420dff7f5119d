// SPDX-License-Identifier: MIT
/*
 * tavpgm.cpp - the support library's process-wide state and the program's
 * initialisation (TavPgmInit), plus the time in seconds (TavGetSeconds).
 *
 * No screen positions are used here; the mode check reads the number of text
 * columns that the video service reports.
 */
#include "tavframe.h"

#include <stdio.h>
#include <string.h>

#include "taverr.h"
#include "tavvio.h"

/* ---- library state, with its values at load ----------------------------- */

CHAR TavMsgPrefix[4] = "";
CHAR TavProgramName[55] = "";
PGINFOSEG TavGlobalInfo = NULL;
PLINFOSEG TavLocalInfo = NULL;
/* No pop-up can be shown until TavPgmInit has stored what it needs. */
USHORT TavPopupActive = 1;
ULONG TavCLibSem = 0;
USHORT TavCtrlCFlag = 0;
USHORT TavCtrlBreakFlag = 0;
USHORT TavKillFlag = 0;

/* The signals routed to TavSigHandler, in the order they are installed. */
static const struct {
    USHORT signal;
    const char* message;
} PgmSignals[6] = {
    {SIG_CTRLC, "Unable to enable Ctrl-C signal in function TavPgmInit."},
    {SIG_KILLPROCESS, "Unable to enable termination signal in function TavPgmInit."},
    {SIG_CTRLBREAK, "Unable to enable Ctrl-Break signal in function TavPgmInit."},
    {SIG_PFLG_A, "Unable to enable User-Flag A signal in function TavPgmInit."},
    {SIG_PFLG_B, "Unable to enable User-Flag B signal in function TavPgmInit."},
    {SIG_PFLG_C, "Unable to enable User-Flag C signal in function TavPgmInit."},
};

/* Prepares the library and the process for a full-screen program. */
USHORT TavPgmInit(PSZ msgPrefix, PSZ programName) {
    USHORT rc;

    /* Until the pop-up is opened for use below, failures go to stderr. */
    if (strlen(msgPrefix) != 3) {
        fprintf(stderr, "Error: Message prefix passed to function TavPgmInit must be 3 characters.\a\n");
        DosExit(EXIT_PROCESS, 255);
        return 0;
    }
    strcpy(TavMsgPrefix, msgPrefix);
    for (int i = 0; TavMsgPrefix[i] != 0; i++) {
        if (TavMsgPrefix[i] >= 'a' && TavMsgPrefix[i] <= 'z')
            TavMsgPrefix[i] = (CHAR)(TavMsgPrefix[i] - 'a' + 'A');
    }

    if (strlen(programName) > 54) {
        fprintf(stderr, "Error: Program name passed to function TavPgmInit exceeds 54 characters.\a\n");
        DosExit(EXIT_PROCESS, 255);
        return 0;
    }
    strcpy(TavProgramName, programName);

    SEL global = 0, local = 0;
    rc = DosGetInfoSeg(&global, &local);
    if (rc != 0) {
        fprintf(stderr,
                "Error: Unable to obtain global/local selectors in function TavPgmInit (RC=0x%04x).\a\n",
                (unsigned)rc);
        DosExit(EXIT_PROCESS, 255);
        return 0;
    }
    TavGlobalInfo = (PGINFOSEG)MAKEP(global, 0);
    TavLocalInfo = (PLINFOSEG)MAKEP(local, 0);

    /* TavErrPopup takes the guard with an atomic exchange; store it the same way. */
    __atomic_store_n(&TavPopupActive, (USHORT)0, __ATOMIC_SEQ_CST);

    /* From here on a failure ends the process through the pop-up; should the
     * pop-up return, nothing after the failed step runs. */
    VIOMODEINFO mode;
    memset(&mode, 0, sizeof mode);
    mode.cb = 14;
    rc = VioGetMode(&mode, 0);
    if (rc == ERROR_VIO_DETACHED) {
        /* No screen: there is no mode to check. */
    } else if (rc != 0) {
        TavErrReport(rc, "Unable to obtain video mode in function TavPgmInit.");
        return 0;
    } else if ((mode.fbType & VGMT_GRAPHICS) != 0 || mode.col < 80) {
        TavErrReport(0, "Screen must be in text mode with at least 80 columns.");
        return 0;
    }

    rc = DosSemClear(&TavCLibSem);
    if (rc != 0) {
        TavErrReport(rc, "Unable to clear C-Library semaphore in function TavPgmInit.");
        return 0;
    }

    rc = DosExitList(EXLST_ADD, TavPgmTerm);
    if (rc != 0) {
        TavErrReport(rc, "Unable to establish termination function in function TavPgmInit.");
        return 0;
    }

    /* Hard-error pop-ups off (bit 0 clear), exception pop-ups off (bit 1 set). */
    rc = DosError(EXCEPTION_DISABLE);
    if (rc != 0) {
        TavErrReport(rc, "Unable to disable hard error/CPU exception popup in function TavPgmInit.");
        return 0;
    }

    for (int i = 0; i < 6; i++) {
        rc = DosSetSigHandler(TavSigHandler, NULL, NULL, SIGA_ACCEPT, PgmSignals[i].signal);
        if (rc != 0) {
            TavErrReport(rc, PgmSignals[i].message);
            return 0;
        }
    }

    CHAR name[] = "TAVCOLOR";
    PSZ value = NULL;
    rc = DosScanEnv(name, &value);
    if (rc == ERROR_ENVVAR_NOT_FOUND) {
        /* Not set: the defaults stay. */
    } else if (rc != 0) {
        TavErrReport(rc, "Unable to locate environment variable TavColor in function TavPgmInit.");
        return 0;
    } else {
        TavVioSetColors(value);
    }
    return 0;
}

/* The time in seconds since 1970, from the global information segment. */
USHORT TavGetSeconds(PULONG seconds) {
    *seconds = TavGlobalInfo->time;
    return 0;
}
