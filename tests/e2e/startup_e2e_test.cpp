// SPDX-License-Identifier: MIT
// startup_e2e_test.cpp - endings while the program is still starting: keys
// and signals at chosen moments after its first request to the terminal (the
// cursor-position request of its width measure), on a terminal that never
// answers it and on one that answers late.  Whenever it comes, the ending is
// the one the README gives for that moment, no signal is lost, and the
// terminal is as it was found.
//
// TRELVO_STARTUP_TRIES (default 1) repeats every case that many times.
#include <gtest/gtest.h>

#include <signal.h>
#include <termios.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "vtdriver.h"

#ifndef TRELMON_PATH
#error "TRELMON_PATH must name the program under test"
#endif

namespace {

using e2e::ExitStatus;
using e2e::Options;
using e2e::Terminal;

constexpr int kExitMs = 5000;

Options Program(bool answers) {
    Options o;
    o.argv = {TRELMON_PATH, "NULL", "NULL"};
    o.env = {{"LANG", "C.UTF-8"},
             {"LC_ALL", "C.UTF-8"},
             {"TERM", "xterm-256color"},
             {"TAVCOLOR", e2e::unsetValue}};
    o.cursorAnswers = answers ? -1 : 0;
    return o;
}

// What comes, and how it may end the program.
struct Event {
    const char* name;
    const char* key;  // typed; null: sig is sent
    int sig;
    // The notice it must show before the program ends (the program's
    // handlers are in by then); null: it may end at once, dying of sig, or
    // show a termination notice first.
    const char* notice;
};

const Event kEvents[] = {
    {"Ctrl-C", "\x03", SIGINT, nullptr},
    {"Ctrl-\\", "\x1c", SIGQUIT, nullptr},
    {"SIGTERM", nullptr, SIGTERM, nullptr},
    {"SIGHUP", nullptr, SIGHUP, nullptr},
    {"SIGUSR1", nullptr, SIGUSR1, "Unsupported user flag A signal received."},
    {"SIGUSR2", nullptr, SIGUSR2, "Unsupported user flag B signal received."},
};

struct termios FoundModes() {
    Terminal t;
    struct termios m = {};
    Options o = Program(true);
    o.argv = {"/bin/sleep", "30"};
    EXPECT_TRUE(t.Start(o)) << t.Error();
    EXPECT_TRUE(t.GetTermios(&m));
    t.Kill();
    return m;
}

int Tries() {
    const char* s = std::getenv("TRELVO_STARTUP_TRIES");
    const int n = s ? std::atoi(s) : 1;
    return n > 0 ? n : 1;
}

using Clock = std::chrono::steady_clock;

int MsSince(Clock::time_point t0) {
    return int(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t0).count());
}

// Reads the program's output until ms after t0.
void PumpUntil(Terminal& t, Clock::time_point t0, int ms) {
    for (int left = ms - MsSince(t0); left > 0; left = ms - MsSince(t0)) t.PumpFor(left < 2 ? left : 2);
}

// One run: the event delayMs after the cursor-position request (answered
// answerMs after it, or never when answerMs < 0).  Returns a failure's
// description, empty when all held.
std::string RunOnce(const Event& e, int delayMs, int answerMs, const struct termios& found) {
    Terminal t;
    if (!t.Start(Program(false))) return "cannot start: " + t.Error();
    if (!t.WaitFor([&] { return t.Output().find("\x1b[6n") != std::string::npos; }, kExitMs))
        return "no cursor-position request";
    const Clock::time_point t0 = Clock::now();
    bool answered = answerMs < 0;
    if (!answered && answerMs <= delayMs) {
        PumpUntil(t, t0, answerMs);
        t.Send("\x1b[2;2R");
        answered = true;
    }
    PumpUntil(t, t0, delayMs);
    if (e.key)
        t.Send(e.key);
    else
        t.Signal(e.sig);
    if (!answered) {
        PumpUntil(t, t0, answerMs);
        t.Send("\x1b[2;2R");
    }
    // A notice that comes waits for ESC.
    bool noticed = false;
    const auto noticeUp = [&] { return t.Row(4).find("received") != std::string::npos; };
    ExitStatus st;
    for (int i = 0; i < 2 && !(st = t.WaitExit(0)).ended; ++i) {
        if (!t.WaitFor([&] { return noticeUp() || !t.Running(); }, kExitMs)) break;
        if (!t.Running()) break;
        if (e.notice != nullptr && t.Row(4).find(e.notice) == std::string::npos) continue;
        noticed = true;
        t.Settle();
        t.Send("\x1b");
        t.WaitFor([&] { return !noticeUp() || !t.Running(); }, kExitMs);
    }
    st = t.WaitExit(kExitMs);
    std::string why;
    if (!st.ended) {
        why += "still running; ";
        t.Kill();
    }
    if (e.notice != nullptr && !noticed) why += std::string("no notice \"") + e.notice + "\"; ";
    if (st.ended) {
        if (e.notice != nullptr || (noticed && st.exited)) {
            if (!st.exited || st.code != 255) why += "not exit status 255 after its notice; ";
        } else if (st.exited || st.signal != e.sig) {
            why += "ended by " +
                   (st.exited ? "exit " + std::to_string(st.code) : "signal " + std::to_string(st.signal)) +
                   ", not by its signal; ";
        }
    }
    if (t.AltScreen()) why += "alternate screen still on; ";
    if (!t.CursorVisible()) why += "cursor still hidden; ";
    struct termios now;
    if (!t.GetTermios(&now)) {
        why += "no modes to read; ";
    } else if (now.c_lflag != found.c_lflag || now.c_iflag != found.c_iflag || now.c_oflag != found.c_oflag ||
               std::memcmp(now.c_cc, found.c_cc, sizeof now.c_cc) != 0) {
        why += "modes not as found; ";
    }
    if (!t.PenNotDefault().empty()) why += "pen left at " + t.PenNotDefault() + "; ";
    return why;
}

void RunTable(int answerMs) {
    const struct termios found = FoundModes();
    const int tries = Tries();
    for (const Event& e : kEvents)
        for (int delay : {0, 10, 30, 60, 85}) {
            int failed = 0;
            std::string first;
            for (int i = 0; i < tries; ++i) {
                const std::string why = RunOnce(e, delay, answerMs, found);
                if (!why.empty() && failed++ == 0) first = why;
            }
            EXPECT_EQ(failed, 0) << e.name << " " << delay << " ms after the request: " << failed << " of "
                                 << tries << " runs failed, the first with: " << first;
            if (tries > 1)
                std::printf("[ CASE ] %s at %d ms: %d of %d held\n", e.name, delay, tries - failed, tries);
        }
}

TEST(StartUp, KeysAndSignalsWhileTheTerminalNeverAnswers) { RunTable(-1); }

TEST(StartUp, KeysAndSignalsWhileTheTerminalAnswersLate) { RunTable(50); }

}  // namespace
