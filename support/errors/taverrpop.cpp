/*
 * taverrpop.cpp - the error pop-up: TavErrPopup with its layout and key loop,
 * the time stamp of both pop-ups (TavGetTimeStamp), obtaining a pop-up screen
 * (TavAcquirePopup) and the texts of DosErrClass's values.
 *
 * Rows and columns count from 1 here, as in the Tav screen routines; only the
 * clearing at the end of the process calls the video services directly, and
 * those count from 0 (row 0, column 0 is the top left corner).
 */
#include "taverr.h"
#include "taverrcls.h"
#include "tavframe.h"
#include "tavvio.h"

#include <stdio.h>
#include <string.h>

#define POPUP_LEFT 1
#define POPUP_RIGHT 80
#define STAMP_COLUMN 59
#define TEXT_COLUMN 10
#define MESSAGE_WIDTH 76   /* columns 3 to 78 */
#define ERRTEXT_WIDTH 69   /* columns 10 to 78: column 79 stays blank */
#define STAMP_LENGTH 20
#define STAMP_SIZE (STAMP_LENGTH + 1)
#define NAME_WIDTH 54
#define ERRTEXT_SIZE 73    /* longest return-code text and its NUL */
#define CLASS_TEXT_SIZE 50 /* longest class text and its NUL */

#define KEY_ESC 27
#define ERR_KEY_MASK 0xFF0C /* Ctrl, Alt and the keys held down; not the toggles */
#define SHIFT_KEYS 0x0003

#define PRTY_POPUP 0x0300 /* time-critical, level 0 */

static const CHAR *const ClassTexts[] = {
    "Out of resource.",
    "Temporary situation.",
    "Not authorized.",
    "Internal error.",
    "Device hardware failure.",
    "System failure.",
    "Probable application failure.",
    "Not found.",
    "Bad parameter format.",
    "Resource or data is locked.",
    "Incorrect media or CRC error.",
    "Resource or action already taken, done or exists.",
    "Unclassified error.",
    "Cannot perform the requested action.",
    "Time-out.",
    "*** Undefined error class ***",
};

static const CHAR *const LocusTexts[] = {
    "Unknown.",
    "Disk error (block device).",
    "Network error.",
    "Serial device error.",
    "Memory error.",
    "*** Undefined error locus ***",
};

static const CHAR *const ActionTexts[] = {
    "Retry the operation.",
    "Wait awhile then retry.",
    "Bad user input - new data.",
    "Terminate in an orderly manner.",
    "Terminate immediately.",
    "Ignore the error.",
    "Retry after user intervention.",
    "*** Undefined error action ***",
};

static const CHAR MonthNames[] = "JanFebMarAprMayJunJulAugSepOctNovDec";

static CHAR ClearFailedMsg[] = "Unable to clear screen in function TavErrPopup.";
static CHAR CursorFailedMsg[] = "Unable to set cursor position in function TavErrPopup.";

/* Copies the text of value (1 to count - 1) or the table's last line. */
static USHORT CopyTableText(const CHAR *const *table, USHORT count, USHORT value,
                            PSZ buffer)
{
    if (value < 1 || value >= count)
        value = count;
    strcpy(buffer, table[value - 1]);
    return 0;
}

/* Text of an error class. */
USHORT TavGetClassText(USHORT errClass, PSZ buffer)
{
    return CopyTableText(ClassTexts, sizeof ClassTexts / sizeof ClassTexts[0],
                         errClass, buffer);
}

/* Text of an error locus. */
USHORT TavGetLocusText(USHORT locus, PSZ buffer)
{
    return CopyTableText(LocusTexts, sizeof LocusTexts / sizeof LocusTexts[0],
                         locus, buffer);
}

/* Text of a recommended action. */
USHORT TavGetActionText(USHORT action, PSZ buffer)
{
    return CopyTableText(ActionTexts, sizeof ActionTexts / sizeof ActionTexts[0],
                         action, buffer);
}

/* Writes letter + at most maxLen characters of text at row, col. */
void TavWriteCut(USHORT row, USHORT col, CHAR letter, const CHAR *text, USHORT maxLen)
{
    CHAR line[1 + MESSAGE_WIDTH + 1];
    USHORT n = 0;

    if (maxLen > MESSAGE_WIDTH)
        maxLen = MESSAGE_WIDTH;
    line[0] = letter;
    while (n < maxLen && text[n] != '\0') {
        line[1 + n] = text[n];
        n++;
    }
    line[1 + n] = '\0';
    /* TavVioWrite takes the letter alone as a failure; an empty name or
     * message simply leaves its place blank. */
    if (n > 0)
        TavVioWrite(row, col, line);
}

/* The tee pieces that join a horizontal rule on row to the frame. */
static void WriteTees(USHORT row)
{
    TavWriteCut(row, POPUP_LEFT, 'e', "\xC3", 1);
    TavWriteCut(row, POPUP_RIGHT, 'e', "\xB4", 1);
}

/* Class, locus and action rows for returnCode; left blank if it has none. */
static void WriteClassification(USHORT returnCode)
{
    USHORT errClass = 0;
    USHORT action = 0;
    USHORT locus = 0;
    CHAR text[CLASS_TEXT_SIZE];

    if (DosErrClass(returnCode, &errClass, &action, &locus) != 0)
        return;
    TavWriteCut(7, 3, 'e', "Class:", MESSAGE_WIDTH);
    TavGetClassText(errClass, text);
    TavWriteCut(7, TEXT_COLUMN, 'e', text, ERRTEXT_WIDTH);
    TavWriteCut(8, 3, 'e', "Locus:", MESSAGE_WIDTH);
    TavGetLocusText(locus, text);
    TavWriteCut(8, TEXT_COLUMN, 'e', text, ERRTEXT_WIDTH);
    TavWriteCut(9, 3, 'e', "Reqst:", MESSAGE_WIDTH);
    TavGetActionText(action, text);
    TavWriteCut(9, TEXT_COLUMN, 'e', text, ERRTEXT_WIDTH);
}

/* Frame, header, message, error details and prompt of one report. */
static void DrawReport(USHORT exitCode, USHORT returnCode, PSZ message,
                       const CHAR *stamp)
{
    USHORT promptRow;
    CHAR text[ERRTEXT_SIZE];

    if (returnCode != 0) {
        TavVioErase(1, POPUP_LEFT, 12, POPUP_RIGHT, 'e');
        TavVioDrawBox(1, POPUP_LEFT, 12, POPUP_RIGHT, 'e');
        TavVioDrawBox(3, POPUP_LEFT, 10, POPUP_RIGHT, 'e');
        TavVioDrawBox(5, POPUP_LEFT, 10, POPUP_RIGHT, 'e');
        WriteTees(3);
        WriteTees(5);
        WriteTees(10);
        promptRow = 11;
    } else {
        TavVioErase(1, POPUP_LEFT, 7, POPUP_RIGHT, 'e');
        TavVioDrawBox(1, POPUP_LEFT, 7, POPUP_RIGHT, 'e');
        TavVioDrawBox(3, POPUP_LEFT, 5, POPUP_RIGHT, 'e');
        WriteTees(3);
        WriteTees(5);
        promptRow = 6;
    }

    TavWriteCut(2, 3, 'e', TavProgramName, NAME_WIDTH);
    TavWriteCut(2, STAMP_COLUMN, 'e', stamp, STAMP_LENGTH);
    TavWriteCut(4, 3, 'E', message, MESSAGE_WIDTH);

    if (returnCode != 0) {
        TavWriteCut(6, 3, 'e', "Error:", MESSAGE_WIDTH);
        TavGetErrText(returnCode, text);
        /* The longest texts would reach the frame in column 80. */
        TavWriteCut(6, TEXT_COLUMN, 'e', text, ERRTEXT_WIDTH);
        WriteClassification(returnCode);
    }

    if (exitCode == 0) {
        TavWriteCut(promptRow, 3, 'e',
                 "Press ??? key to continue or ????????? to terminate program.",
                 MESSAGE_WIDTH);
        TavWriteCut(promptRow, 9, 'E', "ESC", MESSAGE_WIDTH);
        TavWriteCut(promptRow, 32, 'E', "SHIFT-ESC", MESSAGE_WIDTH);
    } else {
        TavWriteCut(promptRow, 3, 'e', "Press ??? key to terminate program.", MESSAGE_WIDTH);
        TavWriteCut(promptRow, 9, 'E', "ESC", MESSAGE_WIDTH);
    }
}

/* Polls the keys with a running clock; returns the exit code to end with. */
static USHORT ErrKeyLoop(USHORT exitCode)
{
    KBDKEYINFO key;
    CHAR stamp[STAMP_SIZE];

    for (;;) {
        /* A read that fails leaves the record as it was: start it empty so
         * that such a read counts as no key. */
        memset(&key, 0, sizeof key);
        KbdCharIn(&key, IO_NOWAIT, 0);
        if ((key.fbStatus & KBDTRF_FINAL_CHAR_IN) == 0) {
            TavGetTimeStamp(stamp);
            TavWriteCut(2, STAMP_COLUMN, 'e', stamp, STAMP_LENGTH);
            DosSleep(32);
            continue;
        }
        if (key.chChar == KEY_ESC && (key.fsState & ERR_KEY_MASK) == 0) {
            if ((key.fsState & SHIFT_KEYS) == 0)
                return exitCode;
            if (exitCode == 0)
                return 255;
        }
        DosBeep(500, 125);
    }
}

/* Shows a failure report until ESC; ends the process unless continuable. */
USHORT TavErrPopup(USHORT exitCode, USHORT returnCode, PSZ message)
{
    CHAR stamp[STAMP_SIZE];
    USHORT savedPrty = 0; /* class 0: no change, should TavGetPrty fail */
    BYTE cell[2];
    USHORT rc;

    if (__atomic_exchange_n(&TavPopupActive, 1, __ATOMIC_ACQ_REL) != 0) {
        for (USHORT freq = 1000; freq >= 550; freq -= 50)
            DosBeep(freq, 100);
        return 0;
    }

    TavGetTimeStamp(stamp);
    TavAcquirePopup();
    DosEnterCritSec();
    TavGetPrty(0, &savedPrty);
    TavSetPrty(0, PRTY_POPUP);

    DrawReport(exitCode, returnCode, message, stamp);
    KbdFlushBuffer(0);
    exitCode = ErrKeyLoop(exitCode);

    VioEndPopUp(0);
    TavSetPrty(0, savedPrty);
    DosExitCritSec();
    __atomic_store_n(&TavPopupActive, 0, __ATOMIC_RELEASE);

    if (exitCode == 0)
        return 0;

    /* 465: a detached process has no screen to clear. */
    cell[0] = ' ';
    cell[1] = 0;
    TavCnvVioAttr('n', &cell[1]);
    rc = VioScrollUp(0, 0, 0xFFFF, 0xFFFF, 0xFFFF, cell, 0);
    if (rc != 0 && rc != ERROR_VIO_DETACHED)
        TavErrPopup(255, rc, ClearFailedMsg);
    rc = VioSetCurPos(0, 0, 0);
    if (rc != 0 && rc != ERROR_VIO_DETACHED)
        TavErrPopup(255, rc, CursorFailedMsg);
    DosExit(EXIT_PROCESS, exitCode);
    return 0;
}

/* "31-Dec-2026 23:59:59", every field from one and the same second. */
USHORT TavGetTimeStamp(PSZ buffer)
{
    /* The platform keeps the segment current while we read it. */
    const volatile GINFOSEG *info = TavGlobalInfo;
    CHAR month[4];
    UCHAR noted;
    UCHAR m;

    do {
        noted = info->seconds;
        m = info->month;
        /* A month outside 1..12 would index past the names. */
        if (m >= 1 && m <= 12)
            memcpy(month, MonthNames + 3 * (m - 1), 3);
        else
            memcpy(month, "???", 3);
        month[3] = '\0';
        TavStartCLibProtect();
        /* Bounded: a damaged segment may not write past the 21 bytes.  The
         * '0' flag on %s is harmless here, the name has exactly 3 letters. */
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat"
#if !defined(__clang__)
#pragma GCC diagnostic ignored "-Wformat-truncation"
#endif
        snprintf(buffer, STAMP_SIZE, "%02d-%03s-%04d %02d:%02d:%02d",
                 (int)info->day, month, (int)info->year, (int)info->hour,
                 (int)info->minutes, (int)info->seconds);
#pragma GCC diagnostic pop
        TavEndCLibProtect();
    } while (info->seconds != noted);
    return 0;
}

/* Obtains a usable pop-up screen, or ends the process without one. */
USHORT TavAcquirePopup(void)
{
    VIOMODEINFO mode;
    USHORT option;
    USHORT rc;

    for (;;) {
        option = VP_NOWAIT | VP_TRANSPARENT;
        rc = VioPopUp(&option, 0);
        if (rc == 0) {
            memset(&mode, 0, sizeof mode);
            mode.cb = 14;
            rc = VioGetMode(&mode, 0);
            if (rc == 0 && (mode.fbType & VGMT_GRAPHICS) == 0 && mode.col >= 80)
                return 0;
            /* Unusable, or its mode unknown: give it back before asking
             * again, so that no pop-up of ours stays held. */
            VioEndPopUp(0);
        }
        if (rc != ERROR_VIO_SHELL_INIT)
            break;
        DosSleep(250);
    }

    option = VP_WAIT | VP_OPAQUE;
    if (VioPopUp(&option, 0) == 0)
        return 0;

    for (USHORT freq = 500; freq <= 950; freq += 50)
        DosBeep(freq, 100);
    DosExit(EXIT_PROCESS, 255);
    return 0;
}
