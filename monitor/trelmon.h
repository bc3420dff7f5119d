// SPDX-License-Identifier: MIT
/*
 * trelmon.h - the monitor: its main routine and the five gauge threads.
 *
 * Screen rows and columns count from 1, as in the screen primitives.
 */
#ifndef TRELVO_MONITOR_TRELMON_H
#define TRELVO_MONITOR_TRELMON_H

#include "os2.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The main routine; it does not return while the process runs. */
int TrelmonMain(int argc, char **argv);

void CpuHighThread(void);
void CpuLowThread(void);
USHORT ShowCpuUsage(SHORT percent);
void MemoryThread(void);
void SwapThread(void);
void SpoolThread(void);

/* Set by the main routine before the first thread starts. */
extern CHAR SwapPath[128];
extern CHAR SpoolPath[128];

/* "n" and 53 full blocks (code page 437 0xDB). */
extern const CHAR GaugeBar[55];

/* ---- the screen layout ---------------------------------------------------
 * The title box on rows 1 to 4, columns 25 to 51; below it five gauges of
 * four rows each, boxed from column 3 to 77: captions from column 5, the
 * scale on the gauge's second row and the bar on its third, both from
 * column 25; a bar has 1 to 51 cells, columns 25 to 75. */
#define TITLE_TOP 1
#define TITLE_LEFT 25
#define TITLE_BOTTOM 4
#define TITLE_RIGHT 51
#define TITLE_TEXT_LEFT 27

#define GAUGE_ROWS 4
#define GAUGE_LEFT 3
#define GAUGE_RIGHT 77
#define CAPTION_LEFT 5
#define BAR_LEFT 25
#define BAR_RIGHT 75
#define BAR_CELLS 51

#define CPU_TOP 5
#define MEMORY_TOP 9
#define SWAP_TOP 13
#define SPOOL_COUNT_TOP 17
#define SPOOL_SIZE_TOP 21

/* Priority words of the gauge threads: class in the high byte, level in the
 * low byte. */
#define PRTY_CPU_HIGH 0x031F /* time-critical, level 31 */
#define PRTY_CPU_LOW 0x0100  /* idle time, level 0 */
#define PRTY_GAUGE 0x0300    /* time-critical, level 0 */

/* Draws the box, scale and captions of the gauge whose box starts on row
 * top; the texts start with their attribute letter, as for TavVioWrite. */
USHORT DrawGauge(USHORT top, PSZ scale, PSZ caption1, PSZ caption2);

/* Blanks the bar row of the gauge at top (its third row, columns 25 to 75)
 * and writes a bar of cells full blocks, 1 to 51.
 * Example: ShowGaugeBar(SWAP_TOP, 1) shows one cell on row 15. */
USHORT ShowGaugeBar(USHORT top, USHORT cells);

#ifdef __cplusplus
}
#endif

#endif
