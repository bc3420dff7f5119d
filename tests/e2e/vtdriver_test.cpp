// SPDX-License-Identifier: MIT
// vtdriver_test.cpp - the end-to-end driver itself, against small shell
// programs whose output and endings are known.
//
// Rows and columns count from 1, as in the driver.
#include <gtest/gtest.h>

#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>

#include "vtdriver.h"

namespace {

using e2e::Ansi16;
using e2e::ExitStatus;
using e2e::Options;
using e2e::Terminal;

// A shell running script on a UTF-8, 256-colour terminal.
Options Shell(const std::string& script) {
    Options o;
    o.argv = {"/bin/sh", "-c", script};
    o.env = {{"LANG", "C.UTF-8"}, {"TERM", "xterm-256color"}};
    return o;
}

TEST(VtDriver, TextColoursAndAttributes) {
    Terminal t;
    ASSERT_TRUE(
        t.Start(Shell("printf '\\033[2;5H\\033[31;44mred\\033[0m "
                      "\\033[1;97;41mB\\033[0m\\033[7mR\\033[0m"
                      "\\033[4;1H\\342\\224\\214\\342\\226\\210'; read x; exit 7")))
        << t.Error();
    ASSERT_TRUE(t.WaitText(2, 5, "red", 3000)) << t.Dump();
    EXPECT_EQ(Ansi16(t.At(2, 5).fg), 1);
    EXPECT_EQ(Ansi16(t.At(2, 5).bg), 4);
    EXPECT_FALSE(t.At(2, 5).bold);
    e2e::Cell b = t.At(2, 9);
    EXPECT_EQ(b.ch, U'B');
    EXPECT_TRUE(b.bold);
    EXPECT_EQ(Ansi16(b.fg), 15);
    EXPECT_EQ(Ansi16(b.bg), 1);
    EXPECT_TRUE(t.At(2, 10).reverse);
    EXPECT_EQ(Ansi16(t.At(2, 10).fg), -1) << "default colour";
    ASSERT_TRUE(t.WaitText(4, 1, "\u250C\u2588", 3000)) << t.Dump();
    EXPECT_EQ(t.At(4, 1).ch, U'\u250C');
    EXPECT_TRUE(t.Contains("red B"));
    EXPECT_FALSE(t.Contains("blue"));
    t.Send("\n");
    ExitStatus st = t.WaitExit(3000);
    ASSERT_TRUE(st.ended);
    EXPECT_TRUE(st.exited);
    EXPECT_EQ(st.code, 7);
    EXPECT_GT(t.BytesReceived(), 20u);
}

// REP repeats the last character, a line piece of the alternate set or a
// UTF-8 one alike, and the character after a repetition that ends one short
// of the right margin lands in the last column; split reads do not matter.
// The pen and the output as written are there to read.
TEST(VtDriver, RepeatsThePreviousCharacterUpToTheMargin) {
    Terminal t;
    ASSERT_TRUE(t.Start(
        Shell("printf '\\033[1;70H\\033(0q\\033[9bk\\033(B'; sleep 0.1; "
              "printf '\\033[2;1Hab\\033['; sleep 0.1; printf '3bZ\\033[3;78H\\342\\226\\210\\033[1b|'; "
              "printf '\\033[4;1H\\033[44mX'; read x")))
        << t.Error();
    ASSERT_TRUE(t.WaitText(4, 1, "X", 3000)) << t.Dump();
    EXPECT_EQ(t.Text(1, 70, 11), "\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2510")
        << t.Dump();
    EXPECT_EQ(t.Text(2, 1, 6), "abbbbZ");
    EXPECT_EQ(t.Text(3, 78, 3), "\u2588\u2588|");
    EXPECT_EQ(t.PenNotDefault(), "background 4");
    EXPECT_NE(t.Output().find("\x1b[9b"), std::string::npos);
    t.Send("\n");
    EXPECT_TRUE(t.WaitExit(3000).ended);
}

// A character in the last column, then a carriage return and a letter:
// a terminal that waits to wrap (xenl) puts the letter back on that row; one
// that wraps at once on the next, and scrolls when that was the bottom row.
// A UTF-8 character split between two reads wraps once it is whole.
TEST(VtDriver, WrapsAtOnceOnlyWhenAsked) {
    for (const bool atOnce : {false, true}) {
        Terminal t;
        Options o =
            Shell("printf '\\033[3;80H\\342\\224'; sleep 0.1; printf '\\200\\rA\\033[25;80Hz\\rB'; read x");
        o.wrapAtOnce = atOnce;
        ASSERT_TRUE(t.Start(o)) << t.Error();
        ASSERT_TRUE(t.WaitFor([&] { return t.Contains("B"); }, 3000)) << t.Dump();
        t.Settle();
        const int row = atOnce ? 2 : 3;  // the screen scrolled by one
        EXPECT_EQ(t.At(row, 80).ch, U'\u2500') << atOnce << "\n" << t.Dump();
        EXPECT_EQ(t.At(atOnce ? row + 1 : row, 1).ch, U'A') << atOnce << "\n" << t.Dump();
        EXPECT_EQ(t.At(atOnce ? 24 : 25, 80).ch, U'z') << atOnce;
        EXPECT_EQ(t.At(25, 1).ch, U'B') << atOnce;
        t.Send("\n");
        EXPECT_TRUE(t.WaitExit(3000).ended);
    }
}

TEST(VtDriver, CursorAlternateScreenAndBell) {
    Terminal t;
    ASSERT_TRUE(
        t.Start(Shell("printf '\\033[?1049h\\033[?25l\\033[5;10Hx\\007'; read x; "
                      "printf '\\033[?25h\\033[?1049l'; read y")))
        << t.Error();
    ASSERT_TRUE(t.WaitFor([&] { return t.Bells() == 1; }, 3000)) << t.Dump();
    EXPECT_TRUE(t.AltScreen());
    EXPECT_FALSE(t.CursorVisible());
    EXPECT_EQ(t.CursorPos(), std::make_pair(5, 11));
    EXPECT_TRUE(t.HasText(5, 10, "x"));
    t.Send("\n");
    ASSERT_TRUE(t.WaitFor([&] { return !t.AltScreen(); }, 3000)) << t.Dump();
    EXPECT_TRUE(t.CursorVisible());
    EXPECT_FALSE(t.HasText(5, 10, "x")) << "the main screen is back";
}

// Cursor-position reports: a wide answer says column 3 for 2, and requests
// past the ones to answer get none.  The shell shows what it reads.
TEST(VtDriver, CursorReportsWideOrMissingAsAsked) {
    const struct {
        int wideAnswers, cursorAnswers;
        const char* read;
    } cases[] = {
        {0, -1, "x^[[2;2R^[[2;2R^[[2;2R"},
        {1, -1, "x^[[2;3R^[[2;2R^[[2;2R"},
        {1, 1, "x^[[2;3R"},
        {0, 0, "x"},
    };
    for (const auto& c : cases) {
        const std::string title =
            std::to_string(c.wideAnswers) + " wide, " + std::to_string(c.cursorAnswers) + " answered";
        Terminal t;
        Options o = Shell(
            "stty -icanon -echo min 0 time 5; printf '\\033[2;1Hx\\033[6n\\033[6n\\033[6n'; cat -v; "
            "printf '\\033[5;1Hdone'; read x");
        o.wideAnswers = c.wideAnswers;
        o.cursorAnswers = c.cursorAnswers;
        ASSERT_TRUE(t.Start(o)) << t.Error();
        ASSERT_TRUE(t.WaitText(5, 1, "done", 5000)) << title << "\n" << t.Dump();
        EXPECT_EQ(t.Row(2).substr(0, t.Row(2).find_last_not_of(' ') + 1), c.read) << title << "\n"
                                                                                  << t.Dump();
    }
}

TEST(VtDriver, SettleReadsAnUpdateThatCameInPieces) {
    Terminal t;
    ASSERT_TRUE(t.Start(Shell("printf first; sleep 0.05; printf ' second'; read x"))) << t.Error();
    ASSERT_TRUE(t.WaitText(1, 1, "first", 3000)) << t.Dump();
    EXPECT_TRUE(t.Settle(400, 3000));
    EXPECT_TRUE(t.HasText(1, 1, "first second")) << t.Dump();
}

TEST(VtDriver, SizeEnvironmentAndWorkingDirectory) {
    setenv("LINES", "99", 1);
    setenv("TRELVO_DRIVER_GONE", "1", 1);
    Terminal t;
    Options o = Shell(
        "printf '[%s|%s|%s|%s|%s]' \"$(stty size)\" \"$TERM\" \"${LINES-none}\" "
        "\"${TRELVO_DRIVER_GONE-none}\" \"$(pwd)\"; read x");
    o.rows = 10;
    o.cols = 60;
    o.cwd = "/usr";
    o.env.push_back({"TERM", "vt100"});
    o.env.push_back({"TRELVO_DRIVER_GONE", e2e::unsetValue});
    ASSERT_TRUE(t.Start(o)) << t.Error();
    ASSERT_TRUE(t.WaitTextAnywhere("[10 60|vt100|none|none|/usr]", 3000)) << t.Dump();
    EXPECT_EQ(t.Rows(), 10);
    EXPECT_EQ(t.Cols(), 60);
    unsetenv("LINES");
    unsetenv("TRELVO_DRIVER_GONE");
}

TEST(VtDriver, StandardOutputToAFile) {
    const struct {
        bool redirect;
        int code;
    } cases[] = {{false, 0}, {true, 3}};
    for (const auto& c : cases) {
        Terminal t;
        Options o = Shell("test -t 0 || exit 4; test -t 1 || exit 3; exit 0");
        if (c.redirect) o.stdoutPath = "/dev/null";
        ASSERT_TRUE(t.Start(o)) << t.Error();
        ExitStatus st = t.WaitExit(3000);
        ASSERT_TRUE(st.ended) << c.redirect;
        EXPECT_EQ(st.code, c.code) << "redirected: " << c.redirect;
    }
}

TEST(VtDriver, EndingsBySignalKeyAndHangup) {
    const struct {
        const char* title;
        int how;  // 0 signal, 1 Ctrl-C typed, 2 hang-up
        int sig;
    } cases[] = {
        {"SIGTERM sent", 0, SIGTERM},
        {"Ctrl-C typed", 1, SIGINT},
        {"terminal closed", 2, SIGHUP},
    };
    for (const auto& c : cases) {
        Terminal t;
        ASSERT_TRUE(t.Start(Shell("printf ready; exec cat"))) << t.Error();
        ASSERT_TRUE(t.WaitText(1, 1, "ready", 3000)) << c.title << "\n" << t.Dump();
        EXPECT_TRUE(t.Running()) << c.title;
        if (c.how == 0) t.Signal(c.sig);
        if (c.how == 1) t.Send("\x03");
        if (c.how == 2) t.Hangup();
        ExitStatus st = t.WaitExit(2000);
        ASSERT_TRUE(st.ended) << c.title;
        EXPECT_FALSE(st.exited) << c.title;
        EXPECT_EQ(st.signal, c.sig) << c.title;
    }
}

TEST(VtDriver, TerminalModesReadAfterTheProgramEnded) {
    Terminal t;
    ASSERT_TRUE(t.Start(Shell("stty -echo -icanon; exit 0"))) << t.Error();
    ASSERT_TRUE(t.WaitExit(3000).ended);
    struct termios modes;
    ASSERT_TRUE(t.GetTermios(&modes));
    EXPECT_FALSE(modes.c_lflag & ECHO);
    EXPECT_FALSE(modes.c_lflag & ICANON);

    Terminal fresh;
    ASSERT_TRUE(fresh.Start(Shell("exit 0"))) << fresh.Error();
    ASSERT_TRUE(fresh.WaitExit(3000).ended);
    ASSERT_TRUE(fresh.GetTermios(&modes));
    EXPECT_TRUE(modes.c_lflag & ECHO);
    EXPECT_TRUE(modes.c_lflag & ICANON);
}

TEST(VtDriver, WaitsEndAtTheirDeadlineAndNoProcessOutlivesTheDriver) {
    pid_t pid;
    {
        Terminal t;
        // Deaf to the polite signals and to the keyboard.
        ASSERT_TRUE(t.Start(Shell("trap '' INT TERM HUP QUIT; printf up; while :; do read x; done")))
            << t.Error();
        ASSERT_TRUE(t.WaitText(1, 1, "up", 3000)) << t.Dump();
        pid = t.Pid();
        EXPECT_FALSE(t.WaitText(5, 5, "never", 200));
        t.Signal(SIGTERM);
        EXPECT_FALSE(t.WaitExit(200).ended);
    }
    EXPECT_EQ(kill(pid, 0), -1) << "the destructor kills and reaps the program";
}

// Pump returns with the first output; PumpFor reads on to its end.
TEST(VtDriver, PumpForReadsToTheEndOfItsTime) {
    Terminal t;
    ASSERT_TRUE(t.Start(Shell("printf a; sleep 0.3; printf b; sleep 0.3; printf c; read x"))) << t.Error();
    ASSERT_TRUE(t.WaitText(1, 1, "a", 3000)) << t.Dump();
    t.PumpFor(1500);
    EXPECT_TRUE(t.HasText(1, 1, "abc")) << t.Dump();
}

TEST(VtDriver, MissingProgramExits127) {
    Terminal t;
    Options o;
    o.argv = {"/nonexistent/trelvo"};
    ASSERT_TRUE(t.Start(o)) << t.Error();
    ExitStatus st = t.WaitExit(3000);
    ASSERT_TRUE(st.ended);
    EXPECT_EQ(st.code, 127);
}

TEST(VtDriver, PcColoursToAnsi) {
    const int expected[16] = {0, 4, 2, 6, 1, 5, 3, 7, 8, 12, 10, 14, 9, 13, 11, 15};
    for (int pc = 0; pc < 16; ++pc) EXPECT_EQ(e2e::PcToAnsi(pc), expected[pc]) << "PC " << pc;
    e2e::Color rgb;
    rgb.kind = e2e::Color::Rgb;
    rgb.r = 250;
    rgb.g = 60;
    rgb.b = 60;
    EXPECT_EQ(Ansi16(rgb), 9) << "nearest is bright red";
}

}  // namespace
