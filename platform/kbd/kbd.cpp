// SPDX-License-Identifier: MIT
// kbd.cpp - the Kbd services and the key queue: KbdCharIn, KbdFlushBuffer.
//
// Owns the bytes received and not yet decoded, the keys decoded and not yet
// read, and the knowledge that the keyboard is gone for good.  The bytes come
// from the input source (kbd/hostkeys.cpp on the host, the script of the test
// devices in testdev/keys.cpp) and are decoded by keydecode.cpp, with the ESC
// wait measured on the kernel's clock (so the settable clock drives it in
// tests).
#include "internal.h"
#include "kbd/private.h"
#include "numbers.h"

#include <cstdlib>
#include <cstring>

namespace plat {

// The keyboard's state.
KbdState& Keyboard() {
    static KbdState* k = new KbdState;  // never destroyed
    return *k;
}

std::atomic<const KeySource*> gKeySource{&kHostKeySource};

void InstallKeySource(const KeySource* source) { gKeySource.store(source, std::memory_order_relaxed); }

// ESCDELAY in milliseconds, as ncurses reads it.
int64_t EscDelayFromEnv() {
    const char* s = std::getenv("ESCDELAY");
    if (s == nullptr || *s == 0) return kDefaultEscDelayMs * kMsNs;
    char* end = nullptr;
    const long ms = std::strtol(s, &end, 10);
    if (*end != 0 || ms < 0) return kDefaultEscDelayMs * kMsNs;
    return static_cast<int64_t>(ms > 60000 ? 60000 : ms) * kMsNs;
}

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

namespace {

// The ESC key record that a gone keyboard reads.
KBDKEYINFO EscKey() {
    KBDKEYINFO k;
    std::memset(&k, 0, sizeof k);
    k.chChar = 27;
    k.chScan = 0x01;
    k.fbStatus = KBDTRF_FINAL_CHAR_IN;
    return k;
}

// Brings in the input that has arrived.  kbd.mu held.
void Pull(KbdState& k) {
    if (k.lost.load()) k.gone = true;
    KeySourceInUse().pull(k);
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

// When it is worth looking again: the ESC wait running out, or the next
// time the source may have input.  kbd.mu held.
int64_t NextLook(const KbdState& k, int64_t now) {
    int64_t due = -1;
    if (!k.raw.empty()) due = k.rawLastNs + k.escDelayNs;
    const int64_t input = KeySourceInUse().nextInput(k, now);
    if (input >= 0 && (due < 0 || input < due)) due = input;
    return due;
}

struct WaitCtx {
    KbdState* k;
    int64_t due;
};

// The IO_WAIT predicate: input is there to pull, the keyboard is gone, or
// the look-again time has come.
bool Lookable(void* p) {
    const WaitCtx* w = static_cast<const WaitCtx*>(p);
    if (w->k->gone || w->k->lost.load() || !w->k->keys.empty()) return true;
    const int64_t now = NowNs();
    if (KeySourceInUse().inputDue(*w->k, now)) return true;
    return w->due >= 0 && now >= w->due;
}

// What every keyboard service asks after the kernel's gate: the terminal,
// then the handle.
USHORT EnterKbd(HKBD hkbd) {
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
    std::lock_guard<Lock> lock(k.mu);
    k.gone = true;
    k.cv.notify_all();
}

// Typed before the first read: held ahead of what the terminal has now.
void KeyboardTypedAhead(const char* bytes, size_t len) {
    if (len == 0) return;
    KbdState& k = Keyboard();
    std::lock_guard<Lock> lock(k.mu);
    k.raw.insert(0, bytes, len);
    k.rawLastNs = NowNs();
}

}  // namespace plat

// Reads a key: IO_NOWAIT returns at once (fbStatus 0 when there was none),
// IO_WAIT waits for one.
static USHORT KbdCharInBody(plat::InService in, PKBDKEYINFO key, USHORT wait, HKBD hkbd) {
    if (USHORT rc = plat::EnterKbd(hkbd)) return rc;
    if (!key || (wait != IO_WAIT && wait != IO_NOWAIT)) return ERROR_INVALID_PARAMETER;
    plat::KbdState& k = plat::Keyboard();
    for (;;) {
        {
            const std::lock_guard<plat::Lock> lock(k.mu);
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
        plat::BeforeBlock();
        {
            std::unique_lock<plat::Lock> lock(k.mu);
            plat::WaitCtx w = {&k, plat::NextLook(k, plat::NowNs())};
            plat::WaitUntil(lock, k.cv, w.due, plat::Lookable, &w);
        }
        if (USHORT rc = plat::ServiceEnter(in, "KbdCharIn")) return rc;
    }
}

USHORT KbdCharIn(PKBDKEYINFO key, USHORT wait, HKBD hkbd) {
    return plat::Service("KbdCharIn", KbdCharInBody, key, wait, hkbd);
}

// Discards the keys decoded and every byte that can be read now.
static USHORT KbdFlushBufferBody(plat::InService, HKBD hkbd) {
    if (USHORT rc = plat::EnterKbd(hkbd)) return rc;
    plat::KbdState& k = plat::Keyboard();
    const std::lock_guard<plat::Lock> lock(k.mu);
    // Again while a pull brought bytes: the terminal may hold more than one
    // read takes.
    for (int round = 0; round < 64; ++round) {
        plat::Pull(k);
        const bool more = !k.raw.empty();
        k.keys.clear();
        k.raw.clear();
        if (!more) break;
    }
    return NO_ERROR;
}

USHORT KbdFlushBuffer(HKBD hkbd) { return plat::Service("KbdFlushBuffer", KbdFlushBufferBody, hkbd); }
