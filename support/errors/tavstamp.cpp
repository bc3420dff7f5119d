// SPDX-License-Identifier: MIT
/*
 * tavstamp.cpp - the time stamp in the header of both pop-ups
 * (TavGetTimeStamp), read from the global information segment.
 *
 * Nothing here touches the screen, so nothing here counts rows or columns.
 */
#include "taverr.h"

#include <stdio.h>
#include <string.h>

#include "tavframe.h"
#include "tavpopup.h"

static const CHAR MonthNames[] = "JanFebMarAprMayJunJulAugSepOctNovDec";

/* "31-Dec-2026 23:59:59", every field from one and the same second. */
USHORT TavGetTimeStamp(PSZ buffer) {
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
         * month name has exactly 3 letters. */
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-truncation"
#endif
        snprintf(buffer, POPUP_STAMP_SIZE, "%02d-%s-%04d %02d:%02d:%02d", (int)info->day, month,
                 (int)info->year, (int)info->hour, (int)info->minutes, (int)info->seconds);
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif
        TavEndCLibProtect();
    } while (info->seconds != noted);
    return 0;
}
