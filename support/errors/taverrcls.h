// SPDX-License-Identifier: MIT
/*
 * taverrcls.h - the texts of DosErrClass's class, locus and action values,
 * shared by the error pop-up and its tests.
 *
 * Each routine copies the text of its value, or its table's last line for a
 * value outside the table, into buffer (at least 50 bytes) and returns 0.
 * Example: TavGetClassText(8, buf) gives "Not found.", TavGetClassText(16,
 * buf) "*** Undefined error class ***".
 */
#ifndef TRELVO_SUPPORT_TAVERRCLS_H
#define TRELVO_SUPPORT_TAVERRCLS_H

#include "os2.h"

#ifdef __cplusplus
extern "C" {
#endif

USHORT TavGetClassText(USHORT errClass, PSZ buffer);
USHORT TavGetLocusText(USHORT locus, PSZ buffer);
USHORT TavGetActionText(USHORT action, PSZ buffer);

#ifdef __cplusplus
}
#endif

#endif
