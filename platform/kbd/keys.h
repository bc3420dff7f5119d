// keys.h - the keyboard's state and its input source, inside kbd/.
//
// Owned by kbd/kbd.cpp; included by kbd/ and testdev/keys.cpp.  Nothing
// outside the keyboard family and its test devices includes this.
//
// The Kbd services take their input from one KeySource: the terminal on the
// host (kbd/hostkeys.cpp) or the script of the test devices
// (testdev/keys.cpp).  KeySourceInUse() picks one of the two; nothing else in the
// keyboard asks which devices are in use.
#ifndef TRELVO_PLATFORM_KBD_KEYS_H
#define TRELVO_PLATFORM_KBD_KEYS_H

#include "numbers.h"
#include "os2.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>

namespace plat {

constexpr int64_t kDefaultEscDelayMs = 100;

struct KbdState {
    std::mutex mu;
    std::condition_variable cv;  // test inputs pushed, keyboard gone
    std::deque<KBDKEYINFO> keys;
    std::string raw;
    int64_t rawLastNs = 0;  // when the newest raw byte arrived
    bool gone = false;
    // Set without the lock (an ending may come while a stopped thread holds
    // it); the next look makes the keyboard gone.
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
    // KeyboardGone may wait for kbd.mu.  On the host it may not: an ending
    // may come while a stopped thread holds it, and a wait looks again
    // within a slice anyway.
    bool goneWaitsForLock;
    // KbdFlushBuffer pulls again while the last pull brought bytes (the
    // terminal may hold more than one read takes).
    bool flushPullsAgain;
};

extern const KeySource kHostKeySource;  // kbd/hostkeys.cpp
extern const KeySource kTestKeySource;  // testdev/keys.cpp

// The source in use: the test devices' script or the terminal.
const KeySource& KeySourceInUse();

}  // namespace plat

#endif  // TRELVO_PLATFORM_KBD_KEYS_H
