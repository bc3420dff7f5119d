// keyboard.cpp - the Kbd services: terminal input, read without waiting on
// each call and decoded by keydecode.cpp, with the ESC wait measured on the
// kernel's clock (so the settable clock drives it in tests).
//
// Owns the bytes received and not yet decoded, the keys decoded and not yet
// read, and the knowledge that the keyboard is gone for good.  The test
// devices feed the same decoder from a script of timed inputs.
#include "internal.h"
#include "keydecode.h"
#include "numbers.h"
#include "testdev.h"
#include "videoint.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <deque>
#include <string>

namespace plat {

namespace {

constexpr int64_t kDefaultEscDelayMs = 100;
constexpr size_t kRawLimit = 512;             // bytes held undecoded
constexpr int64_t kWaitSliceNs = 20 * kMsNs;  // IO_WAIT polls the host this often

// A scripted input of the test devices, due at atNs on the settable clock.
struct Scripted {
    enum Kind { kKey, kBytes, kGone } kind;
    int64_t atNs;
    KBDKEYINFO key;
    std::string bytes;
};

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

    std::deque<Scripted> script;  // in order of atNs, ties in push order
};

// The keyboard's state.
KbdState& Keyboard() {
    static KbdState* k = new KbdState;  // never destroyed
    return *k;
}

// ESCDELAY in milliseconds, as ncurses reads it.
int64_t EscDelayFromEnv() {
    const char* s = std::getenv("ESCDELAY");
    if (s == nullptr || *s == 0) return kDefaultEscDelayMs * kMsNs;
    char* end = nullptr;
    const long ms = std::strtol(s, &end, 10);
    if (*end != 0 || ms < 0) return kDefaultEscDelayMs * kMsNs;
    return static_cast<int64_t>(ms > 60000 ? 60000 : ms) * kMsNs;
}

// The ESC key record that a gone keyboard reads.
KBDKEYINFO EscKey() {
    KBDKEYINFO k;
    std::memset(&k, 0, sizeof k);
    k.chChar = 27;
    k.chScan = 0x01;
    k.fbStatus = KBDTRF_FINAL_CHAR_IN;
    return k;
}

// The host's input: standard input if it is the terminal, else /dev/tty.
// kbd.mu held.
void OpenHost(KbdState& k) {
    if (k.hostOpened) return;
    k.hostOpened = true;
    k.escDelayNs = EscDelayFromEnv();
    if (isatty(STDIN_FILENO)) {
        k.fd = STDIN_FILENO;
    } else {
        k.fd = open("/dev/tty", O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        if (k.fd < 0) k.gone = true;
    }
}

// Reads what the host has for us now, without waiting.  Standard input is
// polled rather than made non-blocking, as its file description is shared
// with the shell.  kbd.mu held.
void ReadHost(KbdState& k) {
    // A background job leaves the terminal's input to the shell (a read
    // would stop the process); the keys wait until it is in the foreground.
    if (k.fd >= 0) {
        const pid_t fg = tcgetpgrp(k.fd);
        if (fg > 0 && fg != getpgrp()) {
            k.background = true;
            return;
        }
        if (k.background) {
            k.background = false;
            VideoForeground();
        }
    }
    for (int round = 0; round < 8 && !k.gone && k.raw.size() < kRawLimit; ++round) {
        struct pollfd p = {k.fd, POLLIN, 0};
        const int r = poll(&p, 1, 0);
        if (r <= 0) return;
        if (p.revents & POLLNVAL) {
            k.gone = true;
            return;
        }
        unsigned char buf[256];
        const size_t room = kRawLimit - k.raw.size();
        const ssize_t n = read(k.fd, buf, room < sizeof buf ? room : sizeof buf);
        if (n > 0) {
            k.raw.append(reinterpret_cast<char*>(buf), static_cast<size_t>(n));
            k.rawLastNs = NowNs();
            continue;
        }
        if (n == 0 || errno == EIO || errno == ENXIO || errno == EBADF) {
            // The terminal is gone: the process ends as at a hang-up.
            k.gone = true;
            TerminalHungUp();
        }
        return;
    }
}

// Decodes what is held without waiting for more: a later key ends whatever
// sequence the bytes before it began.  kbd.mu held.
void DecodeAll(KbdState& k, bool moreMayCome) {
    while (!k.raw.empty()) {
        KBDKEYINFO key;
        const size_t n =
            DecodeKey(reinterpret_cast<const unsigned char*>(k.raw.data()), k.raw.size(), moreMayCome, &key);
        if (n == 0) return;
        k.raw.erase(0, n);
        if (key.fbStatus & KBDTRF_FINAL_CHAR_IN) k.keys.push_back(key);
    }
}

// The test devices' inputs that are due.  kbd.mu held.
void ApplyScript(KbdState& k, int64_t now) {
    while (!k.script.empty() && k.script.front().atNs <= now) {
        Scripted s = std::move(k.script.front());
        k.script.pop_front();
        switch (s.kind) {
            case Scripted::kKey:
                DecodeAll(k, false);
                k.keys.push_back(s.key);
                break;
            case Scripted::kBytes:
                k.raw += s.bytes;
                k.rawLastNs = s.atNs;
                break;
            case Scripted::kGone: k.gone = true; break;
        }
    }
}

// Brings in the input that has arrived.  kbd.mu held.
void Pull(KbdState& k) {
    if (k.lost.load()) k.gone = true;
    if (TestDevicesInUse()) {
        ApplyScript(k, NowNs());
    } else {
        OpenHost(k);
        ReadHost(k);
    }
}

// The next key, if there is one now.  kbd.mu held.
bool NextKey(KbdState& k, KBDKEYINFO* out) {
    Pull(k);
    if (k.gone) {
        // No prompt outlives its terminal: from now on every read is ESC.
        k.keys.clear();
        k.raw.clear();
        *out = EscKey();
        return true;
    }
    if (k.keys.empty() && !k.raw.empty()) {
        const bool more = NowNs() - k.rawLastNs < k.escDelayNs;
        DecodeAll(k, more);
    }
    if (k.keys.empty()) return false;
    *out = k.keys.front();
    k.keys.pop_front();
    return true;
}

// When it is worth looking again: the ESC wait running out, the next
// scripted input, or a slice of host polling.  kbd.mu held.
int64_t NextLook(const KbdState& k, int64_t now) {
    int64_t due = -1;
    if (!k.raw.empty()) due = k.rawLastNs + k.escDelayNs;
    if (TestDevicesInUse()) {
        if (!k.script.empty() && (due < 0 || k.script.front().atNs < due)) due = k.script.front().atNs;
    } else if (due < 0 || now + kWaitSliceNs < due) {
        due = now + kWaitSliceNs;
    }
    return due;
}

struct WaitCtx {
    KbdState* k;
    int64_t due;
};

// The IO_WAIT predicate: a scripted input has become due, the keyboard is
// gone, or the look-again time has come.
bool Lookable(void* p) {
    const WaitCtx* w = static_cast<const WaitCtx*>(p);
    if (w->k->gone || w->k->lost.load() || !w->k->keys.empty()) return true;
    const int64_t now = NowNs();
    if (!w->k->script.empty() && w->k->script.front().atNs <= now) return true;
    return w->due >= 0 && now >= w->due;
}

// The gate of every keyboard service.
USHORT EnterKbd(const char* service, HKBD hkbd) {
    if (USHORT rc = ServiceEnter(service)) return rc;
    VideoOpen();  // the terminal's input modes come with it
    if (!VideoAttached()) return ERROR_KBD_DETACHED;
    if (hkbd != 0) return ERROR_KBD_INVALID_HANDLE;
    return NO_ERROR;
}

}  // namespace

// The terminal went away: every read from now on is ESC.
void KeyboardGone() {
    KbdState& k = Keyboard();
    k.lost = true;
    // Waits on the test devices wake at once; on the host a wait looks
    // again within a slice.
    std::unique_lock<std::mutex> lock(k.mu, std::defer_lock);
    if (TestDevicesInUse())
        lock.lock();
    else if (!lock.try_lock())
        return;
    k.gone = true;
    k.cv.notify_all();
}

// Test devices: no keys, no script, the keyboard present.
void KeyboardTestReset() {
    KbdState& k = Keyboard();
    std::lock_guard<std::mutex> lock(k.mu);
    k.keys.clear();
    k.raw.clear();
    k.script.clear();
    k.rawLastNs = 0;
    k.gone = false;
    k.lost = false;
    k.escDelayNs = EscDelayFromEnv();
    k.cv.notify_all();
}

}  // namespace plat

// Reads a key: IO_NOWAIT returns at once (fbStatus 0 when there was none),
// IO_WAIT waits for one.
USHORT KbdCharIn(PKBDKEYINFO key, USHORT wait, HKBD hkbd) {
    if (USHORT rc = plat::EnterKbd("KbdCharIn", hkbd)) return rc;
    if (!key || (wait != IO_WAIT && wait != IO_NOWAIT)) return ERROR_INVALID_PARAMETER;
    plat::KbdState& k = plat::Keyboard();
    for (;;) {
        {
            std::unique_lock<std::mutex> lock(k.mu);
            KBDKEYINFO got;
            if (plat::NextKey(k, &got)) {
                got.time = static_cast<ULONG>(plat::NowNs() / plat::kMsNs);
                *key = got;
                return NO_ERROR;
            }
            if (wait == IO_NOWAIT) {
                std::memset(key, 0, sizeof *key);
                key->time = static_cast<ULONG>(plat::NowNs() / plat::kMsNs);
                return NO_ERROR;
            }
        }
        plat::VideoBeforeBlock();
        {
            std::unique_lock<std::mutex> lock(k.mu);
            plat::WaitCtx w = {&k, plat::NextLook(k, plat::NowNs())};
            plat::WaitUntil(lock, k.cv, w.due, plat::Lookable, &w);
        }
        if (USHORT rc = plat::ServiceEnter("KbdCharIn")) return rc;
    }
}

// Discards the keys decoded and every byte that can be read now.
USHORT KbdFlushBuffer(HKBD hkbd) {
    if (USHORT rc = plat::EnterKbd("KbdFlushBuffer", hkbd)) return rc;
    plat::KbdState& k = plat::Keyboard();
    std::lock_guard<std::mutex> lock(k.mu);
    for (int round = 0; round < 64; ++round) {
        plat::Pull(k);
        const bool more = !k.raw.empty();
        k.keys.clear();
        k.raw.clear();
        if (!more || plat::TestDevicesInUse()) break;
    }
    return NO_ERROR;
}

// ---- test devices ---------------------------------------------------------

namespace testdev {

// Keeps the script in time order; inputs at the same time stay in the order
// pushed.
static void Schedule(plat::Scripted s) {
    plat::KbdState& k = plat::Keyboard();
    std::lock_guard<std::mutex> lock(k.mu);
    auto it = k.script.end();
    while (it != k.script.begin() && (it - 1)->atNs > s.atNs) --it;
    k.script.insert(it, std::move(s));
    k.cv.notify_all();
}

// A finished key record, due at atMs.
void PushKey(UCHAR ch, USHORT shift, UCHAR scan, uint32_t atMs) {
    plat::Scripted s;
    s.kind = plat::Scripted::kKey;
    s.atNs = static_cast<int64_t>(atMs) * plat::kMsNs;
    std::memset(&s.key, 0, sizeof s.key);
    s.key.chChar = ch;
    s.key.chScan = scan;
    s.key.fsState = shift;
    s.key.fbStatus = KBDTRF_FINAL_CHAR_IN;
    Schedule(std::move(s));
}

// Terminal bytes, due at atMs, for the decoder.
void PushInput(const std::string& bytes, uint32_t atMs) {
    plat::Scripted s;
    s.kind = plat::Scripted::kBytes;
    s.atNs = static_cast<int64_t>(atMs) * plat::kMsNs;
    std::memset(&s.key, 0, sizeof s.key);
    s.bytes = bytes;
    Schedule(std::move(s));
}

// The keyboard goes away at atMs.
void KeyboardGone(uint32_t atMs) {
    plat::Scripted s;
    s.kind = plat::Scripted::kGone;
    s.atNs = static_cast<int64_t>(atMs) * plat::kMsNs;
    std::memset(&s.key, 0, sizeof s.key);
    Schedule(std::move(s));
}

}  // namespace testdev
