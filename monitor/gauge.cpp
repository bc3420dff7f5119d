// SPDX-License-Identifier: MIT
/*
 * gauge.cpp - what the five gauges have in common: the box with its scale
 * and captions, and the bar cut from the gauge bar string.
 *
 * Screen rows and columns count from 1 at the top left, as in the Tav screen
 * primitives; this file makes no video call of its own.
 */
#include "trelmon.h"

#include <string.h>

#include "tavvio.h"

/* The letter n and 53 full blocks; every gauge cuts its bar from a copy. */
const CHAR GaugeBar[55] =
    "n"
    "\xDB\xDB\xDB\xDB\xDB\xDB\xDB\xDB\xDB\xDB"
    "\xDB\xDB\xDB\xDB\xDB\xDB\xDB\xDB\xDB\xDB"
    "\xDB\xDB\xDB\xDB\xDB\xDB\xDB\xDB\xDB\xDB"
    "\xDB\xDB\xDB\xDB\xDB\xDB\xDB\xDB\xDB\xDB"
    "\xDB\xDB\xDB\xDB\xDB\xDB\xDB\xDB\xDB\xDB"
    "\xDB\xDB\xDB";

/* Draws a gauge's box from row top, its scale and its two caption lines. */
USHORT DrawGauge(USHORT top, PSZ scale, PSZ caption1, PSZ caption2) {
    TavVioDrawBox(top, GAUGE_LEFT, top + GAUGE_ROWS - 1, GAUGE_RIGHT, 'n');
    TavVioWrite(top + 1, BAR_LEFT, scale);
    TavVioWrite(top + 1, CAPTION_LEFT, caption1);
    TavVioWrite(top + 2, CAPTION_LEFT, caption2);
    return 0;
}

/* Blanks the bar row of the gauge at top and writes a bar of cells cells. */
USHORT ShowGaugeBar(USHORT top, USHORT cells) {
    CHAR bar[56];
    USHORT row = (USHORT)(top + 2);

    /* Every gauge works out 1 to 51 cells; the cut must stay in the string. */
    if (cells < 1) cells = 1;
    if (cells > BAR_CELLS) cells = BAR_CELLS;
    TavVioErase(row, BAR_LEFT, row, BAR_RIGHT, 'n');
    strcpy(bar, GaugeBar);
    bar[cells + 1] = '\0';
    TavVioWrite(row, BAR_LEFT, bar);
    return 0;
}
