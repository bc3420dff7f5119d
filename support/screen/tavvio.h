// SPDX-License-Identifier: MIT
/*
 * tavvio.h - screen primitives, attribute letters and the colour table.
 *
 * Rows and columns count from 1 at the top left; the routines subtract 1
 * before they call the video services, which count from 0.  Every string
 * handed to TavVioWrite starts with its attribute letter: one of n N e E i I
 * h H, case-sensitive.  Every routine returns 0; a failure goes to
 * TavErrPopup.
 *
 * Example: TavVioWrite(2, 27, "n Trelvo V1.10") writes " Trelvo V1.10" in
 * the colour of letter n from row 2, column 27 on.
 */
#ifndef TRELVO_SUPPORT_TAVVIO_H
#define TRELVO_SUPPORT_TAVVIO_H

#include "os2.h"

#ifdef __cplusplus
extern "C" {
#endif

USHORT TavVioWrite(USHORT row, USHORT col, PSZ text);
USHORT TavVioErase(USHORT top, USHORT left, USHORT bottom, USHORT right, USHORT letter);
USHORT TavVioClear(USHORT letter);
USHORT TavVioDrawBox(USHORT top, USHORT left, USHORT bottom, USHORT right, USHORT letter);
USHORT TavVioShowCursor(USHORT letter);
USHORT TavVioSetCursor(USHORT row, USHORT col);
USHORT TavCnvVioAttr(USHORT letter, PBYTE attr);

/* Colour configuration: the scan of a whole TAVCOLOR value, and one
 * foreground/background pair ("RED/BLUE") parsed into one colour table entry.
 * TavParseColor returns the number of characters it consumed. */
USHORT TavVioSetColors(PSZ value);
USHORT TavParseColor(PSZ text, PBYTE entry);

/* The colour table, in the order n N e E i I h H.  Written only while the
 * program initialises, before any other thread exists. */
extern BYTE TavColorTable[8];

/* The attribute letters, in the table's order; the colour switches of
 * TAVCOLOR name their entry with the same letter ("-nWHITE/BLUE"). */
extern const UCHAR TavColorLetters[8];

#ifdef __cplusplus
}
#endif

#endif
