// SPDX-License-Identifier: MIT
/*
 * taverr.h - error reporting: the error pop-up, the termination notice and
 * the texts of OS/2 return codes.
 *
 * Rows and columns count from 1, as in the screen primitives.
 */
#ifndef TRELVO_SUPPORT_TAVERR_H
#define TRELVO_SUPPORT_TAVERR_H

#include "os2.h"

#ifdef __cplusplus
extern "C" {
#endif

/* exitCode 0: the user may continue (ESC) or end (SHIFT-ESC, exit 255);
 * any other value: ESC ends the process with that exit code.
 * returnCode 0 gives the short layout, any other the long one with the
 * code's text and classification. */
USHORT TavErrPopup(USHORT exitCode, USHORT returnCode, PSZ message);

/* The report every library routine makes of a failure: the error pop-up in
 * its fatal form, exit code 255, with returnCode (0 for a bad argument) and
 * a constant message that names the action and the routine.
 * Example: TavErrReport(rc, "Unable to clear screen in function TavVioErase.") */
USHORT TavErrReport(USHORT returnCode, const CHAR *message);

/* seconds 0: shown until ESC; otherwise for that many one-second steps. */
USHORT TavTermPopup(USHORT seconds, PSZ message);

/* Copies the text of an OS/2 return code, or "*** Undefined error code
 * passed ***", into buffer (at least 73 bytes). */
USHORT TavGetErrText(USHORT code, PSZ buffer);

/* "22-Dec-2026 10:00:00": 20 characters and a NUL into buffer (21 bytes). */
USHORT TavGetTimeStamp(PSZ buffer);

/* Returns only with a usable pop-up screen; otherwise ends the process. */
USHORT TavAcquirePopup(void);

#ifdef __cplusplus
}
#endif

#endif
