// SPDX-License-Identifier: MIT
/*
 * spool.cpp - the spool gauges: the number of SPL*.SL1 files in the spool
 * path (rows 17 to 20, bar on row 19) and their total size (rows 21 to 24,
 * bar on row 23), both from one pass over the directory.
 *
 * Screen rows and columns count from 1 at the top left, as in the Tav screen
 * primitives; this file makes no video call of its own.
 */
#include "trelmon.h"

#include <string.h>

#include "taverr.h"
#include "tavframe.h"
#include "tavvio.h"

/* 47 files or more, or 200 KB or more in all, fill the bars; one cell per
 * file and one per 4 KB below that. */
#define SPOOL_FULL_COUNT 47UL
#define SPOOL_FULL_SIZE 204800UL
#define SPOOL_CELL_BYTES 4096UL

static CHAR CountScale[] = "n0....:...10....:....20....:....30....:....40....:.>";
static CHAR CountCaption1[] = "nTotal number of";
static CHAR CountCaption2[] = "nall spool files";
static CHAR SizeScale[] = "n0..16..32......64......96.....128.....160.....192.>";
static CHAR SizeCaption1[] = "nTotal size of all";
static CHAR SizeCaption2[] = "nspool files in KB";
static CHAR MsgSpoolEnter[] = "Spool thread could not enter critical section.";
static CHAR MsgSpoolFind[] = "Spool thread unable to obtain spool file information.";
static CHAR MsgSpoolExit[] = "Spool thread could not exit critical section.";
static CHAR MsgSpoolSleep[] = "Spool thread could not be suspended.";

/* Counts the spool files and adds up their sizes four times a second. */
void SpoolThread(void) {
    CHAR searchPattern[130];
    FILEFINDBUF entry;
    HDIR hdir;
    USHORT count;
    USHORT rc;
    USHORT found;
    ULONG files;
    ULONG total;

    /* The main routine keeps the spool path at 120 characters or fewer. */
    strcpy(searchPattern, SpoolPath);
    strcat(searchPattern, "\\SPL*.SL1");

    DrawGauge(SPOOL_COUNT_TOP, CountScale, CountCaption1, CountCaption2);
    DrawGauge(SPOOL_SIZE_TOP, SizeScale, SizeCaption1, SizeCaption2);

    for (;;) {
        files = 0;
        total = 0;
        count = 1;
        hdir = HDIR_SYSTEM;
        rc = DosEnterCritSec();
        if (rc != 0) {
            /* Only another pop-up in progress returns here: search nothing
             * outside the section, and leave no section not entered. */
            TavErrPopup(255, rc, MsgSpoolEnter);
        } else {
            found = DosFindFirst(searchPattern, &hdir, FILE_NORMAL, &entry, sizeof(entry), &count, 0);
            while (found == 0) {
                /* Saturate instead of wrapping round to a small number: a
                 * total above 4 GiB must still fill the bar. */
                if (files != 0xFFFFFFFFUL) files++;
                if (entry.cbFile > 0xFFFFFFFFUL - total)
                    total = 0xFFFFFFFFUL;
                else
                    total += entry.cbFile;
                found = DosFindNext(hdir, &entry, sizeof(entry), &count);
            }
            if (found != ERROR_NO_MORE_FILES) TavErrPopup(255, found, MsgSpoolFind);
            rc = DosExitCritSec();
            if (rc != 0) TavErrPopup(255, rc, MsgSpoolExit);

            if (found == ERROR_NO_MORE_FILES) {
                ShowGaugeBar(SPOOL_COUNT_TOP, (USHORT)(files >= SPOOL_FULL_COUNT ? BAR_CELLS : files + 1));
                ShowGaugeBar(SPOOL_SIZE_TOP,
                             (USHORT)(total >= SPOOL_FULL_SIZE ? BAR_CELLS : total / SPOOL_CELL_BYTES + 1));
            }
        }
        rc = DosSleep(250);
        if (rc != 0) TavErrPopup(255, rc, MsgSpoolSleep);
    }
}
