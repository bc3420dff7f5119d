// SPDX-License-Identifier: MIT
/*
 * tavthread.cpp - threads on stacks of their own, thread priorities, waiting
 * for good, and the bracket around the run-time library's formatted output.
 *
 * A priority word holds the class in its high byte and the level in its low
 * byte; thread identifier 0 is the calling thread.  Stack sizes count bytes.
 */
#include "tavframe.h"

#include "taverr.h"

/* The priority that the run-time-library semaphore's current owner had before
 * its bracket; meaningful only while the semaphore is set. */
static USHORT TavCLibSavedPrty = 0;

/* Starts routine on a new stack segment of stackSize bytes, stores its
 * identifier at *ptid and, for a non-zero word, gives it that priority. */
USHORT TavStartThread(PFNTHREAD routine, PTID ptid, USHORT stackSize, USHORT priority) {
    USHORT rc;
    SEL sel = 0;

    if (stackSize < 2048) {
        TavErrReport(0, "Invalid stack-size passed to function TavStartThread.");
        return 0;
    }
    rc = DosAllocSeg(stackSize, &sel, 0);
    if (rc != 0) {
        TavErrReport(rc, "Unable to allocate memory for stack in function TavStartThread.");
        return 0;
    }
    /* The stack grows down from the segment's last word. */
    PBYTE stackTop = (PBYTE)MAKEP(sel, stackSize - 2);
    rc = DosCreateThread(routine, ptid, stackTop);
    if (rc != 0) {
        TavErrReport(rc, "Unable to start thread in function TavStartThread.");
        return 0;
    }
    if (priority != 0) {
        rc = DosSetPrty(PRTYS_THREAD, (USHORT)(priority >> 8), (SHORT)(priority & 0xFF), *ptid);
        if (rc != 0) TavErrReport(rc, "Unable to set thread priority in function TavStartThread.");
    }
    return 0;
}

/* Reads the priority word of thread tid into *priority. */
USHORT TavGetPrty(USHORT tid, PUSHORT priority) {
    USHORT rc = DosGetPrty(PRTYS_THREAD, priority, tid);
    if (rc != 0) TavErrReport(rc, "Unable to get thread priority in function TavGetPrty.");
    return 0;
}

/* Gives thread tid the priority word; class 0 leaves the class as it is. */
USHORT TavSetPrty(USHORT tid, USHORT priority) {
    USHORT rc = DosSetPrty(PRTYS_THREAD, (USHORT)(priority >> 8), (SHORT)(priority & 0xFF), tid);
    if (rc != 0) TavErrReport(rc, "Unable to set thread priority in function TavSetPrty.");
    return 0;
}

/* Blocks the calling thread for the rest of the process's life. */
void TavWaitForever(void) {
    /* Nobody else knows this semaphore, so nothing ever clears it.  Should a
     * report come back (another pop-up is ending the process), wait again
     * rather than return into a caller that has nothing left to do. */
    for (;;) {
        ULONG sem = 0;
        USHORT rc = DosSemSetWait(&sem, SEM_INDEFINITE_WAIT);
        if (rc != 0)
            TavErrReport(rc, "Unable to set unconditional wait condition in function TavWaitForever.");
        else
            TavErrReport(0, "Unexpected clear of semaphore in function TavWaitForever.");
    }
}

/* Lets one thread at a time into a stretch of formatted output, at
 * time-critical priority; the thread's own priority is kept for the end. */
USHORT TavStartCLibProtect(void) {
    USHORT rc = DosSemRequest(&TavCLibSem, SEM_INDEFINITE_WAIT);
    if (rc != 0) {
        TavErrReport(rc, "Unable to protect C runtime code in function TavStartCLibProtect.");
        /* Not the owner: the saved word belongs to someone else. */
        return 0;
    }
    TavGetPrty(0, &TavCLibSavedPrty);
    TavSetPrty(0, 0x0300);
    return 0;
}

/* Ends the bracket: releases the semaphore, then restores the priority. */
USHORT TavEndCLibProtect(void) {
    /* Once the semaphore is clear the next owner may overwrite the word. */
    USHORT saved = TavCLibSavedPrty;
    USHORT rc = DosSemClear(&TavCLibSem);
    if (rc != 0) TavErrReport(rc, "Unable to unprotect C runtime code in function TavEndCLibProtect.");
    TavSetPrty(0, saved);
    return 0;
}
