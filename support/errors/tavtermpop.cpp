/*
 * tavtermpop.cpp - the termination notice (TavTermPopup): why the process is
 * ending, in the normal colours, until ESC or for a number of seconds.
 *
 * Rows and columns count from 1, as in the Tav screen routines it calls; it
 * makes no video call of its own that counts from 0.  It never touches the
 * error pop-up's guard and never ends the process itself.
 */
#include "taverr.h"
#include "taverrcls.h"
#include "tavframe.h"
#include "tavvio.h"

#include <string.h>

#define NOTICE_LEFT 1
#define NOTICE_RIGHT 80
#define STAMP_COLUMN 59
#define MESSAGE_WIDTH 76 /* columns 3 to 78 */
#define STAMP_LENGTH 20
#define STAMP_SIZE (STAMP_LENGTH + 1)
#define NAME_WIDTH 54

#define KEY_ESC 27
#define TERM_KEY_MASK 0xFF0F /* Shift, Ctrl, Alt and the keys held down */

#define PRTY_POPUP 0x0300 /* time-critical, level 0 */

/* The tee pieces that join a horizontal rule on row to the frame. */
static void WriteTees(USHORT row)
{
    TavWriteCut(row, NOTICE_LEFT, 'n', "\xC3", 1);
    TavWriteCut(row, NOTICE_RIGHT, 'n', "\xB4", 1);
}

/* Frame, header, message and, for the key wait, the prompt. */
static void DrawNotice(USHORT seconds, PSZ message, const CHAR *stamp)
{
    if (seconds == 0) {
        TavVioErase(1, NOTICE_LEFT, 7, NOTICE_RIGHT, 'n');
        TavVioDrawBox(1, NOTICE_LEFT, 7, NOTICE_RIGHT, 'n');
        TavVioDrawBox(3, NOTICE_LEFT, 5, NOTICE_RIGHT, 'n');
        WriteTees(3);
        WriteTees(5);
    } else {
        /* The inner box shares the outer one's bottom edge: one rule. */
        TavVioErase(1, NOTICE_LEFT, 5, NOTICE_RIGHT, 'n');
        TavVioDrawBox(1, NOTICE_LEFT, 5, NOTICE_RIGHT, 'n');
        TavVioDrawBox(3, NOTICE_LEFT, 5, NOTICE_RIGHT, 'n');
        WriteTees(3);
    }

    TavWriteCut(2, 3, 'n', TavProgramName, NAME_WIDTH);
    TavWriteCut(2, STAMP_COLUMN, 'n', stamp, STAMP_LENGTH);
    TavWriteCut(4, 3, 'N', message, MESSAGE_WIDTH);

    if (seconds == 0) {
        TavWriteCut(6, 3, 'n', "Press ??? key to continue.", MESSAGE_WIDTH);
        TavWriteCut(6, 9, 'N', "ESC", MESSAGE_WIDTH);
    }
}

/* Takes the time stamp again and writes it into the header. */
static void RedrawClock(void)
{
    CHAR stamp[STAMP_SIZE];

    TavGetTimeStamp(stamp);
    TavWriteCut(2, STAMP_COLUMN, 'n', stamp, STAMP_LENGTH);
}

/* Polls the keyboard, keeping the clock running, until a plain ESC. */
static void TermKeyLoop(void)
{
    KBDKEYINFO key;

    for (;;) {
        /* A read that fails leaves the record as it was: start it empty so
         * that such a read counts as no key. */
        memset(&key, 0, sizeof key);
        KbdCharIn(&key, IO_NOWAIT, 0);
        if ((key.fbStatus & KBDTRF_FINAL_CHAR_IN) == 0) {
            RedrawClock();
            DosSleep(32);
            continue;
        }
        if (key.chChar == KEY_ESC && (key.fsState & TERM_KEY_MASK) == 0)
            return;
        DosBeep(500, 125);
    }
}

/* Shows why the process ends, until ESC or for a number of seconds. */
USHORT TavTermPopup(USHORT seconds, PSZ message)
{
    CHAR stamp[STAMP_SIZE];
    USHORT savedPrty = 0; /* class 0: no change, should TavGetPrty fail */

    TavGetTimeStamp(stamp);
    TavAcquirePopup();
    DosEnterCritSec();
    TavGetPrty(0, &savedPrty);
    TavSetPrty(0, PRTY_POPUP);

    DrawNotice(seconds, message, stamp);

    if (seconds == 0) {
        KbdFlushBuffer(0);
        TermKeyLoop();
    } else {
        /* The keyboard is left alone: keys typed meanwhile stay queued. */
        for (USHORT step = 0; step < seconds; step++) {
            RedrawClock();
            DosSleep(1000);
        }
    }

    VioEndPopUp(0);
    TavSetPrty(0, savedPrty);
    DosExitCritSec();
    return 0;
}
