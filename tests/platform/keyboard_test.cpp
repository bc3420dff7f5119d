// SPDX-License-Identifier: MIT
// Keyboard: the decoder as a pure function over bytes, and the Kbd services
// on the test devices (scripted input, the ESC wait on the settable clock,
// flushing, a keyboard that has gone away).
#include <gtest/gtest.h>

#include "kbd/kbd.h"
#include "kbd/private.h"
#include "os2.h"
#include "testdev.h"

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

// These three are the bits the tests expect in fsState. They are ORed when modifiers combine, so
// Shift+Alt+Right expects S | A.
constexpr USHORT S = plat::kKeyShift;
constexpr USHORT C = plat::kKeyCtrl;
constexpr USHORT A = plat::kKeyAlt;
// The tests compare this with the whole status byte, so a key that arrived with any further status
// bit set would fail.
constexpr UCHAR KEY = KBDTRF_FINAL_CHAR_IN;

// One row of the decoder table: the bytes offered, whether more may follow, and the outcome
// expected of a single DecodeKey call. Trailing bytes that the call should leave alone are part of
// some rows, as in "ab", where only 1 byte is consumed.
struct DecodeCase {
    const char* name;
    // Built from a C string, so a row cannot hold a NUL byte: the text would end there.
    std::string bytes;
    bool more;        // more bytes may still come (the ESC wait runs)
    size_t consumed;  // 0: wait for more
    UCHAR status;     // KEY, or 0 for bytes dropped
    // Compared only when status is KEY; rows that wait or drop bytes carry zeros here.
    UCHAR ch, scan;
    USHORT shift;
};

TEST(KeyDecode, BytesToKeyRecords) {
    // The modifier parameter is 1 plus a bit sum of Shift 1, Alt 2, Ctrl 4 and Meta 8. "\x1b[1;5A"
    // has 5 - 1 = 4, so Ctrl+Up, and 13 - 1 = 12 is Meta and Ctrl, expected as C | A. Cursor keys
    // give character 0xE0 and function keys 0, with the scan code telling them apart. Bad UTF-8
    // loses one byte at a time, so decoding resumes at the very next byte, while an unknown but
    // complete sequence is dropped whole. A valid character outside code page 437 is still a key,
    // with character and scan code 0.
    const DecodeCase cases[] = {
        {"ESC while the wait runs", "\x1b", true, 0, 0, 0, 0, 0},
        {"ESC alone after the wait", "\x1b", false, 1, KEY, 27, 0x01, 0},
        {"ESC ESC is ESC with Alt", "\x1b\x1b", true, 2, KEY, 27, 0x01, A},
        {"ESC x is Alt+x", "\x1bx", true, 2, KEY, 'x', 0x2D, A},
        {"ESC Ctrl-A is Ctrl+Alt+A", "\x1b\x01", true, 2, KEY, 1, 0x1E, C | A},
        {"ESC [ after the wait is Alt+[", "\x1b[", false, 2, KEY, '[', 0x1A, A},
        {"ESC O after the wait is Alt+O", "\x1bO", false, 2, KEY, 'O', 0x18, A},
        {"Up, CSI form", "\x1b[A", true, 3, KEY, 0xE0, 0x48, 0},
        {"Up, SS3 form", "\x1bOA", true, 3, KEY, 0xE0, 0x48, 0},
        {"Down", "\x1b[B", true, 3, KEY, 0xE0, 0x50, 0},
        {"Right", "\x1bOC", true, 3, KEY, 0xE0, 0x4D, 0},
        {"Left", "\x1b[D", true, 3, KEY, 0xE0, 0x4B, 0},
        {"Ctrl+Up", "\x1b[1;5A", true, 6, KEY, 0xE0, 0x48, C},
        {"Shift+Alt+Right", "\x1b[1;4C", true, 6, KEY, 0xE0, 0x4D, S | A},
        {"Ctrl+Shift+Alt+Left", "\x1b[1;8D", true, 6, KEY, 0xE0, 0x4B, S | A | C},
        {"Home, xterm", "\x1b[H", true, 3, KEY, 0xE0, 0x47, 0},
        {"Home, vt", "\x1b[1~", true, 4, KEY, 0xE0, 0x47, 0},
        {"End, SS3", "\x1bOF", true, 3, KEY, 0xE0, 0x4F, 0},
        {"End, rxvt", "\x1b[8~", true, 4, KEY, 0xE0, 0x4F, 0},
        {"PgUp", "\x1b[5~", true, 4, KEY, 0xE0, 0x49, 0},
        {"Shift+PgDn", "\x1b[6;2~", true, 6, KEY, 0xE0, 0x51, S},
        {"Ins", "\x1b[2~", true, 4, KEY, 0xE0, 0x52, 0},
        {"Ctrl+Del", "\x1b[3;5~", true, 6, KEY, 0xE0, 0x53, C},
        {"F1, SS3", "\x1bOP", true, 3, KEY, 0, 0x3B, 0},
        {"F1, Linux console", "\x1b[[A", true, 4, KEY, 0, 0x3B, 0},
        {"Shift+F2, xterm", "\x1b[1;2Q", true, 6, KEY, 0, 0x3C, S},
        {"F4, vt", "\x1b[14~", true, 5, KEY, 0, 0x3E, 0},
        {"F5", "\x1b[15~", true, 5, KEY, 0, 0x3F, 0},
        {"F10", "\x1b[21~", true, 5, KEY, 0, 0x44, 0},
        {"F11", "\x1b[23~", true, 5, KEY, 0, 0x85, 0},
        {"Ctrl+F12", "\x1b[24;5~", true, 7, KEY, 0, 0x86, C},
        {"Shift+Tab", "\x1b[Z", true, 3, KEY, 0, 0x0F, S},
        {"Shift+ESC, modifyOtherKeys", "\x1b[27;2;27~", true, 10, KEY, 27, 0x01, S},
        {"Shift+ESC, CSI u", "\x1b[27;2u", true, 7, KEY, 27, 0x01, S},
        {"ESC, CSI u", "\x1b[27u", true, 5, KEY, 27, 0x01, 0},
        {"Ctrl+a, CSI u", "\x1b[97;5u", true, 7, KEY, 1, 0x1E, C},
        {"Alt+Enter, modifyOtherKeys", "\x1b[27;3;13~", true, 10, KEY, 13, 0x1C, A},
        // Meta (8 in the parameter) counts as Alt: Meta+ESC is no plain ESC.
        {"Meta+ESC, modifyOtherKeys", "\x1b[27;9;27~", true, 10, KEY, 27, 0x01, A},
        {"Meta+ESC, CSI u", "\x1b[27;9u", true, 7, KEY, 27, 0x01, A},
        {"Ctrl+Meta+Up", "\x1b[1;13A", true, 7, KEY, 0xE0, 0x48, C | A},
        {"Ctrl-A", "\x01", true, 1, KEY, 1, 0x1E, C},
        {"Ctrl-Z", "\x1a", true, 1, KEY, 0x1A, 0x2C, C},
        {"Tab is not Ctrl-I", "\t", true, 1, KEY, 9, 0x0F, 0},
        {"CR is Enter", "\r", true, 1, KEY, 13, 0x1C, 0},
        {"LF", "\n", true, 1, KEY, 10, 0x1C, 0},
        {"DEL is Backspace", "\x7f", true, 1, KEY, 8, 0x0E, 0},
        {"Ctrl-H is Backspace", "\x08", true, 1, KEY, 8, 0x0E, 0},
        {"a letter, then more", "ab", true, 1, KEY, 'a', 0x1E, 0},
        {"a capital", "Q", true, 1, KEY, 'Q', 0x10, 0},
        {"space", " ", true, 1, KEY, ' ', 0x39, 0},
        {"UTF-8 e acute", "\xc3\xa9", true, 2, KEY, 0x82, 0, 0},
        {"UTF-8 box corner", "\xe2\x94\x8c", true, 3, KEY, 0xDA, 0, 0},
        {"UTF-8 with no byte in 437", "\xe2\x82\xac", true, 3, KEY, 0, 0, 0},
        {"Alt+e acute", "\x1b\xc3\xa9", true, 3, KEY, 0x82, 0, A},
        {"UTF-8 cut, wait runs", "\xc3", true, 0, 0, 0, 0, 0},
        {"UTF-8 cut, after the wait", "\xc3", false, 1, 0, 0, 0, 0},
        {"UTF-8 overlong", "\xc0\xaf", true, 1, 0, 0, 0, 0},
        {"UTF-8 surrogate", "\xed\xa0\x80", true, 1, 0, 0, 0, 0},
        {"stray continuation byte", "\x80", true, 1, 0, 0, 0, 0},
        {"truncated CSI, wait runs", "\x1b[1;5", true, 0, 0, 0, 0, 0},
        {"truncated CSI, after the wait", "\x1b[1;5", false, 5, 0, 0, 0, 0},
        {"truncated SS3 modifier", "\x1bO5", false, 3, 0, 0, 0, 0},
        {"unknown CSI up to its final", "\x1b[99~x", true, 5, 0, 0, 0, 0},
        {"control byte inside CSI", "\x1b[1\x01", true, 3, 0, 0, 0, 0},
        {"mouse report", "\x1b[<0;10;5M", true, 10, 0, 0, 0, 0},
        {"private report", "\x1b[?1;2c", true, 7, 0, 0, 0, 0},
        {"bracketed paste mark", "\x1b[200~", true, 6, 0, 0, 0, 0},
        {"cursor report", "\x1b[24;80R", true, 8, 0, 0, 0, 0},
        {"CSI with intermediate", "\x1b[1 q", true, 5, 0, 0, 0, 0},
    };
    for (const DecodeCase& c : cases) {
        KBDKEYINFO k;
        // The filler makes a field the decoder forgot to write show as 0xEE; left as zero it could
        // pass for an expected 0.
        std::memset(&k, 0xEE, sizeof k);
        const size_t n = plat::DecodeKey(reinterpret_cast<const unsigned char*>(c.bytes.data()),
                                         c.bytes.size(), c.more, &k);
        EXPECT_EQ(c.consumed, n) << c.name;
        // With nothing consumed there is no result yet, so the record's contents are not checked.
        if (n == 0) continue;
        EXPECT_EQ(c.status, k.fbStatus) << c.name;
        if (c.status != KEY) continue;
        EXPECT_EQ(c.ch, k.chChar) << c.name;
        EXPECT_EQ(c.scan, k.chScan) << c.name;
        EXPECT_EQ(c.shift, k.fsState) << c.name;
    }
}

// Random bytes, each buffer placed at the very end of its allocation: the
// decoder always makes progress, never claims more than it was given, and
// gives a result for every buffer once no more may come.
TEST(KeyDecode, ArbitraryBytesAlwaysMakeProgress) {
    // A fixed seed repeats the same buffers on every run, so the round number in a failure message
    // is enough to reproduce it.
    uint32_t seed = 12345;
    auto next = [&seed] {
        // A linear congruential generator modulo 2^32. The byte is taken from bits 16 to 23
        // because the lowest bits of such a generator repeat after very few steps.
        seed = seed * 1103515245u + 12345u;
        return static_cast<unsigned char>(seed >> 16);
    };
    // Uniform random bytes seldom form an escape sequence or valid UTF-8, so even rounds draw from
    // these 16 bytes and odd rounds use raw ones.
    const unsigned char alphabet[] = {0x1b, '[',  'O',  ';',  '1',  '5', '~',  'A',
                                      'u',  0xc3, 0xa9, 0xe2, 0x80, 'x', 0x01, 0x7f};
    for (int round = 0; round < 3000; ++round) {
        const size_t len = 1 + next() % 80;
        // Allocated at exactly len bytes, so a memory checker can catch a read even one byte past
        // the end.
        std::unique_ptr<unsigned char[]> buf(new unsigned char[len]);
        for (size_t i = 0; i < len; ++i) buf[i] = (round & 1) ? next() : alphabet[next() % sizeof alphabet];
        size_t off = 0;
        int steps = 0;
        while (off < len) {
            KBDKEYINFO k;
            // The same bytes are decoded twice. With more input possible the answer may be 0, so
            // only the upper bound is checked, and off moves by the second call's result alone.
            const size_t waiting = plat::DecodeKey(buf.get() + off, len - off, true, &k);
            ASSERT_LE(waiting, len - off) << "round " << round;
            const size_t n = plat::DecodeKey(buf.get() + off, len - off, false, &k);
            ASSERT_GE(n, 1u) << "round " << round << " at " << off;
            ASSERT_LE(n, len - off) << "round " << round;
            off += n;
            // At least one byte goes per step and len is at most 80, so 80 steps suffice; the
            // limit only stops a runaway loop.
            ASSERT_LT(++steps, 1000);
        }
    }
}

TEST(KeyDecode, OverlongSequenceIsDroppedWithoutWaiting) {
    // Parameters without end and no final byte: the length grows from 2 in steps of 2 up to 200.
    std::string seq = "\x1b[";
    while (seq.size() < 200) seq += "1;";
    KBDKEYINFO k;
    // More input is declared possible, yet the call must not answer 0. Without a cap on length the
    // decoder would wait for a final byte that never comes, holding up every later key.
    const size_t n =
        plat::DecodeKey(reinterpret_cast<const unsigned char*>(seq.data()), seq.size(), true, &k);
    EXPECT_GT(n, 0u);
    EXPECT_LE(n, plat::kMaxKeySequence);
    EXPECT_EQ(0, k.fbStatus);
}

// ---- the services on the test devices ---------------------------------------

class KeyboardTest : public ::testing::Test {
  protected:
    void SetUp() override { testdev::Reset(); }

    // Polls once without blocking. The call returns 0 even when there is no key, so callers look
    // at fbStatus, and the filler proves that the service wrote it. The check is EXPECT because
    // ASSERT cannot be used in a function that returns a value.
    static KBDKEYINFO Read() {
        KBDKEYINFO k;
        std::memset(&k, 0xEE, sizeof k);
        EXPECT_EQ(0, KbdCharIn(&k, IO_NOWAIT, 0));
        return k;
    }
};

TEST_F(KeyboardTest, NoWaitWithNothingTypedReturnsAtOnce) {
    const KBDKEYINFO k = Read();
    EXPECT_EQ(0, k.fbStatus & KBDTRF_FINAL_CHAR_IN);
}

// PushKey supplies a finished key record and PushInput raw bytes for the decoder; both must come
// out in one common order, each no earlier than its due time in milliseconds.
TEST_F(KeyboardTest, PushedKeysAndBytesArriveInOrderWhenDue) {
    testdev::PushKey('a', 0, 0x1E, 0);
    testdev::PushInput("\x1b[A", 0);
    testdev::PushKey('z', KBDSTF_CAPSLOCK_ON, 0x2C, 200);

    KBDKEYINFO k = Read();
    EXPECT_EQ(KEY, k.fbStatus);
    EXPECT_EQ('a', k.chChar);
    EXPECT_EQ(0x1E, k.chScan);
    k = Read();
    EXPECT_EQ(0xE0, k.chChar);
    EXPECT_EQ(0x48, k.chScan);
    EXPECT_EQ(0, Read().fbStatus);  // 'z' is not due yet

    DosSleep(250);
    k = Read();
    EXPECT_EQ('z', k.chChar);
    // The Caps Lock state given to PushKey reaches the reader unchanged.
    EXPECT_EQ(KBDSTF_CAPSLOCK_ON, k.fsState);
    EXPECT_EQ(0, Read().fbStatus);
}

TEST_F(KeyboardTest, EscAloneArrivesOnceTheWaitHasPassed) {
    testdev::PushInput("\x1b", 0);
    EXPECT_EQ(0, Read().fbStatus);
    DosSleep(32);  // 62.5 ms: still within the 100 ms wait
    EXPECT_EQ(0, Read().fbStatus);
    // The second sleep brings the clock to 125 ms, past the 100 ms wait.
    DosSleep(32);
    const KBDKEYINFO k = Read();
    EXPECT_EQ(KEY, k.fbStatus);
    EXPECT_EQ(27, k.chChar);
    EXPECT_EQ(0x01, k.chScan);
    EXPECT_EQ(0, k.fsState);
    EXPECT_EQ(0, Read().fbStatus);
}

TEST_F(KeyboardTest, EscFollowedWithinTheWaitIsAlt) {
    testdev::PushInput("\x1b", 0);
    testdev::PushInput("x", 50);
    // This read finds only ESC and must leave it queued; otherwise the x due at 50 ms would arrive
    // as a plain letter.
    EXPECT_EQ(0, Read().fbStatus);
    DosSleep(50);  // 62.5 ms
    const KBDKEYINFO k = Read();
    EXPECT_EQ('x', k.chChar);
    EXPECT_EQ(A, k.fsState);
}

TEST_F(KeyboardTest, EscDelayComesFromTheEnvironment) {
    setenv("ESCDELAY", "10", 1);
    // SetUp's Reset ran before the variable was set, so the devices are made fresh again under the
    // new value.
    testdev::Reset();
    testdev::PushInput("\x1b", 0);
    DosSleep(32);  // 62.5 ms: past a 10 ms wait
    EXPECT_EQ(27, Read().chChar);
    // The environment belongs to the whole process, and other tests count on the default 100 ms.
    // The checks above are EXPECT, so a failure still reaches this line.
    unsetenv("ESCDELAY");
}

// What each ESCDELAY makes of the ESC wait: 0 is no wait at all, a value
// set but empty or not a number is the default, never 0.
TEST_F(KeyboardTest, EscDelayValuesTable) {
    // A number must fill the whole value, so "10ms" falls back to 100 just as "abc" and "-5" do,
    // while a number that is too large is capped: 70000 becomes 60000.
    const struct {
        const char* value;  // nullptr: not set
        int64_t ms;
    } cases[] = {
        {nullptr, 100}, {"", 100},     {"0", 0},    {"10", 10},       {"250", 250},
        {"abc", 100},   {"10ms", 100}, {"-5", 100}, {"70000", 60000},
    };
    for (const auto& c : cases) {
        const std::string name = c.value == nullptr ? "unset" : "\"" + std::string(c.value) + "\"";
        if (c.value == nullptr)
            unsetenv("ESCDELAY");
        else
            setenv("ESCDELAY", c.value, 1);
        // The function answers in nanoseconds, hence the factor; the table holds milliseconds.
        EXPECT_EQ(plat::EscDelayFromEnv(), c.ms * plat::kMsNs) << "ESCDELAY " << name;
        // ESC alone: there at once only without a wait, and once it is over.
        testdev::Reset();
        testdev::PushInput("\x1b", 0);
        // Compares two truths: ESC must be readable at once when the wait is 0 and must not be
        // otherwise.
        EXPECT_EQ(c.ms == 0, Read().chChar == 27) << "ESCDELAY " << name << ": ESC at 0 ms";
        if (c.ms > 0) {
            DosSleep(static_cast<ULONG>(c.ms));
            EXPECT_EQ(27, Read().chChar) << "ESCDELAY " << name << ": ESC after " << c.ms << " ms";
        }
    }
    // The last row leaves the variable set to "70000", which would slow ESC in later tests.
    unsetenv("ESCDELAY");
}

TEST_F(KeyboardTest, FlushDiscardsWhatHasArrivedButNotWhatIsToCome) {
    testdev::PushKey('a', 0, 0x1E, 0);
    // The trailing ESC is still in its wait when the flush comes. Were it kept, its 100 ms would
    // be over at the 125 ms read and it would come ahead of 'd'.
    testdev::PushInput("bc\x1b", 0);
    testdev::PushKey('d', 0, 0x20, 100);
    EXPECT_EQ(0, KbdFlushBuffer(0));
    EXPECT_EQ(0, Read().fbStatus);
    DosSleep(125);
    EXPECT_EQ('d', Read().chChar);
}

// Once the keyboard is gone, ESC replaces everything: 'a', already due before the loss, and 'b',
// due at 10 ms and so before the second read at 62.5 ms, must never show up.
TEST_F(KeyboardTest, GoneKeyboardReadsEscForever) {
    testdev::PushKey('a', 0, 0x1E, 0);
    testdev::KeyboardGone(0);
    testdev::PushKey('b', 0, 0x30, 10);
    for (int i = 0; i < 3; ++i) {
        const KBDKEYINFO k = Read();
        EXPECT_EQ(KEY, k.fbStatus) << i;
        EXPECT_EQ(27, k.chChar) << i;
        EXPECT_EQ(0x01, k.chScan) << i;
        EXPECT_EQ(0, k.fsState) << i;
        DosSleep(32);
    }
    // Flushing must not use up the ESC, since it stands for a lasting state and not for a queued
    // key.
    EXPECT_EQ(0, KbdFlushBuffer(0));
    EXPECT_EQ(27, Read().chChar);
    KBDKEYINFO k;
    ASSERT_EQ(0, KbdCharIn(&k, IO_WAIT, 0));  // a wait ends at once
    EXPECT_EQ(27, k.chChar);
}

TEST_F(KeyboardTest, HangupMakesEveryReadEsc) {
    // The platform's own entry rather than the test device's scripted one; it takes no time and
    // holds from the next read on.
    plat::KeyboardGone();
    EXPECT_EQ(27, Read().chChar);
    EXPECT_EQ(27, Read().chChar);
}

TEST_F(KeyboardTest, WaitReturnsAKeyThatIsThere) {
    testdev::PushInput("q", 0);
    KBDKEYINFO k;
    // ASSERT, because k is not initialised and would be meaningless to check after a failed call.
    ASSERT_EQ(0, KbdCharIn(&k, IO_WAIT, 0));
    EXPECT_EQ(KEY, k.fbStatus);
    EXPECT_EQ('q', k.chChar);
}

TEST_F(KeyboardTest, DetachedKeyboardAnswers464) {
    testdev::PushKey('a');
    testdev::SetDetached(true);
    KBDKEYINFO k;
    EXPECT_EQ(ERROR_KBD_DETACHED, KbdCharIn(&k, IO_NOWAIT, 0));
    EXPECT_EQ(ERROR_KBD_DETACHED, KbdFlushBuffer(0));
    testdev::SetDetached(false);
    // The key pushed before detaching is still there, so neither the refused read nor the refused
    // flush touched the queue.
    EXPECT_EQ('a', Read().chChar);
}

}  // namespace
