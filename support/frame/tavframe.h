// SPDX-License-Identifier: MIT
/*
 * tavframe.h - program frame: initialisation and library state, signals and
 * the exit list, threads, priorities and waiting.
 *
 * A priority word holds the OS/2 class in its high byte and the level in its
 * low byte: 0x031F is time-critical level 31, 0x0100 idle time level 0.
 */
#ifndef TRELVO_SUPPORT_TAVFRAME_H
#define TRELVO_SUPPORT_TAVFRAME_H

#include "os2.h"

#ifdef __cplusplus
extern "C" {
#endif

USHORT TavPgmInit(PSZ msgPrefix, PSZ programName);
void TavPgmTerm(USHORT exitType);
void TavSigHandler(USHORT sigArg, USHORT sigNum);

USHORT TavStartThread(PFNTHREAD routine, PTID ptid, USHORT stackSize, USHORT priority);
USHORT TavGetPrty(USHORT tid, PUSHORT priority);
USHORT TavSetPrty(USHORT tid, USHORT priority);
void TavWaitForever(void);
USHORT TavStartCLibProtect(void);
USHORT TavEndCLibProtect(void);

/* The time in seconds since 1970 from the global information segment. */
USHORT TavGetSeconds(PULONG seconds);

/* ---- library state: process-wide, with its values at load ---------------- */

extern CHAR TavMsgPrefix[4];    /* "" at load; upper-cased prefix */
extern CHAR TavProgramName[55]; /* "" at load; shown in the pop-ups */
extern PGINFOSEG TavGlobalInfo; /* null at load */
extern PLINFOSEG TavLocalInfo;  /* null at load */
extern USHORT TavPopupActive;   /* 1 at load: no pop-up before TavPgmInit */
extern ULONG TavCLibSem;        /* run-time-library semaphore, clear at load */
extern USHORT TavCtrlCFlag;     /* termination flags, 0 at load */
extern USHORT TavCtrlBreakFlag;
extern USHORT TavKillFlag;

#ifdef __cplusplus
}
#endif

#endif
