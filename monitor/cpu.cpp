// SPDX-License-Identifier: MIT
/*
 * cpu.cpp - the CPU usage gauge: the idle semaphore, the idle-time thread
 * that clears it, the time-critical thread that counts the clears once a
 * second, and the bar on row 7.
 *
 * Screen rows and columns count from 1 at the top left, as in the Tav screen
 * primitives; this file makes no video call of its own.
 */
#include "trelmon.h"

#include "taverr.h"
#include "tavframe.h"
#include "tavvio.h"

/* Cleared by CpuLowThread whenever it gets the processor, obtained again by
 * CpuHighThread: each clear is one idle cycle.  Clear at load, so the first
 * request succeeds at once. */
static ULONG IdleSem = 0;

static CHAR CpuScale[] = "n0...10...20...30...40...50...60...70...80...90..100";
static CHAR CpuCaption1[] = "nTotal CPU usage";
static CHAR CpuCaption2[] = "nin percent";
static CHAR MsgSemRequest[] = "High priority CPU thread could not obtain semaphore.";
static CHAR MsgRunAway[] = "High priority CPU thread run-away detected.";
static CHAR MsgSemClear[] = "Low priority CPU thread could not clear semaphore.";
static CHAR MsgLowSleep[] = "Low priority CPU thread could not be suspended.";

/* Draws the CPU usage bar for a percentage: two percent a cell, 1 to 51 cells. */
USHORT ShowCpuUsage(SHORT percent) {
    USHORT cells;

    if (percent >= 100)
        cells = BAR_CELLS;
    else if (percent < 0)
        /* 17 to 31 idle cycles give -6 down to -96: one cell, as for 0 %. */
        cells = 1;
    else
        cells = (USHORT)(percent / 2 + 1);
    ShowGaugeBar(CPU_TOP, cells);
    return 0;
}

/* Counts the idle cycles and shows a reading whenever the seconds change;
 * a second without any idle cycle reads 100 %. */
void CpuHighThread(void) {
    SHORT cycles;
    ULONG lastTime = 0;
    ULONG now;
    SHORT percent;
    USHORT rc;

    DrawGauge(CPU_TOP, CpuScale, CpuCaption1, CpuCaption2);

    cycles = 10;
    for (;;) {
        rc = DosSemRequest(&IdleSem, 1000);
        if (rc == ERROR_SEM_TIMEOUT) {
            ShowCpuUsage(100);
            continue;
        }
        if (rc != 0) {
            TavErrPopup(255, rc, MsgSemRequest);
            continue;
        }
        cycles++;
        if (cycles > 31) {
            TavErrPopup(255, rc, MsgRunAway);
            /* Only another pop-up in progress returns here; counting on past
             * 1600 cycles would divide by zero below. */
            cycles = 0;
            continue;
        }
        TavGetSeconds(&now);
        if (now == lastTime) continue;
        lastTime = now;
        percent = (SHORT)(100 - 10000 / (SHORT)(1600 / cycles));
        ShowCpuUsage(percent);
        cycles = 0;
    }
}

/* Runs only when the processor would be idle: clears the idle semaphore and
 * sleeps 32 ms, for ever. */
void CpuLowThread(void) {
    USHORT rc;

    for (;;) {
        rc = DosSemClear(&IdleSem);
        if (rc != 0) TavErrPopup(255, rc, MsgSemClear);
        rc = DosSleep(32);
        if (rc != 0) TavErrPopup(255, rc, MsgLowSleep);
    }
}
