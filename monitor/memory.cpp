// SPDX-License-Identifier: MIT
/*
 * memory.cpp - the free-memory gauge (rows 9 to 12, bar on row 11) and the
 * swap-file gauge (rows 13 to 16, bar on row 15), one thread each.
 *
 * Screen rows and columns count from 1 at the top left, as in the Tav screen
 * primitives; this file makes no video call of its own.
 */
#include "trelmon.h"

#include <string.h>

#include "taverr.h"
#include "tavframe.h"
#include "tavvio.h"

/* 800 KB free or more shows one cell; each 16 KB less adds one. */
#define MEM_ONE_CELL 819200UL
#define MEM_CELL_BYTES 16384UL

/* The swap file's growth beyond 640 KB, one cell per 128 KB; from 7,040 KB
 * of file size on the bar is full. */
#define SWAP_BASE 655360UL
#define SWAP_CELL_BYTES 131072UL
#define SWAP_FULL 7208960UL

static CHAR MemScale[] = "n>......640.....512.....384.....256.....128........0";
static CHAR MemCaption1[] = "nLargest contiguous";
static CHAR MemCaption2[] = "nfree RAM in KB";
static CHAR SwapScale[] = "n0....1024....2048....3072....4096....5120....6144.>";
static CHAR SwapCaption1[] = "nSwap file size";
static CHAR SwapCaption2[] = "nincrease in KB";
static CHAR MsgMemAvail[] = "Memory thread could not obtain free memory.";
static CHAR MsgMemSleep[] = "Memory thread could not be suspended.";
static CHAR MsgSwapEnter[] = "Swap thread could not enter critical section.";
static CHAR MsgSwapFind[] = "Swap thread unable to find swap file.";
static CHAR MsgSwapExit[] = "Swap thread could not exit critical section.";
static CHAR MsgSwapSleep[] = "Swap thread could not be suspended.";

/* Shows the largest free memory block four times a second; the bar grows as
 * free memory shrinks. */
void MemoryThread(void) {
    ULONG freeBytes;
    USHORT rc;

    DrawGauge(MEMORY_TOP, MemScale, MemCaption1, MemCaption2);

    for (;;) {
        rc = DosMemAvail(&freeBytes);
        if (rc != 0) {
            TavErrPopup(255, rc, MsgMemAvail);
        } else if (freeBytes >= MEM_ONE_CELL) {
            ShowGaugeBar(MEMORY_TOP, 1);
        } else {
            ShowGaugeBar(MEMORY_TOP, (USHORT)((MEM_ONE_CELL - freeBytes) / MEM_CELL_BYTES + 1));
        }
        rc = DosSleep(250);
        if (rc != 0) TavErrPopup(255, rc, MsgMemSleep);
    }
}

/* Shows how far SWAPPER.DAT in the swap path has grown beyond 640 KB, four
 * times a second. */
void SwapThread(void) {
    CHAR searchPattern[130];
    FILEFINDBUF entry;
    HDIR hdir;
    USHORT count;
    USHORT rc;
    ULONG size;

    /* The main routine keeps the swap path at 117 characters or fewer. */
    strcpy(searchPattern, SwapPath);
    strcat(searchPattern, "\\SWAPPER.DAT");

    DrawGauge(SWAP_TOP, SwapScale, SwapCaption1, SwapCaption2);

    for (;;) {
        hdir = HDIR_SYSTEM;
        count = 1;
        rc = DosEnterCritSec();
        if (rc != 0) {
            /* Only another pop-up in progress returns here: search nothing
             * outside the section, and leave no section not entered. */
            TavErrPopup(255, rc, MsgSwapEnter);
        } else {
            USHORT found = DosFindFirst(searchPattern, &hdir, FILE_NORMAL, &entry, sizeof(entry), &count, 0);
            if (found != 0) TavErrPopup(255, found, MsgSwapFind);
            rc = DosExitCritSec();
            if (rc != 0) TavErrPopup(255, rc, MsgSwapExit);
            if (found == 0) {
                size = entry.cbFile;
                if (size >= SWAP_FULL)
                    ShowGaugeBar(SWAP_TOP, BAR_CELLS);
                else if (size < SWAP_BASE)
                    /* A file below 640 KB has not grown: one cell. */
                    ShowGaugeBar(SWAP_TOP, 1);
                else
                    ShowGaugeBar(SWAP_TOP, (USHORT)((size - SWAP_BASE) / SWAP_CELL_BYTES + 1));
            }
        }
        rc = DosSleep(250);
        if (rc != 0) TavErrPopup(255, rc, MsgSwapSleep);
    }
}
