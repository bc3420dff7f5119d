// SPDX-License-Identifier: MIT
/*
 * tavcolor.cpp - the colour table from the TAVCOLOR environment value.
 *
 * Owns the scan of the whole value (TavVioSetColors) and the parse of one
 * "FOREGROUND/BACKGROUND" pair (TavParseColor).  Counts characters of
 * the value; there are no screen positions here.  The value may hold any bytes
 * and be of any length: the scan walks it once, never past its NUL, and stops
 * at the first error it reports.
 */
#include "tavvio.h"

#include <string.h>

#include "taverr.h"

/* Name buffers hold at most this many characters. */
#define COLOR_NAME_MAX 20

struct ColorName {
    const char* name;
    BYTE value;
};

static const ColorName ForegroundNames[16] = {
    {"BLACK", 0}, {"BLUE", 1},      {"GREEN", 2},   {"CYAN", 3},    {"RED", 4},     {"MAGENTA", 5},
    {"BROWN", 6}, {"WHITE", 7},     {"GREY+", 8},   {"BLUE+", 9},   {"GREEN+", 10}, {"CYAN+", 11},
    {"RED+", 12}, {"MAGENTA+", 13}, {"YELLOW", 14}, {"WHITE+", 15},
};

static const ColorName BackgroundNames[8] = {
    {"BLACK", 0}, {"BLUE", 1},    {"GREEN", 2}, {"CYAN", 3},
    {"RED", 4},   {"MAGENTA", 5}, {"BROWN", 6}, {"WHITE", 7},
};

/* True for the characters that separate switches. */
static int ColorIsSeparator(UCHAR ch) { return ch == ' ' || ch == '\t' || ch == ','; }

/* Takes a name from text into buf (COLOR_NAME_MAX + 1 bytes), upper-casing a
 * to z, up to the NUL or a stop character.  A name longer than the buffer is
 * looked at for one character more only and left empty in buf, so that it
 * matches nothing.  Returns the length taken, at most COLOR_NAME_MAX + 1. */
static size_t ColorTakeName(const UCHAR* text, CHAR* buf, int (*stop)(UCHAR)) {
    size_t length = 0;
    while (length <= COLOR_NAME_MAX && text[length] != 0 && !stop(text[length])) {
        if (length < COLOR_NAME_MAX) {
            UCHAR ch = text[length];
            if (ch >= 'a' && ch <= 'z') ch = (UCHAR)(ch - 'a' + 'A');
            buf[length] = (CHAR)ch;
        }
        length++;
    }
    buf[length > COLOR_NAME_MAX ? 0 : length] = 0;
    return length;
}

/* The foreground name ends at a slash. */
static int ColorEndsForeground(UCHAR ch) { return ch == '/'; }

/* Finds name among count entries; returns 1 and the value when it is there. */
static int ColorLookup(const ColorName* table, int count, const CHAR* name, BYTE* value) {
    for (int i = 0; i < count; i++) {
        if (strcmp(table[i].name, name) == 0) {
            *value = table[i].value;
            return 1;
        }
    }
    return 0;
}

/* Parses "FOREGROUND/BACKGROUND" into *entry.  Returns 1 with the number of
 * characters consumed in *consumed, or 0 after reporting an error. */
static int ColorParse(const UCHAR* text, PBYTE entry, USHORT* consumed) {
    CHAR name[COLOR_NAME_MAX + 1];
    BYTE value;

    *consumed = 0;
    size_t fgLength = ColorTakeName(text, name, ColorEndsForeground);
    if (!ColorLookup(ForegroundNames, 16, name, &value)) {
        TavErrReport(0, "Invalid foreground color specification in TavColor environment variable.");
        return 0;
    }
    *entry = value;
    if (text[fgLength] != '/') {
        TavErrReport(0, "Expected background color specification in TavColor environment not found.");
        return 0;
    }
    const UCHAR* background = text + fgLength + 1;
    size_t bgLength = ColorTakeName(background, name, ColorIsSeparator);
    if (!ColorLookup(BackgroundNames, 8, name, &value)) {
        TavErrReport(0, "Invalid background color specification in TavColor environment variable.");
        return 0;
    }
    *entry = (BYTE)(*entry + value * 16);
    /* Both names matched, so each has at most COLOR_NAME_MAX characters. */
    *consumed = (USHORT)(fgLength + 1 + bgLength);
    return 1;
}

/* Parses one colour pair into *entry; returns the characters used. */
USHORT TavParseColor(PSZ text, PBYTE entry) {
    USHORT consumed;
    ColorParse((const UCHAR*)text, entry, &consumed);
    return consumed;
}

/* Applies every switch of a TAVCOLOR value to the colour table. */
USHORT TavVioSetColors(PSZ value) {
    const UCHAR* p = (const UCHAR*)value;
    const UCHAR* end = p + strlen(value);

    for (;;) {
        while (ColorIsSeparator(*p)) p++;
        if (*p == 0) return 0;
        if (*p != '-' && *p != '/') {
            TavErrReport(0, "Expected switch character in TavColor environment variable not found.");
            return 0;
        }
        /* Counted from the switch character to the end of the whole value. */
        if (end - p < 6) {
            TavErrReport(0, "Invalid switch length in TavColor environment variable found.");
            return 0;
        }
        int index = -1;
        for (int i = 0; i < 8; i++) {
            if (TavColorLetters[i] == p[1]) index = i;
        }
        if (index < 0) {
            TavErrReport(0, "Invalid switch character in TavColor environment variable found.");
            return 0;
        }
        USHORT consumed;
        if (!ColorParse(p + 2, &TavColorTable[index], &consumed)) return 0;
        p += 2 + consumed;
    }
}
