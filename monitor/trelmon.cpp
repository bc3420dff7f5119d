// SPDX-License-Identifier: MIT
/*
 * trelmon.cpp - the monitor's main routine: the command line, the swap and
 * spool paths, the title and the start of the gauge threads.
 *
 * Screen rows and columns count from 1 at the top left, as in the Tav screen
 * primitives; this file makes no video call of its own.
 */
#include "trelmon.h"

#include <string.h>

#include "taverr.h"
#include "tavframe.h"
#include "tavvio.h"

/* Stack of every gauge thread, in bytes. */
#define GAUGE_STACK 22000

/* Longest argument that fits a path buffer, and the longest paths that leave
 * room for "\SWAPPER.DAT" and "\SPL*.SL1" in the 130-byte search
 * patterns of the swap and spool threads. */
#define ARG_MAX_CHARS 127
#define SWAP_MAX_CHARS 117
#define SPOOL_MAX_CHARS 120

CHAR SwapPath[128];
CHAR SpoolPath[128];

static CHAR MsgPrefix[] = "TRM";
static CHAR ProgramName[] = "Trelvo V1.10 - Written by Quenmoss";
static CHAR UsageMsg[] = "Command syntax error - Usage: TRELMON [swappath|NULL] [spoolpath|NULL]";
static CHAR SwapTooLongMsg[] = "Swap path passed to TRELMON exceeds 117 characters.";
static CHAR SpoolTooLongMsg[] = "Spool path passed to TRELMON exceeds 120 characters.";
static CHAR TitleLine1[] = "n Trelvo V1.10";
static CHAR TitleLine2[] = "nWritten by Quenmoss";

/* Identifier words of the five gauge threads; only TavStartThread writes them. */
static TID CpuHighTid;
static TID CpuLowTid;
static TID MemoryTid;
static TID SwapTid;
static TID SpoolTid;

/* Copies an argument into a path buffer and upper-cases a to z; 1 if it fits. */
static int KeepPath(CHAR *path, const char *arg) {
    USHORT i;

    if (strlen(arg) > ARG_MAX_CHARS) return 0;
    strcpy(path, arg);
    /* Only a to z change: bytes above 127 are code page characters. */
    for (i = 0; path[i] != '\0'; i++) {
        if (path[i] >= 'a' && path[i] <= 'z') path[i] = (CHAR)(path[i] - 'a' + 'A');
    }
    return 1;
}

/* Cuts one trailing backslash off a path; an empty path stays empty. */
static void CutBackslash(CHAR *path) {
    size_t len = strlen(path);

    if (len > 0 && path[len - 1] == '\\') path[len - 1] = '\0';
}

/* Says whether a path is the word that leaves its gauges out. */
static int IsNull(const CHAR *path) { return strcmp(path, "NULL") == 0; }

/* The monitor's entry: checks the arguments, draws the title, starts the
 * gauge threads and blocks for good.  Returns only if a report came back. */
int TrelmonMain(int argc, char **argv) {
    TavPgmInit(MsgPrefix, ProgramName);

    if (argc != 3) {
        TavErrPopup(255, 0, UsageMsg);
        return 255;
    }

    if (!KeepPath(SwapPath, argv[1])) {
        TavErrPopup(255, 0, SwapTooLongMsg);
        return 255;
    }
    if (!KeepPath(SpoolPath, argv[2])) {
        TavErrPopup(255, 0, SpoolTooLongMsg);
        return 255;
    }

    CutBackslash(SwapPath);
    CutBackslash(SpoolPath);
    /* The threads append their file names to the paths in 130-byte buffers. */
    if (!IsNull(SwapPath) && strlen(SwapPath) > SWAP_MAX_CHARS) {
        TavErrPopup(255, 0, SwapTooLongMsg);
        return 255;
    }
    if (!IsNull(SpoolPath) && strlen(SpoolPath) > SPOOL_MAX_CHARS) {
        TavErrPopup(255, 0, SpoolTooLongMsg);
        return 255;
    }

    TavVioShowCursor('D');
    TavVioClear('N');
    TavVioDrawBox(TITLE_TOP, TITLE_LEFT, TITLE_BOTTOM, TITLE_RIGHT, 'n');
    TavVioWrite(TITLE_TOP + 1, TITLE_TEXT_LEFT, TitleLine1);
    TavVioWrite(TITLE_TOP + 2, TITLE_TEXT_LEFT, TitleLine2);

    TavStartThread(CpuHighThread, &CpuHighTid, GAUGE_STACK, PRTY_CPU_HIGH);
    TavStartThread(CpuLowThread, &CpuLowTid, GAUGE_STACK, PRTY_CPU_LOW);
    TavStartThread(MemoryThread, &MemoryTid, GAUGE_STACK, PRTY_GAUGE);
    if (!IsNull(SwapPath)) TavStartThread(SwapThread, &SwapTid, GAUGE_STACK, PRTY_GAUGE);
    if (!IsNull(SpoolPath)) TavStartThread(SpoolThread, &SpoolTid, GAUGE_STACK, PRTY_GAUGE);

    TavWaitForever();
    return 255;
}
