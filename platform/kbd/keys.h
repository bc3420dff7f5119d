// keys.h - the keyboard family's private header: its state, and its seam,
// the input source the Kbd services take their bytes from.  The family never
// asks which source is in use.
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

// The terminal's input.
extern const KeySource kHostKeySource;

// The source in use: the terminal's until InstallKeySource puts another in
// place (before any service runs on it).
extern std::atomic<const KeySource*> gKeySource;
inline const KeySource& KeySourceInUse() { return *gKeySource.load(std::memory_order_relaxed); }
void InstallKeySource(const KeySource* source);

}  // namespace plat

#endif  // TRELVO_PLATFORM_KBD_KEYS_H
