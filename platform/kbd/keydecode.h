// keydecode.h - terminal input bytes to OS/2 key records.
//
// A pure function over a byte buffer, so that it can be tested and fuzzed on
// its own: the keyboard service keeps the bytes, the clock and the ESC wait.
#ifndef TRELVO_PLATFORM_KEYDECODE_H
#define TRELVO_PLATFORM_KEYDECODE_H

#include "os2.h"

#include <cstddef>

namespace plat {

// An escape sequence that has not ended within this many bytes is consumed
// and ignored.
constexpr size_t kMaxKeySequence = 64;

// Shift-state bits the decoder reports for the modifiers a terminal sends.
constexpr USHORT kKeyShift = KBDSTF_LEFTSHIFT;
constexpr USHORT kKeyCtrl = KBDSTF_CONTROL | KBDSTF_LEFTCONTROL;
constexpr USHORT kKeyAlt = KBDSTF_ALT | KBDSTF_LEFTALT;

// Decodes the first key in buf[0..len).  Returns the number of bytes used:
// out->fbStatus is KBDTRF_FINAL_CHAR_IN when they made a key, 0 when they
// were an unknown or malformed sequence to be dropped.  Returns 0 (out
// untouched) when the bytes may be the start of a longer key and
// more_may_come; with !more_may_come, or len >= kMaxKeySequence, a non-empty
// buffer always gives a result.  Reads nothing beyond buf[len - 1].
//
// Examples: "\x1b[A" -> E0/48 (Up); "\x1b[1;5A" -> Up with Ctrl;
// "\x1b" with more_may_come -> 0, without -> 27/01; "\x1bx" -> 'x' with Alt;
// "\x01" -> 01/1E with Ctrl; "\xc3\xa9" -> 0x82 (e acute).
size_t DecodeKey(const unsigned char* buf, size_t len, bool more_may_come, KBDKEYINFO* out);

}  // namespace plat

#endif  // TRELVO_PLATFORM_KEYDECODE_H
