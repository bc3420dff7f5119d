// SPDX-License-Identifier: MIT
/*
 * taverrcls.cpp - the texts of DosErrClass's class, locus and action values
 * that the error pop-up shows under a return code's text.
 *
 * Values count from 1, as DosErrClass gives them; a value outside a table
 * gets the table's last line.  Nothing here touches the screen.
 */
#include "taverrcls.h"

#include <string.h>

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
    "Unknown.",      "Disk error (block device).",    "Network error.", "Serial device error.",
    "Memory error.", "*** Undefined error locus ***",
};

static const CHAR *const ActionTexts[] = {
    "Retry the operation.",           "Wait awhile then retry.",
    "Bad user input - new data.",     "Terminate in an orderly manner.",
    "Terminate immediately.",         "Ignore the error.",
    "Retry after user intervention.", "*** Undefined error action ***",
};

/* Copies the text of value (1 to count - 1) or the table's last line. */
static USHORT CopyTableText(const CHAR *const *table, USHORT count, USHORT value, PSZ buffer) {
    if (value < 1 || value >= count) value = count;
    strcpy(buffer, table[value - 1]);
    return 0;
}

/* Text of an error class. */
USHORT TavGetClassText(USHORT errClass, PSZ buffer) {
    return CopyTableText(ClassTexts, sizeof ClassTexts / sizeof ClassTexts[0], errClass, buffer);
}

/* Text of an error locus. */
USHORT TavGetLocusText(USHORT locus, PSZ buffer) {
    return CopyTableText(LocusTexts, sizeof LocusTexts / sizeof LocusTexts[0], locus, buffer);
}

/* Text of a recommended action. */
USHORT TavGetActionText(USHORT action, PSZ buffer) {
    return CopyTableText(ActionTexts, sizeof ActionTexts / sizeof ActionTexts[0], action, buffer);
}
