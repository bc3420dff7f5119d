// SPDX-License-Identifier: MIT
// keys.cpp - scripted keys: the test devices' KeySource.
//
// A test pushes keys, terminal bytes and the keyboard's going away, each due
// at a time on the settable clock; the Kbd services take them as they come
// due and decode the bytes as they decode a terminal's.
#include "internal.h"
#include "kbd/private.h"
#include "numbers.h"
#include "testdev.h"
#include "testdev/private.h"

#include <cstring>
#include <deque>
#include <string>

namespace plat {

namespace {

// A scripted input of the test devices, due at atNs on the settable clock.
struct Scripted {
    enum Kind { kKey, kBytes, kGone } kind;
    int64_t atNs;
    KBDKEYINFO key;
    std::string bytes;
};

// The inputs not yet due, in order of atNs, ties in push order.  kbd.mu
// guards it.
std::deque<Scripted>& Script() {
    static std::deque<Scripted>* s = new std::deque<Scripted>;  // never destroyed
    return *s;
}

// The inputs that are due.  kbd.mu held.
void ApplyScript(KbdState& k) {
    const int64_t now = NowNs();
    std::deque<Scripted>& script = Script();
    while (!script.empty() && script.front().atNs <= now) {
        Scripted s = std::move(script.front());
        script.pop_front();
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

// The next scripted input's time, or -1.
int64_t NextScripted(const KbdState&, int64_t) {
    const std::deque<Scripted>& script = Script();
    return script.empty() ? -1 : script.front().atNs;
}

bool ScriptedDue(const KbdState&, int64_t now) {
    const std::deque<Scripted>& script = Script();
    return !script.empty() && script.front().atNs <= now;
}

// Keeps the script in time order; inputs at the same time stay in the order
// pushed.
void Schedule(Scripted s) {
    KbdState& k = Keyboard();
    std::lock_guard<Lock> lock(k.mu);
    std::deque<Scripted>& script = Script();
    auto it = script.end();
    while (it != script.begin() && (it - 1)->atNs > s.atNs) --it;
    script.insert(it, std::move(s));
    k.cv.notify_all();
}

// An input of the given kind due at atMs, its key record cleared.
Scripted At(Scripted::Kind kind, uint32_t atMs) {
    Scripted s;
    s.kind = kind;
    s.atNs = static_cast<int64_t>(atMs) * kMsNs;
    std::memset(&s.key, 0, sizeof s.key);
    return s;
}

const KeySource kTestKeySource = {ApplyScript, NextScripted, ScriptedDue};

}  // namespace

void UseTestKeySource() { InstallKeySource(&kTestKeySource); }

// Test devices: no keys, no script, the keyboard present.
void KeyboardTestReset() {
    KbdState& k = Keyboard();
    std::lock_guard<Lock> lock(k.mu);
    k.keys.clear();
    k.raw.clear();
    Script().clear();
    k.rawLastNs = 0;
    k.gone = false;
    k.lost = false;
    k.escDelayNs = EscDelayFromEnv();
    k.cv.notify_all();
}

}  // namespace plat

namespace testdev {

// A finished key record, due at atMs.
void PushKey(UCHAR ch, USHORT shift, UCHAR scan, uint32_t atMs) {
    plat::Scripted s = plat::At(plat::Scripted::kKey, atMs);
    s.key.chChar = ch;
    s.key.chScan = scan;
    s.key.fsState = shift;
    s.key.fbStatus = KBDTRF_FINAL_CHAR_IN;
    plat::Schedule(std::move(s));
}

// Terminal bytes, due at atMs, for the decoder.
void PushInput(const std::string& bytes, uint32_t atMs) {
    plat::Scripted s = plat::At(plat::Scripted::kBytes, atMs);
    s.bytes = bytes;
    plat::Schedule(std::move(s));
}

// The keyboard goes away at atMs.
void KeyboardGone(uint32_t atMs) { plat::Schedule(plat::At(plat::Scripted::kGone, atMs)); }

}  // namespace testdev
