// SPDX-License-Identifier: MIT
// keydecode.cpp - the key decoder: escape sequences (both ESC [ and ESC O
// forms, xterm modifiers, modifyOtherKeys, CSI u), control characters,
// ESC as Alt, and UTF-8 mapped to code page 437.
#include "kbd/private.h"

#include "cp437.h"

#include <cstdio>
#include <cstring>

namespace plat {

namespace {

// Extended keys as OS/2 reports them: character 0xE0 for the cursor block,
// 0 for the function keys, and the scan code.
struct ExtKey {
    const char* seq;  // the sequence without its ESC, modifiers taken out
    UCHAR ch;
    UCHAR scan;
    USHORT shift;
};

// Laid out by hand as a table.
// clang-format off
const ExtKey kExtKeys[] = {
    {"[A", 0xE0, 0x48, 0}, {"OA", 0xE0, 0x48, 0},   // Up
    {"[B", 0xE0, 0x50, 0}, {"OB", 0xE0, 0x50, 0},   // Down
    {"[C", 0xE0, 0x4D, 0}, {"OC", 0xE0, 0x4D, 0},   // Right
    {"[D", 0xE0, 0x4B, 0}, {"OD", 0xE0, 0x4B, 0},   // Left
    {"[H", 0xE0, 0x47, 0}, {"OH", 0xE0, 0x47, 0},   // Home
    {"[1~", 0xE0, 0x47, 0}, {"[7~", 0xE0, 0x47, 0},
    {"[F", 0xE0, 0x4F, 0}, {"OF", 0xE0, 0x4F, 0},   // End
    {"[4~", 0xE0, 0x4F, 0}, {"[8~", 0xE0, 0x4F, 0},
    {"[5~", 0xE0, 0x49, 0}, {"[6~", 0xE0, 0x51, 0}, // PgUp, PgDn
    {"[2~", 0xE0, 0x52, 0}, {"[3~", 0xE0, 0x53, 0}, // Ins, Del
    {"OP", 0, 0x3B, 0}, {"[P", 0, 0x3B, 0}, {"[11~", 0, 0x3B, 0}, {"[[A", 0, 0x3B, 0},
    {"OQ", 0, 0x3C, 0}, {"[Q", 0, 0x3C, 0}, {"[12~", 0, 0x3C, 0}, {"[[B", 0, 0x3C, 0},
    {"OR", 0, 0x3D, 0}, {"[R", 0, 0x3D, 0}, {"[13~", 0, 0x3D, 0}, {"[[C", 0, 0x3D, 0},
    {"OS", 0, 0x3E, 0}, {"[S", 0, 0x3E, 0}, {"[14~", 0, 0x3E, 0}, {"[[D", 0, 0x3E, 0},
    {"[15~", 0, 0x3F, 0}, {"[[E", 0, 0x3F, 0},      // F5
    {"[17~", 0, 0x40, 0}, {"[18~", 0, 0x41, 0},     // F6, F7
    {"[19~", 0, 0x42, 0}, {"[20~", 0, 0x43, 0},     // F8, F9
    {"[21~", 0, 0x44, 0}, {"[23~", 0, 0x85, 0},     // F10, F11
    {"[24~", 0, 0x86, 0},                            // F12
    {"[Z", 0, 0x0F, kKeyShift},                      // Shift+Tab
    {"OM", 13, 0x1C, 0},                             // keypad Enter
};
// clang-format on

// Scan codes of the printable ASCII characters on a US keyboard.
struct ScanRow {
    const char* plain;
    const char* shifted;
    UCHAR first;
};

const ScanRow kScanRows[] = {
    {"1234567890-=", "!@#$%^&*()_+", 0x02},
    {"qwertyuiop[]", "QWERTYUIOP{}", 0x10},
    {"asdfghjkl;'`", "ASDFGHJKL:\"~", 0x1E},
    {"\\zxcvbnm,./", "|ZXCVBNM<>?", 0x2B},
};

// The scan code of a printable ASCII character, 0 for none.
UCHAR AsciiScan(UCHAR c) {
    if (c == ' ') return 0x39;
    for (const ScanRow& row : kScanRows) {
        const char* p = std::strchr(row.plain, c);
        if (c != 0 && p) return static_cast<UCHAR>(row.first + (p - row.plain));
        p = std::strchr(row.shifted, c);
        if (c != 0 && p) return static_cast<UCHAR>(row.first + (p - row.shifted));
    }
    return 0;
}

// Fills a key record.
void SetKey(KBDKEYINFO* out, UCHAR ch, UCHAR scan, USHORT shift) {
    std::memset(out, 0, sizeof *out);
    out->chChar = ch;
    out->chScan = scan;
    out->fsState = shift;
    out->fbStatus = KBDTRF_FINAL_CHAR_IN;
}

// n bytes dropped: no key.
size_t Ignore(KBDKEYINFO* out, size_t n) {
    std::memset(out, 0, sizeof *out);
    return n;
}

// xterm's modifier parameter: 1 + (1 Shift, 2 Alt, 4 Ctrl, 8 Meta).
USHORT ModifierBits(unsigned param) {
    if (param < 2) return 0;
    const unsigned m = (param - 1) & 15;
    USHORT bits = 0;
    if (m & 1) bits |= kKeyShift;
    if (m & (2 | 8)) bits |= kKeyAlt;
    if (m & 4) bits |= kKeyCtrl;
    return bits;
}

// One byte that is not ESC and not UTF-8: ASCII, a control character, DEL.
void PlainByte(UCHAR c, KBDKEYINFO* out) {
    switch (c) {
        case 0x00: SetKey(out, 0, 0x03, kKeyCtrl); return;  // Ctrl-@
        case 0x08:
        case 0x7F: SetKey(out, 8, 0x0E, 0); return;  // Backspace
        case 0x09: SetKey(out, 9, 0x0F, 0); return;
        case 0x0A: SetKey(out, 10, 0x1C, 0); return;  // Ctrl-Enter
        case 0x0D: SetKey(out, 13, 0x1C, 0); return;
        case 0x1B: SetKey(out, 27, 0x01, 0); return;
        default: break;
    }
    if (c < 0x1B) {
        SetKey(out, c, AsciiScan(static_cast<UCHAR>('a' + c - 1)), kKeyCtrl);
    } else if (c < 0x20) {
        // Ctrl-\ Ctrl-] Ctrl-^ Ctrl-_
        SetKey(out, c, AsciiScan(static_cast<UCHAR>("\\]^_"[c - 0x1C])), kKeyCtrl);
    } else {
        SetKey(out, c, AsciiScan(c), 0);
    }
}

// A code point from a CSI u or modifyOtherKeys report, with its modifiers.
void CodePointKey(unsigned cp, USHORT mods, KBDKEYINFO* out) {
    if (cp < 0x80) {
        UCHAR c = static_cast<UCHAR>(cp);
        // Ctrl with a letter reaches OS/2 programs as the control character.
        if ((mods & KBDSTF_CONTROL) && ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')))
            c = static_cast<UCHAR>((c & 0x1F));
        PlainByte(c, out);
    } else {
        const int b = Cp437FromUnicode(cp);
        SetKey(out, b < 0 ? 0 : static_cast<UCHAR>(b), 0, 0);
    }
    out->fsState = static_cast<USHORT>((out->fsState & ~(kKeyShift | kKeyCtrl | kKeyAlt)) | mods);
}

// UTF-8 starting at buf[0] (a byte >= 0x80).
size_t DecodeUtf8(const unsigned char* buf, size_t len, bool more, KBDKEYINFO* out) {
    const unsigned char b0 = buf[0];
    size_t need;
    unsigned cp;
    unsigned char lo = 0x80, hi = 0xBF;  // the second byte's range
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        need = 2;
        cp = b0 & 0x1F;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        need = 3;
        cp = b0 & 0x0F;
        if (b0 == 0xE0) lo = 0xA0;  // overlong
        if (b0 == 0xED) hi = 0x9F;  // surrogates
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        need = 4;
        cp = b0 & 0x07;
        if (b0 == 0xF0) lo = 0x90;
        if (b0 == 0xF4) hi = 0x8F;
    } else {
        return Ignore(out, 1);
    }
    for (size_t i = 1; i < need; ++i) {
        if (i >= len) return more ? 0 : Ignore(out, len);
        const unsigned char b = buf[i];
        const unsigned char l = i == 1 ? lo : 0x80, h = i == 1 ? hi : 0xBF;
        if (b < l || b > h) return Ignore(out, i);
        cp = (cp << 6) | (b & 0x3F);
    }
    const int c = Cp437FromUnicode(cp);
    SetKey(out, c < 0 ? 0 : static_cast<UCHAR>(c), 0, 0);
    return need;
}

// A key that does not start with ESC.
size_t DecodePlain(const unsigned char* buf, size_t len, bool more, KBDKEYINFO* out) {
    if (buf[0] >= 0x80) return DecodeUtf8(buf, len, more, out);
    PlainByte(buf[0], out);
    return 1;
}

// The extended key of a sequence, nullptr for none.
const ExtKey* FindExt(const char* seq) {
    for (const ExtKey& k : kExtKeys)
        if (std::strcmp(k.seq, seq) == 0) return &k;
    return nullptr;
}

// The extended key of a sequence with modifiers, or the sequence dropped.
size_t ExtResult(const char* seq, USHORT mods, size_t used, KBDKEYINFO* out) {
    const ExtKey* k = FindExt(seq);
    if (!k) return Ignore(out, used);
    SetKey(out, k->ch, k->scan, static_cast<USHORT>(k->shift | mods));
    return used;
}

// ESC [ ...: parameters 0x30-0x3F, intermediates 0x20-0x2F, a final byte
// 0x40-0x7E.  Anything else ends the sequence early; it is dropped up to
// there and the odd byte decodes on its own.
size_t DecodeCsi(const unsigned char* buf, size_t len, bool more, KBDKEYINFO* out) {
    size_t i = 2;
    bool intermediates = false;
    while (i < len && i < kMaxKeySequence) {
        const unsigned char b = buf[i];
        if (b >= 0x40 && b <= 0x7E) break;
        if (b >= 0x30 && b <= 0x3F && !intermediates) {
            ++i;
            continue;
        }
        if (b >= 0x20 && b <= 0x2F) {
            intermediates = true;
            ++i;
            continue;
        }
        return Ignore(out, i);
    }
    if (i >= kMaxKeySequence) return Ignore(out, i);
    if (i >= len) {
        if (more) return 0;
        // ESC [ on its own was Alt+[; a longer stub is a cut-off report.
        if (len == 2) {
            PlainByte('[', out);
            out->fsState |= kKeyAlt;
            return 2;
        }
        return Ignore(out, len);
    }
    const unsigned char final = buf[i];
    const size_t used = i + 1;
    if (intermediates) return Ignore(out, used);

    // The Linux console's F1-F5: ESC [ [ A ... E.
    if (final == '[' && i == 2) {
        if (len < 4) return more ? 0 : Ignore(out, len);
        const char seq[4] = {'[', '[', static_cast<char>(buf[3]), 0};
        return ExtResult(seq, 0, 4, out);
    }

    // Private reports (ESC [ ? ..., ESC [ < ... mouse) are not keys.
    if (i > 2 && buf[2] >= 0x3C && buf[2] <= 0x3F) return Ignore(out, used);

    unsigned params[8] = {0};
    size_t count = 0;
    bool sub = false;   // inside a ':' sub-parameter, which is skipped
    bool over = false;  // past the eighth parameter
    if (i > 2) count = 1;
    for (size_t k = 2; k < i; ++k) {
        const unsigned char b = buf[k];
        if (b == ';') {
            if (count < 8)
                ++count;
            else
                over = true;
            sub = false;
            continue;
        }
        if (b == ':') {
            sub = true;
            continue;
        }
        if (b < '0' || b > '9' || sub || over) continue;
        unsigned& p = params[count - 1];
        p = p * 10 + (b - '0');
        if (p > 0xFFFF) p = 0xFFFF;
    }

    if (final == 'u') {  // CSI code ; mod u
        if (count == 0) return Ignore(out, used);
        CodePointKey(params[0], ModifierBits(count > 1 ? params[1] : 1), out);
        return used;
    }
    if (final == '~') {
        if (count == 0) return Ignore(out, used);
        if (params[0] == 27) {  // modifyOtherKeys: 27 ; mod ; code ~
            if (count < 3) return Ignore(out, used);
            CodePointKey(params[2], ModifierBits(params[1]), out);
            return used;
        }
        char seq[12];
        std::snprintf(seq, sizeof seq, "[%u~", params[0]);
        return ExtResult(seq, ModifierBits(count > 1 ? params[1] : 1), used, out);
    }
    // A letter final: no parameters, or 1 ; mod.
    if (count > 0 && params[0] > 1) return Ignore(out, used);
    const char seq[3] = {'[', static_cast<char>(final), 0};
    return ExtResult(seq, ModifierBits(count > 1 ? params[1] : 1), used, out);
}

// ESC O X, and the older ESC O mod X.
size_t DecodeSs3(const unsigned char* buf, size_t len, bool more, KBDKEYINFO* out) {
    size_t i = 2;
    unsigned mod = 0;
    while (i < len && i < 6 && buf[i] >= '0' && buf[i] <= '9') {
        mod = mod * 10 + (buf[i] - '0');
        ++i;
    }
    if (i >= len) {
        if (more && i < 6) return 0;
        if (len == 2) {
            PlainByte('O', out);
            out->fsState |= kKeyAlt;
            return 2;
        }
        return Ignore(out, len);
    }
    const unsigned char final = buf[i];
    if (final < 0x40 || final > 0x7E) return Ignore(out, i);
    const char seq[3] = {'O', static_cast<char>(final), 0};
    return ExtResult(seq, ModifierBits(mod), i + 1, out);
}

}  // namespace

// The first key of the buffer.
size_t DecodeKey(const unsigned char* buf, size_t len, bool more_may_come, KBDKEYINFO* out) {
    if (len == 0) return 0;
    if (len >= kMaxKeySequence) more_may_come = false;
    if (buf[0] != 0x1B) return DecodePlain(buf, len, more_may_come, out);
    if (len == 1) {
        if (more_may_come) return 0;
        SetKey(out, 27, 0x01, 0);
        return 1;
    }
    const unsigned char b1 = buf[1];
    if (b1 == '[') return DecodeCsi(buf, len, more_may_come, out);
    if (b1 == 'O') return DecodeSs3(buf, len, more_may_come, out);
    if (b1 == 0x1B) {
        SetKey(out, 27, 0x01, kKeyAlt);
        return 2;
    }
    // ESC and another key at once: that key with Alt.
    KBDKEYINFO inner;
    const size_t n = DecodePlain(buf + 1, len - 1, more_may_come, &inner);
    if (n == 0) return 0;
    if (!(inner.fbStatus & KBDTRF_FINAL_CHAR_IN)) {
        SetKey(out, 27, 0x01, 0);  // the stray byte after it decodes next
        return 1;
    }
    *out = inner;
    out->fsState |= kKeyAlt;
    return n + 1;
}

}  // namespace plat
