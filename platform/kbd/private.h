// SPDX-License-Identifier: MIT
// kbd/private.h - what the keyboard family's files share, and its tests:
// the keyboard's state; the seam, the input source the Kbd services take
// their bytes from (the family never asks which source is in use); and the
// decoding of input bytes to OS/2 key records, a pure function over a byte
// buffer, so that it can be tested and fuzzed on its own.
#ifndef TRELVO_PLATFORM_KBD_PRIVATE_H
#define TRELVO_PLATFORM_KBD_PRIVATE_H

#include "kernel/kernel.h"
#include "numbers.h"
#include "os2.h"

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>

namespace plat {

constexpr int64_t kDefaultEscDelayMs = 100;

struct KbdState {
    Lock mu;
    std::condition_variable_any cv;  // test inputs pushed, keyboard gone
    std::deque<KBDKEYINFO> keys;
    std::string raw;
    int64_t rawLastNs = 0;  // when the newest raw byte arrived
    bool gone = false;
    // Set before the lock is taken: a wait that holds it sees it at its
    // next look.
    std::atomic<bool> lost{false};
    int64_t escDelayNs = kDefaultEscDelayMs * kMsNs;

    bool background = false;  // last seen as a background job
    bool hostOpened = false;
    int fd = -1;
};

// The keyboard's state.
KbdState& Keyboard();

// ESCDELAY in milliseconds, as ncurses reads it, in nanoseconds.
int64_t EscDelayFromEnv();

// Decodes what is held without waiting for more: a later key ends whatever
// sequence the bytes before it began.  kbd.mu held.
void DecodeAll(KbdState& k, bool moreMayCome);

// Where the keys come from.  Every entry is called with kbd.mu held.
struct KeySource {
    // Brings in the input that has arrived by now, without waiting.
    void (*pull)(KbdState& k);
    // The next time at which more input may be there to pull, or -1.
    int64_t (*nextInput)(const KbdState& k, int64_t now);
    // True when input is there to pull now (the IO_WAIT wait ends).
    bool (*inputDue)(const KbdState& k, int64_t now);
};

// The terminal's input.
extern const KeySource kHostKeySource;

// The source in use: the terminal's until InstallKeySource puts another in
// place (before any service runs on it).
extern std::atomic<const KeySource*> gKeySource;
inline const KeySource& KeySourceInUse() { return *gKeySource.load(std::memory_order_relaxed); }
void InstallKeySource(const KeySource* source);

// ---- input bytes to key records (keydecode.cpp) -------------------------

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

#endif  // TRELVO_PLATFORM_KBD_PRIVATE_H
