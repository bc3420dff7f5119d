// SPDX-License-Identifier: MIT
// trelmon_e2e_test.cpp - the built program in a pseudo-terminal: what the user
// sees on the screen, how each ending leaves the terminal, exit codes.
//
// Rows and columns count from 1, as the program's own screen routines do.
// Nothing here sleeps a fixed time: every step waits for what the screen, the
// bell or the process shows, with a deadline.
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "bars.h"
#include "probes.h"
#include "vtdriver.h"

#ifndef TRELMON_PATH
#error "TRELMON_PATH must name the program under test"
#endif

namespace {

using e2e::Ansi16;
using e2e::ExitStatus;
using e2e::Options;
using e2e::PcToAnsi;
using e2e::Terminal;

// Deadlines: the program should need a fraction of these.
constexpr int kShowMs = 5000;
constexpr int kExitMs = 5000;

const char* const kProgramName = "Trelvo V1.10 - Written by Quenmoss";
const char* const kUsage = "Command syntax error - Usage: TRELMON [swappath|NULL] [spoolpath|NULL]";
const char* const kTerminatePrompt = "Press ESC key to terminate program.";
const char* const kContinuePrompt = "Press ESC key to continue.";
const char* const kFullBlock = "\u2588";

// The colours of one cell as a PC attribute byte would give them.
::testing::AssertionResult HasAttr(const Terminal& t, int row, int col, int attr) {
    e2e::Cell cell = t.At(row, col);
    int fg = Ansi16(cell.fg), bg = Ansi16(cell.bg);
    int wantFg = PcToAnsi(attr & 0x0F), wantBg = PcToAnsi((attr >> 4) & 0x07);
    if (fg == wantFg && bg == wantBg) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure()
           << "cell " << row << "," << col << " has ANSI colours " << fg << " on " << bg << ", attribute 0x"
           << std::hex << attr << " gives " << std::dec << wantFg << " on " << wantBg;
}

// The background of one cell as a PC attribute byte would give it.
::testing::AssertionResult HasBackground(const Terminal& t, int row, int col, int attr) {
    int bg = Ansi16(t.At(row, col).bg), want = PcToAnsi((attr >> 4) & 0x07);
    if (bg == want) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure()
           << "cell " << row << "," << col << " background " << bg << ", expected " << want;
}

// Number of full blocks from column 25 of a bar row, read to the right edge
// so that a bar longer than its 51 cells shows.
int BarCellsToEdge(const Terminal& t, int row) { return e2e::BarCells(t, row, {80}); }

// True when a row shows nothing but blanks.
bool RowBlank(const Terminal& t, int row) { return t.Row(row).find_first_not_of(' ') == std::string::npos; }

class TrelmonTest : public ::testing::Test {
  protected:
    void SetUp() override {
        char tmpl[] = "/tmp/trelvo-e2e-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
        swap_ = dir_ + "/swap";
        spool_ = dir_ + "/spool";
        ASSERT_EQ(mkdir(swap_.c_str(), 0755), 0);
        ASSERT_EQ(mkdir(spool_.c_str(), 0755), 0);
        // 3 MB: (3,145,728 - 655,360) / 131,072 + 1 = 20 cells.
        MakeFile(swap_ + "/SWAPPER.DAT", 3 * 1024 * 1024);
        // Three spool files, 16 KB in all: 4 cells of count, 5 of size.  The
        // lower-case one counts too; a directory and another extension don't.
        MakeFile(spool_ + "/SPL0001.SL1", 4096);
        MakeFile(spool_ + "/SPL0002.SL1", 4096);
        MakeFile(spool_ + "/spl0003.sl1", 8192);
        MakeFile(spool_ + "/SPL0005.TXT", 100000);
        ASSERT_EQ(mkdir((spool_ + "/SPL0004.SL1").c_str(), 0755), 0);
    }

    void TearDown() override {
        std::string cmd = "rm -rf '" + dir_ + "'";
        if (system(cmd.c_str()) != 0) ADD_FAILURE() << "cleanup of " << dir_;
    }

    // A file of size bytes, sparse.
    void MakeFile(const std::string& path, off_t size) {
        int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ASSERT_GE(fd, 0) << path;
        ASSERT_EQ(ftruncate(fd, size), 0) << path;
        close(fd);
    }

    // The options of a usual run: UTF-8, a 256-colour terminal, no TAVCOLOR or
    // NO_COLOR.
    Options Base(std::vector<std::string> args) const {
        Options o;
        o.argv.push_back(TRELMON_PATH);
        for (std::string& a : args) o.argv.push_back(a);
        o.env = {{"LANG", "C.UTF-8"},
                 {"LC_ALL", "C.UTF-8"},
                 {"TERM", "xterm-256color"},
                 {"TAVCOLOR", e2e::unsetValue},
                 {"NO_COLOR", e2e::unsetValue}};
        o.cwd = dir_;
        return o;
    }

    // The program with NULL NULL in a private mount namespace where source
    // is bound over /proc/<file>; false where the test may make no such
    // namespace.
    static bool WithProcHidden(const std::string& source, const char* file, Options* o) {
        const std::string hide = "mount --bind '" + source + "' /proc/" + file;
        if (system(("unshare -m sh -c \"" + hide + "\" 2>/dev/null").c_str()) != 0) return false;
        o->argv = {"/usr/bin/unshare", "-m", "/bin/sh", "-c", hide + " && exec '" TRELMON_PATH "' NULL NULL"};
        return true;
    }

    // Both gauges' directories.
    Options Monitor() const { return Base({swap_, spool_}); }

    // Starts the program or fails the test.
    void Start(Terminal& t, const Options& o) { ASSERT_TRUE(t.Start(o)) << t.Error(); }

    // The title is up: the program is initialised and its handlers are in.
    void WaitTitle(Terminal& t) {
        ASSERT_TRUE(t.WaitText(3, 27, "Written by Quenmoss", kShowMs)) << t.Dump();
        t.Settle();
    }

    // A pop-up or notice is up with this message; the rest of it is drawn.
    void WaitMessage(Terminal& t, const std::string& message, const std::string& title) {
        ASSERT_TRUE(t.WaitText(4, 3, message, kShowMs)) << title << "\n" << t.Dump();
        t.Settle();
    }

    // A key that the pop-up refuses sounds the bell and changes nothing.
    void ExpectRefused(Terminal& t, const std::string& key, const std::string& title) {
        unsigned bells = t.Bells();
        t.Send(key);
        EXPECT_TRUE(t.WaitFor([&] { return t.Bells() > bells; }, kShowMs))
            << title << ": no bell for a refused key";
        EXPECT_TRUE(t.Running()) << title << ": the process ended on a refused key";
    }

    // Sends ESC and expects the process to end with exit code 255.
    void EscEnds(Terminal& t, const std::string& title) {
        t.Send("\x1b");
        ExitStatus st = t.WaitExit(kExitMs);
        ASSERT_TRUE(st.ended) << title << ": still running after ESC\n" << t.Dump();
        EXPECT_TRUE(st.exited) << title << ": died of signal " << st.signal;
        EXPECT_EQ(st.code, 255) << title;
    }

    // Every ending gives the terminal back as it was found.
    void ExpectTerminalGivenBack(Terminal& t, const std::string& title) {
        EXPECT_FALSE(t.AltScreen()) << title << ": still on the alternate screen";
        EXPECT_TRUE(t.CursorVisible()) << title << ": cursor still hidden";
        struct termios modes;
        ASSERT_TRUE(t.GetTermios(&modes)) << title;
        EXPECT_TRUE(modes.c_lflag & ECHO) << title << ": echo off";
        EXPECT_TRUE(modes.c_lflag & ICANON) << title << ": line mode off";
    }

    // A 7-row frame with rules on rows 3 and 5, as both pop-ups draw it.
    void ExpectSevenRowFrame(const Terminal& t, const std::string& title) {
        EXPECT_TRUE(t.HasText(1, 1, "\u250C\u2500")) << title << "\n" << t.Dump();
        EXPECT_TRUE(t.HasText(1, 80, "\u2510")) << title;
        EXPECT_TRUE(t.HasText(3, 1, "\u251C\u2500")) << title;
        EXPECT_TRUE(t.HasText(3, 80, "\u2524")) << title;
        EXPECT_TRUE(t.HasText(5, 1, "\u251C\u2500")) << title;
        EXPECT_TRUE(t.HasText(5, 80, "\u2524")) << title;
        EXPECT_TRUE(t.HasText(7, 1, "\u2514\u2500")) << title;
        EXPECT_TRUE(t.HasText(7, 79, "\u2500\u2518")) << title;
        EXPECT_TRUE(t.HasText(2, 1, "\u2502")) << title;
        EXPECT_TRUE(t.HasText(6, 80, "\u2502")) << title;
    }

    std::string dir_, swap_, spool_;
};

// ---- title and start-up -------------------------------------------------------

TEST_F(TrelmonTest, TitleScreen) {
    Terminal t;
    Start(t, Monitor());
    WaitTitle(t);
    EXPECT_TRUE(t.HasText(1, 25, "\u250C\u2500")) << t.Dump();
    EXPECT_TRUE(t.HasText(1, 50, "\u2500\u2510"));
    EXPECT_TRUE(t.HasText(2, 25, "\u2502"));
    EXPECT_TRUE(t.HasText(2, 51, "\u2502"));
    EXPECT_TRUE(t.HasText(4, 25, "\u2514\u2500"));
    EXPECT_TRUE(t.HasText(4, 50, "\u2500\u2518"));
    EXPECT_TRUE(t.HasText(2, 27, " Trelvo V1.10"));
    EXPECT_TRUE(t.HasText(3, 27, "Written by Quenmoss"));
    EXPECT_TRUE(HasAttr(t, 2, 28, 0x17));
    EXPECT_TRUE(HasAttr(t, 3, 27, 0x17));
    EXPECT_TRUE(HasAttr(t, 1, 25, 0x17));
    // The rest of the screen is blank in 0x1F; row 25 is never used.
    EXPECT_TRUE(RowBlank(t, 25));
    EXPECT_TRUE(HasBackground(t, 25, 1, 0x1F));
    EXPECT_TRUE(HasBackground(t, 1, 1, 0x1F));
    EXPECT_TRUE(HasBackground(t, 3, 60, 0x1F));
    EXPECT_FALSE(t.CursorVisible());
    EXPECT_TRUE(t.AltScreen());
    EXPECT_GT(t.BytesReceived(), 0u);
}

TEST_F(TrelmonTest, WrongArgumentCountShowsUsageUntilEsc) {
    const std::vector<std::vector<std::string>> argLists = {{}, {"NULL"}, {"NULL", "NULL", "NULL"}};
    for (const auto& args : argLists) {
        const std::string title = std::to_string(args.size()) + " arguments";
        Terminal t;
        Start(t, Base(args));
        WaitMessage(t, kUsage, title);
        ExpectSevenRowFrame(t, title);
        EXPECT_TRUE(t.HasText(2, 3, kProgramName)) << title;
        EXPECT_TRUE(t.HasText(6, 3, kTerminatePrompt)) << title;
        EXPECT_TRUE(HasAttr(t, 4, 3, 0x4F)) << title;
        EXPECT_TRUE(HasAttr(t, 6, 3, 0x47)) << title;
        EXPECT_TRUE(HasAttr(t, 6, 9, 0x4F)) << title << ": ESC highlighted";
        EXPECT_TRUE(HasAttr(t, 6, 12, 0x47)) << title;
        // A running clock: a time stamp that changes while the pop-up waits.
        const std::regex stamp(
            R"(\d\d-(Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec)-\d{4} \d\d:\d\d:\d\d)");
        std::string first = t.Text(2, 59, 20);
        EXPECT_TRUE(std::regex_match(first, stamp)) << title << ": clock \"" << first << "\"";
        EXPECT_TRUE(t.WaitFor([&] { return t.Text(2, 59, 20) != first; }, 3000))
            << title << ": the clock stands still";

        ExpectRefused(t, "\x1b\x1b", title + ", Alt+ESC");
        ExpectRefused(t, "x", title + ", a letter");
        EXPECT_TRUE(t.HasText(4, 3, kUsage)) << title << ": the pop-up went away";
        EscEnds(t, title);
        ExpectTerminalGivenBack(t, title);
    }
}

TEST_F(TrelmonTest, NarrowTerminalIsRefused) {
    Terminal t;
    Options o = Monitor();
    o.cols = 79;
    Start(t, o);
    // An opaque 80-column pop-up, clipped at column 79.
    WaitMessage(t, "Screen must be in text mode with at least 80 columns.", "79 columns");
    EscEnds(t, "79 columns");
    ExpectTerminalGivenBack(t, "79 columns");
}

TEST_F(TrelmonTest, StandardOutputNotATerminalEndsWithoutHanging) {
    Terminal t;
    Options o = Monitor();
    o.stdoutPath = dir_ + "/stdout.txt";
    Start(t, o);
    // Nothing to draw on: the program gives up (exit code 255) on its own.
    ExitStatus st = t.WaitExit(10000);
    ASSERT_TRUE(st.ended) << "still running with standard output in a file\n" << t.Dump();
    EXPECT_TRUE(st.exited) << "died of signal " << st.signal;
    EXPECT_EQ(st.code, 255);
    EXPECT_FALSE(t.Contains("Error:")) << "the detached mode query is not an error\n" << t.Dump();
    // Standard error is still the terminal: the user is told why.
    EXPECT_TRUE(t.Contains("trelmon: standard output is not a terminal: nothing can be drawn")) << t.Dump();
}

// ---- endings ------------------------------------------------------------------------

struct Ending {
    const char* title;
    const char* keys;  // typed, or nullptr
    int sig;           // sent, when keys is nullptr
    const char* notice;
};

TEST_F(TrelmonTest, InterruptionsClearTheScreenAndWaitForEsc) {
    const Ending endings[] = {
        {"Ctrl-C", "\x03", 0, "Ctrl-Break or Ctrl-C user intervention received - Process terminated."},
        {"Ctrl-\\", "\x1c", 0, "Ctrl-C user intervention received - Process terminated."},
        {"SIGTERM", nullptr, SIGTERM, "Process kill signal received - Process terminated."},
    };
    for (const Ending& e : endings) {
        Terminal t;
        Start(t, Monitor());
        WaitTitle(t);
        if (e.keys != nullptr)
            t.Send(e.keys);
        else
            t.Signal(e.sig);
        WaitMessage(t, e.notice, e.title);
        ExpectSevenRowFrame(t, e.title);
        EXPECT_TRUE(t.HasText(2, 3, kProgramName)) << e.title;
        EXPECT_TRUE(t.HasText(6, 3, kContinuePrompt)) << e.title;
        EXPECT_TRUE(HasAttr(t, 4, 3, 0x1F)) << e.title;
        EXPECT_TRUE(HasAttr(t, 6, 3, 0x17)) << e.title;
        EXPECT_TRUE(HasAttr(t, 6, 9, 0x1F)) << e.title << ": ESC highlighted";
        // The monitor's screen is gone: cleared in the normal colour.
        for (int row = 8; row <= 25; ++row)
            EXPECT_TRUE(RowBlank(t, row)) << e.title << ": row " << row << "\n" << t.Dump();
        EXPECT_TRUE(HasBackground(t, 12, 40, 0x17)) << e.title;
        EXPECT_TRUE(t.CursorVisible()) << e.title;

        ExpectRefused(t, "q", e.title);
        ExpectRefused(t, "\x1b\x1b", e.title + std::string(", Alt+ESC"));
        EXPECT_TRUE(t.HasText(4, 3, e.notice)) << e.title;
        EscEnds(t, e.title);
        ExpectTerminalGivenBack(t, e.title);
    }
}

TEST_F(TrelmonTest, ProcessFlagsShowTheirNoticeOverTheMonitor) {
    const struct {
        int sig;
        const char* notice;
    } flags[] = {
        {SIGUSR1, "Unsupported user flag A signal received."},
        {SIGUSR2, "Unsupported user flag B signal received."},
        {SIGRTMIN, "Unsupported user flag C signal received."},
    };
    for (const auto& f : flags) {
        Terminal t;
        Start(t, Monitor());
        WaitTitle(t);
        ASSERT_TRUE(t.WaitText(10, 5, "Largest contiguous", kShowMs)) << f.notice << "\n" << t.Dump();
        t.Signal(f.sig);
        WaitMessage(t, f.notice, f.notice);
        ExpectSevenRowFrame(t, f.notice);
        // Not cleared: the monitor's screen stays below the notice.
        EXPECT_TRUE(t.HasText(10, 5, "Largest contiguous")) << f.notice << "\n" << t.Dump();
        EXPECT_TRUE(t.HasText(9, 3, "\u250C\u2500")) << f.notice;
        ExpectRefused(t, "q", f.notice);
        // After ESC the process ends at once: a second notice would wait.
        EscEnds(t, f.notice);
        ExpectTerminalGivenBack(t, f.notice);
    }
}

TEST_F(TrelmonTest, TrapShowsNoticeThenDiesOfTheSignal) {
    Terminal t;
    Start(t, Monitor());
    WaitTitle(t);
    t.Signal(SIGSEGV);
    WaitMessage(t, "Trap operation condition received - Process terminated.", "trap");
    ExpectSevenRowFrame(t, "trap");
    EXPECT_TRUE(t.CursorVisible());
    t.Send("\x1b");
    ExitStatus st = t.WaitExit(kExitMs);
    ASSERT_TRUE(st.ended) << t.Dump();
    EXPECT_FALSE(st.exited) << "exit code " << st.code;
    EXPECT_EQ(st.signal, SIGSEGV);
    ExpectTerminalGivenBack(t, "trap");
}

TEST_F(TrelmonTest, HangupLeavesNoProcessBehind) {
    Terminal t;
    Start(t, Monitor());
    WaitTitle(t);
    pid_t pid = t.Pid();
    t.Hangup();
    ExitStatus st = t.WaitExit(2000);
    EXPECT_TRUE(st.ended) << "still running 2 s after the hang-up";
    // Nothing of its process group is left either.
    EXPECT_EQ(kill(-pid, 0), -1);
    EXPECT_EQ(errno, ESRCH);
}

// ---- colours and terminals ---------------------------------------------------------

TEST_F(TrelmonTest, TavColorSetsTheTitleColour) {
    Terminal t;
    Options o = Monitor();
    o.env.push_back({"TAVCOLOR", "-nred/black"});
    Start(t, o);
    WaitTitle(t);
    EXPECT_TRUE(HasAttr(t, 2, 28, 0x04)) << t.Dump();
    EXPECT_TRUE(HasAttr(t, 1, 25, 0x04));
    EXPECT_TRUE(HasBackground(t, 25, 1, 0x1F)) << "N keeps its default";
}

TEST_F(TrelmonTest, InvalidTavColorIsReported) {
    Terminal t;
    Options o = Monitor();
    o.env.push_back({"TAVCOLOR", "-xRED/BLUE"});
    Start(t, o);
    WaitMessage(t, "Invalid switch character in TavColor environment variable found.", "TAVCOLOR -xRED/BLUE");
    EscEnds(t, "TAVCOLOR -xRED/BLUE");
    ExpectTerminalGivenBack(t, "TAVCOLOR -xRED/BLUE");
}

TEST_F(TrelmonTest, FewerColoursStayReadable) {
    // xterm: 8 colours, bright as bold.  vt100: no colours at all, so the
    // pop-up's text stands out in reverse video.
    for (const char* term : {"xterm", "vt100"}) {
        const bool colour = std::string(term) == "xterm";
        {
            Terminal t;
            Options o = Monitor();
            o.env.push_back({"TERM", term});
            Start(t, o);
            WaitTitle(t);
            EXPECT_TRUE(t.HasText(2, 27, " Trelvo V1.10")) << term << "\n" << t.Dump();
            if (colour) {
                e2e::Cell c = t.At(2, 28);
                EXPECT_NE(Ansi16(c.fg), Ansi16(c.bg)) << term << ": title unreadable";
            }
            t.Kill();
        }
        Terminal t;
        Options o = Base({"NULL"});
        o.env.push_back({"TERM", term});
        Start(t, o);
        WaitMessage(t, kUsage, term);
        e2e::Cell text = t.At(6, 3), key = t.At(6, 9);
        if (colour) {
            EXPECT_NE(Ansi16(text.fg), Ansi16(text.bg)) << term;
            EXPECT_EQ(Ansi16(text.bg), PcToAnsi(4)) << term << ": red pop-up";
            EXPECT_TRUE(key.bold) << term << ": bright white is bold on 8 colours";
        } else {
            EXPECT_TRUE(text.reverse) << term << ": pop-up text not in reverse video";
        }
        EscEnds(t, term);
        ExpectTerminalGivenBack(t, term);
    }
}

// NO_COLOR on a 256-colour terminal draws as on one without colours: the
// terminal's own colours everywhere, bright as bold, the pop-up in reverse
// video.  An empty NO_COLOR counts as unset, and TAVCOLOR wins over it.
TEST_F(TrelmonTest, NoColorDrawsWithoutColoursUnlessTavColorIsSet) {
    auto plain = [](const e2e::Cell& c) { return Ansi16(c.fg) == -1 && Ansi16(c.bg) == -1; };
    {
        Terminal t;
        Options o = Monitor();
        o.env.push_back({"NO_COLOR", "1"});
        Start(t, o);
        WaitTitle(t);
        for (int row : {2, 7, 25}) {
            for (int col : {1, 28, 40})
                EXPECT_TRUE(plain(t.At(row, col)))
                    << "NO_COLOR: cell " << row << "," << col << " has a colour\n"
                    << t.Dump();
        }
        EXPECT_FALSE(t.At(2, 28).bold) << "n is white: not bold";
        EXPECT_FALSE(t.At(2, 28).reverse);
        // The screen outside the boxes is N (bright white) and blank: bold
        // cannot be seen on a blank, and what an erase keeps of it differs
        // between emulators (libvterm 0.1 keeps it, 0.3 only the colours);
        // reverse video can.  Bright as bold is read on a drawn glyph, the
        // pop-up's key name, below.
        EXPECT_EQ(t.At(25, 1).ch, U' ') << t.Dump();
        EXPECT_FALSE(t.At(25, 1).reverse) << "N outside the boxes is not in reverse video";
        t.Kill();
    }
    {
        Terminal t;
        Options o = Base({"NULL"});
        o.env.push_back({"NO_COLOR", "1"});
        Start(t, o);
        WaitMessage(t, kUsage, "NO_COLOR usage report");
        e2e::Cell text = t.At(6, 3), key = t.At(6, 9);
        EXPECT_TRUE(plain(text) && plain(key)) << t.Dump();
        EXPECT_TRUE(text.reverse) << "NO_COLOR: pop-up text not in reverse video";
        EXPECT_TRUE(key.reverse && key.bold) << "NO_COLOR: bright key name not reverse and bold";
        EscEnds(t, "NO_COLOR usage report");
        ExpectTerminalGivenBack(t, "NO_COLOR usage report");
    }
    const struct {
        const char* noColor;
        const char* tavColor;  // nullptr: unset
        int titleAttr;
    } coloured[] = {
        {"", nullptr, 0x17},
        {"1", "-nred/black", 0x04},
        {"1", "", 0x17},
    };
    for (const auto& c : coloured) {
        std::string title = std::string("NO_COLOR '") + c.noColor + "', TAVCOLOR " +
                            (c.tavColor ? "'" + std::string(c.tavColor) + "'" : "unset");
        Terminal t;
        Options o = Monitor();
        o.env.push_back({"NO_COLOR", c.noColor});
        if (c.tavColor) o.env.push_back({"TAVCOLOR", c.tavColor});
        Start(t, o);
        WaitTitle(t);
        EXPECT_TRUE(HasAttr(t, 2, 28, c.titleAttr)) << title << "\n" << t.Dump();
        EXPECT_TRUE(HasBackground(t, 25, 1, 0x1F)) << title;
        t.Kill();
    }
}

// ---- gauges -------------------------------------------------------------------------

TEST_F(TrelmonTest, GaugesShowBoxesCaptionsAndBars) {
    Terminal t;
    Start(t, Monitor());
    WaitTitle(t);
    const struct {
        int top;
        const char* first;
        const char* second;
        const char* scale;
    } gauges[] = {
        {5, "Total CPU usage", "in percent", "0...10...20...30...40...50...60...70...80...90..100"},
        {9, "Largest contiguous", "free RAM in KB", ">......640.....512.....384.....256.....128........0"},
        {13, "Swap file size", "increase in KB", "0....1024....2048....3072....4096....5120....6144.>"},
        {17, "Total number of", "all spool files", "0....:...10....:....20....:....30....:....40....:.>"},
        {21, "Total size of all", "spool files in KB", "0..16..32......64......96.....128.....160.....192.>"},
    };
    // The last frame drawn is the spool size gauge's.
    ASSERT_TRUE(t.WaitText(23, 25, kFullBlock, kShowMs)) << t.Dump();
    t.Settle();
    for (const auto& g : gauges) {
        const std::string title = g.first;
        EXPECT_TRUE(t.HasText(g.top, 3, "\u250C\u2500")) << title << "\n" << t.Dump();
        EXPECT_TRUE(t.HasText(g.top, 76, "\u2500\u2510")) << title;
        EXPECT_TRUE(t.HasText(g.top + 3, 3, "\u2514\u2500")) << title;
        EXPECT_TRUE(t.HasText(g.top + 3, 76, "\u2500\u2518")) << title;
        EXPECT_TRUE(t.HasText(g.top + 1, 3, "\u2502")) << title;
        EXPECT_TRUE(t.HasText(g.top + 2, 77, "\u2502")) << title;
        EXPECT_TRUE(t.HasText(g.top + 1, 5, g.first)) << title;
        EXPECT_TRUE(t.HasText(g.top + 2, 5, g.second)) << title;
        EXPECT_TRUE(t.HasText(g.top + 1, 25, g.scale)) << title;
        EXPECT_TRUE(HasAttr(t, g.top + 1, 5, 0x17)) << title;
        int bar = BarCellsToEdge(t, g.top + 2);
        EXPECT_GE(bar, 1) << title;
        EXPECT_LE(bar, 51) << title;
    }
    EXPECT_TRUE(t.WaitFor([&] { return BarCellsToEdge(t, 15) == 20; }, kShowMs))
        << "swap bar of a 3 MB file\n"
        << t.Dump();
    EXPECT_TRUE(t.WaitFor([&] { return BarCellsToEdge(t, 19) == 4; }, kShowMs))
        << "count bar of 3 spool files\n"
        << t.Dump();
    EXPECT_TRUE(t.WaitFor([&] { return BarCellsToEdge(t, 23) == 5; }, kShowMs))
        << "size bar of 16 KB of spool files\n"
        << t.Dump();
    EXPECT_TRUE(HasAttr(t, 15, 25, 0x17));
    EXPECT_TRUE(RowBlank(t, 25));
}

TEST_F(TrelmonTest, NullArgumentsLeaveTheirGaugesOut) {
    const struct {
        const char* title;
        std::vector<std::string> args;
        bool swap, spool;
    } cases[] = {
        {"swap nuLL", {"nuLL", "SPOOL"}, false, true},
        {"spool NULL\\", {"SWAP", "NULL\\"}, true, false},
        {"both", {"NULL", "null"}, false, false},
    };
    for (const auto& c : cases) {
        Terminal t;
        Start(t, Base(c.args));
        WaitTitle(t);
        ASSERT_TRUE(t.WaitText(11, 25, kFullBlock, kShowMs)) << c.title << "\n" << t.Dump();
        if (c.swap) {
            EXPECT_TRUE(t.WaitFor([&] { return BarCellsToEdge(t, 15) == 20; }, kShowMs)) << c.title;
        }
        if (c.spool) {
            // The spool thread starts after the swap thread: by its bar, a
            // swap gauge would have drawn itself.
            EXPECT_TRUE(t.WaitFor([&] { return BarCellsToEdge(t, 23) == 5; }, kShowMs)) << c.title;
        } else {
            // Nothing comes after it; give a wrongly started gauge three of
            // its rounds to show itself.
            EXPECT_FALSE(t.WaitFor([&] { return !RowBlank(t, 17) || !RowBlank(t, 21); }, 750))
                << c.title << "\n"
                << t.Dump();
        }
        t.Settle();
        for (int row = 13; row <= 16; ++row)
            EXPECT_EQ(RowBlank(t, row), !c.swap) << c.title << ": row " << row << "\n" << t.Dump();
        for (int row = 17; row <= 24; ++row)
            EXPECT_EQ(RowBlank(t, row), !c.spool) << c.title << ": row " << row << "\n" << t.Dump();
    }
}

// The processors a thread may run on, from its Cpus_allowed_list ("0-5,7").
std::set<int> AllowedCpus(const std::string& taskDir) {
    std::ifstream in(taskDir + "/status");
    std::string line, list;
    while (std::getline(in, line))
        if (line.compare(0, 18, "Cpus_allowed_list:") == 0) list = line.substr(18);
    std::set<int> cpus;
    std::stringstream ss(list);
    std::string part;
    while (std::getline(ss, part, ',')) {
        int lo = 0, hi = 0;
        int n = std::sscanf(part.c_str(), "%d-%d", &lo, &hi);
        if (n < 1) continue;
        if (n == 1) hi = lo;
        for (int c = lo; c <= hi; ++c) cpus.insert(c);
    }
    return cpus;
}

// The idle-time thread and the time-critical threads share one processor,
// the last the monitor may use: the idle-time thread hands each round over
// to the counting thread there, and the quarter-second wake-ups of the
// gauges and of the idle-time checks wake that one processor together.  The
// counting thread and the three gauges of 250 ms are time-critical; the
// rest are regular and may run anywhere.
TEST_F(TrelmonTest, IdleTimeAndTimeCriticalThreadsShareOneProcessor) {
    cpu_set_t mine;
    ASSERT_EQ(sched_getaffinity(0, sizeof mine, &mine), 0);
    if (CPU_COUNT(&mine) < 2) GTEST_SKIP() << "one processor: nothing to keep apart";
    std::set<int> all;
    for (int c = 0; c < CPU_SETSIZE; ++c)
        if (CPU_ISSET(c, &mine)) all.insert(c);
    const int last = *all.rbegin();

    Terminal t;
    Start(t, Monitor());
    WaitTitle(t);
    ASSERT_TRUE(t.WaitText(7, 25, kFullBlock, kShowMs)) << t.Dump();
    const std::string tasks = "/proc/" + std::to_string(t.Pid()) + "/task";
    int idleThreads = 0, criticalThreads = 0;
    DIR* d = opendir(tasks.c_str());
    ASSERT_NE(d, nullptr);
    while (struct dirent* e = readdir(d)) {
        if (e->d_name[0] == '.') continue;
        const std::string task = tasks + "/" + e->d_name;
        const int policy = sched_getscheduler(std::atoi(e->d_name));
        const std::set<int> cpus = AllowedCpus(task);
        if (policy == SCHED_IDLE) {
            ++idleThreads;
            EXPECT_EQ(cpus, std::set<int>{last}) << "idle-time thread " << e->d_name;
        } else if (cpus == std::set<int>{last}) {
            ++criticalThreads;
            if (geteuid() == 0) {
                errno = 0;
                EXPECT_EQ(getpriority(PRIO_PROCESS, id_t(std::atoi(e->d_name))), -20)
                    << "time-critical thread " << e->d_name;
            }
        } else {
            EXPECT_EQ(cpus, all) << "thread " << e->d_name;
        }
    }
    closedir(d);
    EXPECT_EQ(idleThreads, 1);
    EXPECT_EQ(criticalThreads, 4);
}

}  // namespace

// ---- the gauges on real directories ---------------------------------------------

// A lower-case swapper.dat and spool names that must not count: the bars
// follow the files as they change, each within a second.
TEST_F(TrelmonTest, GaugesFollowRealDirectories) {
    std::string swap = dir_ + "/swap2", spool = dir_ + "/spool2";
    ASSERT_EQ(mkdir(swap.c_str(), 0755), 0);
    ASSERT_EQ(mkdir(spool.c_str(), 0755), 0);
    MakeFile(swap + "/swapper.dat", 1703936);  // 640 KB + 1,024 KB: 9 cells
    MakeFile(spool + "/SPL1.SL1", 4096);
    MakeFile(spool + "/spl2.sl1", 8192);
    MakeFile(spool + "/SPL1.SL2", 50000);   // another extension
    MakeFile(spool + "/XSPL1.SL1", 50000);  // another stem
    MakeFile(spool + "/.SPL3.SL1", 50000);  // hidden
    ASSERT_EQ(mkdir((spool + "/SPL9.SL1").c_str(), 0755), 0);

    Terminal t;
    Start(t, Base({swap, spool}));
    WaitTitle(t);
    ASSERT_TRUE(t.WaitFor([&] { return BarCellsToEdge(t, 15) == 9; }, kShowMs)) << t.Dump();
    ASSERT_TRUE(t.WaitFor([&] { return BarCellsToEdge(t, 19) == 3 && BarCellsToEdge(t, 23) == 4; }, kShowMs))
        << "2 files, 12 KB\n"
        << t.Dump();

    ASSERT_EQ(truncate((swap + "/swapper.dat").c_str(), 7208960), 0);
    EXPECT_TRUE(t.WaitFor([&] { return BarCellsToEdge(t, 15) == 51; }, 1000)) << t.Dump();
    MakeFile(spool + "/SPL3.SL1", 200000);
    EXPECT_TRUE(t.WaitFor([&] { return BarCellsToEdge(t, 19) == 4 && BarCellsToEdge(t, 23) == 51; }, 1000))
        << "3 files, 207 KB\n"
        << t.Dump();
    ASSERT_EQ(truncate((swap + "/swapper.dat").c_str(), 100000), 0);
    EXPECT_TRUE(t.WaitFor([&] { return BarCellsToEdge(t, 15) == 1; }, 1000)) << "under 640 KB: one cell\n"
                                                                             << t.Dump();
}

// Swap and spool directories on a FUSE file system (bindfs over another
// directory): what changes in the directory beneath it reaches no notice of
// the mount, and the bars follow it all the same, each within a second.
TEST_F(TrelmonTest, GaugesFollowChangesBehindAFuseMount) {
    const std::string src = dir_ + "/beneath", mnt = dir_ + "/fuse";
    ASSERT_EQ(system(("mkdir -p '" + src + "/swap' '" + src + "/spool' '" + mnt + "'").c_str()), 0);
    MakeFile(src + "/swap/SWAPPER.DAT", 1703936);  // 9 cells
    MakeFile(src + "/spool/SPL1.SL1", 4096);       // 1 file, 4 KB: 2 cells each
    // Without its caches: the kernel's cache of a FUSE file system's
    // attributes would hold a change back for a second, whoever looks.
    if (system(
            ("command -v bindfs >/dev/null && bindfs -o attr_timeout=0,entry_timeout=0,negative_timeout=0 '" +
             src + "' '" + mnt + "' 2>/dev/null")
                .c_str()) != 0)
        GTEST_SKIP() << "no FUSE mount here (bindfs, /dev/fuse and the right to mount)";
    struct Unmount {
        std::string at;
        ~Unmount() {
            if (system(("fusermount3 -u '" + at + "' 2>/dev/null || fusermount -u '" + at +
                        "' 2>/dev/null || umount '" + at + "'")
                           .c_str()) != 0)
                ADD_FAILURE() << "unmount " << at;
        }
    } unmount{mnt};
    Terminal t;
    Start(t, Base({mnt + "/SWAP", mnt + "/SPOOL"}));
    WaitTitle(t);
    ASSERT_TRUE(t.WaitFor(
        [&] {
            return BarCellsToEdge(t, 15) == 9 && BarCellsToEdge(t, 19) == 2 && BarCellsToEdge(t, 23) == 2;
        },
        kShowMs))
        << t.Dump();
    t.PumpFor(600);  // a few passes: whatever could be kept is
    struct Step {
        const char* what;
        const char* change;  // shell commands beneath the mount
        int swap, count, size;
    } steps[] = {
        {"the swap file grows", "truncate -s 7208960 swap/SWAPPER.DAT", 51, 2, 2},
        {"a spool file comes", "head -c 201000 /dev/zero >spool/SPL2.SL1", 51, 3, 51},
        {"a spool file shrinks", "truncate -s 8192 spool/SPL2.SL1", 51, 3, 4},
        {"a spool file goes", "rm spool/SPL1.SL1", 51, 2, 3},
        {"the swap file shrinks", "truncate -s 786432 swap/SWAPPER.DAT", 2, 2, 3},
    };
    for (const Step& s : steps) {
        ASSERT_EQ(system(("cd '" + src + "' && " + s.change).c_str()), 0) << s.what;
        EXPECT_TRUE(t.WaitFor(
            [&] {
                return BarCellsToEdge(t, 15) == s.swap && BarCellsToEdge(t, 19) == s.count &&
                       BarCellsToEdge(t, 23) == s.size;
            },
            1000))
            << s.what << "\n"
            << t.Dump();
    }
}

// The spool gauge on a lower-case directory while an exact-case SPOOL comes
// in a way that leaves the parent's modification time as it was: a link's
// target appears elsewhere, the time is put back, or the file system keeps
// whole seconds and the change falls in the second of the last one.  The
// bars follow within a second, after the monitor has had time to trust its
// choice of "spool".
TEST_F(TrelmonTest, SpoolGaugeFollowsAnExactNameThatAppears) {
    const std::string mnt = dir_ + "/mnt", img = dir_ + "/img";
    ASSERT_EQ(mkdir(mnt.c_str(), 0755), 0);
    const bool mounted = system(("truncate -s 4M '" + img + "' && mkfs.ext4 -q -F -I 128 '" + img +
                                 "' >/dev/null 2>&1 && mount -o loop '" + img + "' '" + mnt + "' 2>/dev/null")
                                    .c_str()) == 0;
    struct Unmount {
        bool mounted;
        std::string at;
        ~Unmount() {
            if (mounted && system(("umount '" + at + "'").c_str()) != 0) ADD_FAILURE() << "umount " << at;
        }
    } unmount{mounted, mnt};
    struct Case {
        const char* what;
        bool wholeSeconds;
        const char* before;  // shell commands in the case's directory
        const char* change;
    } cases[] = {
        {"a link's target appears", false, "ln -s ../t x/SPOOL",
         "mkdir t && head -c 120000 /dev/zero >t/SPL1.SL1 && head -c 120000 /dev/zero >t/SPL2.SL1"},
        {"the parent's time put back", false, "",
         "m=$(stat -c %.9Y x) && mkdir n && head -c 120000 /dev/zero >n/SPL1.SL1 && "
         "head -c 120000 /dev/zero >n/SPL2.SL1 && mv n x/SPOOL && touch -d @$m x"},
        {"whole-second timestamps", true, "",
         "touch x/poke && sleep 0.4 && mkdir x/SPOOL && head -c 120000 /dev/zero >x/SPOOL/SPL1.SL1 && "
         "head -c 120000 /dev/zero >x/SPOOL/SPL2.SL1"},
    };
    for (const Case& c : cases) {
        if (c.wholeSeconds && !mounted) {
            std::printf("skipped: %s (no loop mount here)\n", c.what);
            continue;
        }
        const std::string at = (c.wholeSeconds ? mnt : dir_) + "/" + std::to_string(&c - cases);
        const std::string in = "cd '" + at + "' && ";
        ASSERT_EQ(
            system(("mkdir -p '" + at + "/x/spool' && " + in +
                    "head -c 100 /dev/zero >x/spool/SPL1.SL1 && head -c 100 /dev/zero >x/spool/SPL2.SL1" +
                    (*c.before ? std::string(" && ") + c.before : std::string()))
                       .c_str()),
            0)
            << c.what;
        Terminal t;
        Start(t, Base({"NULL", at + "/x/spool"}));
        WaitTitle(t);
        ASSERT_TRUE(
            t.WaitFor([&] { return BarCellsToEdge(t, 19) == 3 && BarCellsToEdge(t, 23) == 1; }, kShowMs))
            << c.what << ": 2 files, 200 bytes\n"
            << t.Dump();
        t.PumpFor(2500);  // past the timestamps' granularity: the choice is trusted
        if (c.wholeSeconds) {
            struct timespec ts;
            do {
                t.PumpFor(5);
                clock_gettime(CLOCK_REALTIME, &ts);
            } while (ts.tv_nsec > 50000000);
        }
        ASSERT_EQ(system((in + c.change).c_str()), 0) << c.what;
        EXPECT_TRUE(
            t.WaitFor([&] { return BarCellsToEdge(t, 19) == 3 && BarCellsToEdge(t, 23) == 51; }, 1000))
            << c.what << ": SPOOL's 2 files, 240,000 bytes\n"
            << t.Dump();
    }
}

// A failed search: the long report with the search's code, its text and its
// classification, then ESC ends the program.
TEST_F(TrelmonTest, FailedSearchesGiveTheLongReport) {
    struct Case {
        const char* name;
        bool emptySwapDir;  // else: a spool directory that does not exist
        const char* message;
        const char* codeText;
    } cases[] = {
        {"no swap file", true, "Swap thread unable to find swap file.", "No more files or file not found."},
        {"no spool directory", false, "Spool thread unable to obtain spool file information.",
         "Path not found."},
    };
    for (const Case& c : cases) {
        std::string empty = dir_ + "/empty";
        mkdir(empty.c_str(), 0755);
        Terminal t;
        Start(t, c.emptySwapDir ? Base({empty, "NULL"}) : Base({"NULL", dir_ + "/nowhere"}));
        WaitMessage(t, c.message, c.name);
        EXPECT_TRUE(t.HasText(6, 3, "Error:")) << c.name << "\n" << t.Dump();
        EXPECT_TRUE(t.HasText(6, 10, c.codeText)) << c.name << "\n" << t.Dump();
        EXPECT_TRUE(t.HasText(7, 3, "Class: Not found.")) << c.name << "\n" << t.Dump();
        EXPECT_TRUE(t.HasText(11, 3, kTerminatePrompt)) << c.name;
        EXPECT_TRUE(t.HasText(12, 1, "\u2514\u2500")) << c.name << ": 12-row frame";
        EscEnds(t, c.name);
        ExpectTerminalGivenBack(t, c.name);
    }
}

// /proc/stat hidden by an empty or a garbage file (a private mount
// namespace, where the test may make one): no idle clock, so the CPU
// gauge's error pop-up, never a 0 % bar; ESC ends with 255.
TEST_F(TrelmonTest, UnreadableIdleClockIsTheCpuGaugesFailure) {
    struct Case {
        const char* what;
        const char* text;
    } cases[] = {{"empty", ""}, {"garbage", "cpu garbage\n"}, {"cut short", "cpu  1 2 3"}};
    for (const Case& c : cases) {
        const std::string file = dir_ + "/stat";
        {
            std::ofstream out(file);
            out << c.text;
        }
        Options o = Base({});
        if (!WithProcHidden(file, "stat", &o)) GTEST_SKIP() << "no private mount namespace here";
        Terminal t;
        Start(t, o);
        WaitMessage(t, "Low priority CPU thread could not be suspended.", c.what);
        EXPECT_TRUE(t.HasText(6, 10, "General failure.")) << c.what << "\n" << t.Dump();
        EscEnds(t, c.what);
        ExpectTerminalGivenBack(t, c.what);
    }
}

// A FIFO or a device bound over /proc/stat or /proc/meminfo: no /proc file
// is one, so the gauge's error pop-up comes (never a reader blocked for
// ever on its open, nor a bar fed without end); ESC ends with 255.
TEST_F(TrelmonTest, ProcFileThatIsNoFileIsTheGaugesFailure) {
    struct Case {
        const char* what;
        const char* file;    // under /proc
        const char* device;  // bound over it; null: a FIFO of the test's
        const char* message;
    } cases[] = {
        {"a FIFO over stat", "stat", nullptr, "Low priority CPU thread could not be suspended."},
        {"a FIFO over meminfo", "meminfo", nullptr, "Memory thread could not obtain free memory."},
        {"/dev/zero over stat", "stat", "/dev/zero", "Low priority CPU thread could not be suspended."},
        {"/dev/zero over meminfo", "meminfo", "/dev/zero", "Memory thread could not obtain free memory."},
    };
    for (const Case& c : cases) {
        std::string source = c.device ? c.device : dir_ + "/fifo";
        if (!c.device) {
            unlink(source.c_str());
            ASSERT_EQ(mkfifo(source.c_str(), 0600), 0) << c.what;
        }
        Options o = Base({});
        if (!WithProcHidden(source, c.file, &o)) GTEST_SKIP() << "no private mount namespace here";
        Terminal t;
        Start(t, o);
        WaitMessage(t, c.message, c.what);
        EXPECT_TRUE(t.HasText(6, 10, "General failure.")) << c.what << "\n" << t.Dump();
        EscEnds(t, c.what);
        ExpectTerminalGivenBack(t, c.what);
    }
}

// Ctrl-C while a gauge's error pop-up is up: the pop-up holds every other
// thread, thread 1 with its handler too, until ESC; then the handler runs
// before the pop-up's own ending, every run: the Ctrl-C notice, and ESC
// there ends with 255.
TEST_F(TrelmonTest, CtrlCOnAGaugesPopupGivesItsNoticeEveryRun) {
    struct Case {
        const char* what;
        const char* file;  // under /proc, hidden by an empty file
        const char* message;
    } cases[] = {
        {"the CPU gauge's pop-up", "stat", "Low priority CPU thread could not be suspended."},
        {"the memory gauge's pop-up", "meminfo", "Memory thread could not obtain free memory."},
    };
    for (const Case& c : cases) {
        const std::string empty = dir_ + "/empty";
        std::ofstream(empty).close();
        Options o = Base({});
        if (!WithProcHidden(empty, c.file, &o)) GTEST_SKIP() << "no private mount namespace here";
        for (int run = 0; run < 5; ++run) {
            const std::string title = std::string(c.what) + ", run " + std::to_string(run);
            Terminal t;
            Start(t, o);
            WaitMessage(t, c.message, title);
            t.Send("\x03");
            t.PumpFor(200);
            EXPECT_TRUE(t.Contains(c.message)) << title << ": the pop-up did not wait for ESC\n" << t.Dump();
            t.Send("\x1b");
            ASSERT_TRUE(t.WaitText(4, 3, "Ctrl-Break or Ctrl-C user intervention received", kShowMs))
                << title << ": no Ctrl-C notice after the pop-up\n"
                << t.Dump();
            t.Settle();
            EscEnds(t, title);
            ExpectTerminalGivenBack(t, title);
        }
    }
}

// ---- bad input ----------------------------------------------------------------

// Arguments and TAVCOLOR values a user may get wrong: each gives a clear
// report and exit code 255 after ESC, or runs as its documented meaning says.
TEST_F(TrelmonTest, BadInputGivesAClearReport) {
    const std::string longArg(127, 'a'), overArg(200, 'b'), spool121(121, 'c');
    std::string blank = dir_ + "/with blank", accented = dir_ + "/\xC3\xA9t\xC3\xA9";
    ASSERT_EQ(mkdir(blank.c_str(), 0755), 0);
    ASSERT_EQ(mkdir(accented.c_str(), 0755), 0);
    MakeFile(blank + "/SWAPPER.DAT", 786432);     // 2 cells
    MakeFile(accented + "/swapper.dat", 917504);  // 3 cells
    std::string file = swap_ + "/SWAPPER.DAT";
    std::string manyColours;
    while (manyColours.size() < 100000) manyColours += "-nred/blue ";
    struct Case {
        const char* name;
        std::vector<std::string> args;
        std::string tavcolor;  // empty: unset
        const char* message;   // at row 4, column 3; null: the monitor runs
        int swapCells;         // with message null: the swap bar
    } cases[] = {
        {"empty arguments", {"", ""}, "", "Swap thread unable to find swap file.", 0},
        {"127 characters", {longArg, "NULL"}, "", "Swap path passed to TRELMON exceeds 117 characters.", 0},
        {"200 characters", {"NULL", overArg}, "", "Spool path passed to TRELMON exceeds 120 characters.", 0},
        {"spool of 121", {"NULL", spool121}, "", "Spool path passed to TRELMON exceeds 120 characters.", 0},
        {"control characters", {"\x01\x1b[2J", "NULL"}, "", "Swap thread unable to find swap file.", 0},
        {"a file for a directory", {file, "NULL"}, "", "Swap thread unable to find swap file.", 0},
        {"blanks in the path", {blank, "NULL"}, "", nullptr, 2},
        {"bytes above 127", {accented, "NULL"}, "", nullptr, 3},
        {"..", {"swap/..", "NULL"}, "", "Swap thread unable to find swap file.", 0},
        {"TAVCOLOR of 100,000 characters, valid", {swap_, "NULL"}, manyColours, nullptr, 20},
        {"TAVCOLOR of 100,000 characters, invalid",
         {"NULL", "NULL"},
         std::string(100000, 'x'),
         "Expected switch character in TavColor environment variable not found.",
         0},
    };
    for (const Case& c : cases) {
        Options o = Base(c.args);
        if (!c.tavcolor.empty()) o.env.push_back({"TAVCOLOR", c.tavcolor});
        Terminal t;
        Start(t, o);
        if (c.message == nullptr) {
            WaitTitle(t);
            EXPECT_TRUE(t.WaitFor([&] { return BarCellsToEdge(t, 15) == c.swapCells; }, kShowMs))
                << c.name << "\n"
                << t.Dump();
            t.Kill();
            continue;
        }
        WaitMessage(t, c.message, c.name);
        EXPECT_TRUE(t.Running()) << c.name;
        EscEnds(t, c.name);
        ExpectTerminalGivenBack(t, c.name);
    }
}

// A spool directory that cannot be read: the search's "access denied" in the
// report.  Run as an unprivileged user, since root reads every directory.
TEST_F(TrelmonTest, UnreadableSpoolDirectoryIsReported) {
    std::string locked = dir_ + "/locked";
    ASSERT_EQ(mkdir(locked.c_str(), 0), 0);
    Options o = Base({"NULL", locked});
    if (geteuid() == 0) {
        if (access("/usr/bin/setpriv", X_OK) != 0) GTEST_SKIP() << "root without setpriv";
        ASSERT_EQ(chmod(dir_.c_str(), 0755), 0);
        o.argv.insert(o.argv.begin(),
                      {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "--"});
        // Under ThreadSanitizer the suppressions file may lie where that
        // user cannot read it (a checkout in a private directory): a copy
        // beside the test's directories serves instead.
        if (const char* tsan = std::getenv("TSAN_OPTIONS")) {
            std::string options = tsan;
            const std::string key = "suppressions=";
            size_t at = options.find(key);
            if (at != std::string::npos) {
                size_t end = options.find(':', at);
                if (end == std::string::npos) end = options.size();
                const std::string from = options.substr(at + key.size(), end - at - key.size());
                const std::string copy = dir_ + "/tsan.supp";
                std::ifstream in(from);
                std::ofstream(copy) << in.rdbuf();
                ASSERT_EQ(chmod(copy.c_str(), 0644), 0);
                options.replace(at + key.size(), end - at - key.size(), copy);
                o.env.push_back({"TSAN_OPTIONS", options});
            }
        }
    }
    Terminal t;
    Start(t, o);
    WaitMessage(t, "Spool thread unable to obtain spool file information.", "locked");
    EXPECT_TRUE(t.HasText(6, 10, "Access denied.")) << t.Dump();
    EscEnds(t, "locked");
}

// The terminal shrinks to 20 x 5 and comes back while a pop-up is up: the
// pop-up is whole again and ESC still ends the program.
TEST_F(TrelmonTest, ResizeDuringAPopupRepaintsIt) {
    Terminal t;
    Start(t, Base({}));
    WaitMessage(t, kUsage, "usage");
    t.Resize(5, 20);
    t.PumpFor(300);
    t.Resize(25, 80);
    EXPECT_TRUE(t.WaitText(4, 3, kUsage, kShowMs)) << t.Dump();
    EXPECT_TRUE(t.WaitText(6, 3, "Press ", kShowMs)) << t.Dump();
    t.Settle();
    ExpectSevenRowFrame(t, "after the resize");
    EscEnds(t, "after the resize");
}

// The first frame the terminal sees is the program's own: the cursor is
// hidden before anything is written (the width measure's piece included),
// and the first background colour sent is the monitor's blue, never the
// blank screen's white on black.
TEST_F(TrelmonTest, FirstFrameIsInTheProgramsColoursWithTheCursorHidden) {
    for (int run = 0; run < 5; ++run) {
        Terminal t;
        Start(t, Monitor());
        ASSERT_TRUE(t.WaitTextAnywhere("Total CPU usage", kShowMs)) << t.Dump();
        t.Settle();
        const std::string& out = t.Output();
        const size_t hide = out.find("\x1b[?25l");
        const size_t probe = out.find("\x1b[6n");
        ASSERT_NE(hide, std::string::npos) << "the cursor is never hidden";
        EXPECT_TRUE(probe == std::string::npos || hide < probe)
            << "run " << run << ": cursor shown while measuring";
        // The first background colour: CSI 4x m, or CSI 48;5;n m.
        size_t at = 0;
        std::string first;
        while ((at = out.find("\x1b[", at)) != std::string::npos) {
            size_t end = at + 2;
            while (end < out.size() && ((out[end] >= '0' && out[end] <= '9') || out[end] == ';')) ++end;
            if (end >= out.size()) break;
            if (out[end] == 'm') {
                std::string params = out.substr(at + 2, end - at - 2) + ";";
                for (size_t p = 0; p < params.size();) {
                    const size_t semi = params.find(';', p);
                    const std::string n = params.substr(p, semi - p);
                    if (n.size() == 2 && n[0] == '4' && n[1] >= '0' && n[1] <= '7') first = n;
                    if (n == "48")
                        first = params.substr(p, params.find(';', params.find(';', semi + 1) + 1) - p);
                    if (!first.empty()) break;
                    p = semi + 1;
                }
                if (!first.empty()) {
                    EXPECT_LT(hide, at) << "run " << run << ": a colour before the cursor was hidden";
                    break;
                }
            }
            at = end;
        }
        EXPECT_TRUE(first == "44" || first == "48;5;4") << "run " << run << ": first background " << first;
    }
}

// A terminal that grows from 80 x 25 looks as if the program had started at
// its new size, the monitor and Ctrl-C's notice alike: every cell's
// background is the one a start at that size gives (the new area in the
// program's background, not white on black).
TEST_F(TrelmonTest, GrownTerminalLooksAsIfStartedAtThatSize) {
    const struct { int rows, cols; } sizes[] = {{30, 100}, {60, 200}};
    for (const auto& size : sizes) {
        for (bool notice : {false, true}) {
            const std::string title = std::to_string(size.cols) + "x" + std::to_string(size.rows) +
                                      (notice ? ", the notice" : ", the monitor");
            Options small = Monitor();
            Options big = small;
            big.rows = size.rows;
            big.cols = size.cols;
            Terminal grown, born;
            Start(grown, small);
            Start(born, big);
            for (Terminal* t : {&grown, &born}) {
                ASSERT_TRUE(t->WaitTextAnywhere("Total CPU usage", kShowMs)) << title << "\n" << t->Dump();
                t->Settle();
                if (!notice) continue;
                t->Send("\x03");
                ASSERT_TRUE(t->WaitText(4, 3, "Ctrl-Break or Ctrl-C user intervention", kShowMs))
                    << title << "\n"
                    << t->Dump();
            }
            grown.Resize(size.rows, size.cols);
            grown.PumpFor(300);
            grown.Settle();
            born.Settle();
            int differ = 0;
            std::string first;
            for (int row = 1; row <= size.rows; ++row)
                for (int col = 1; col <= size.cols; ++col) {
                    const e2e::Cell a = grown.At(row, col), b = born.At(row, col);
                    const int abg = e2e::Ansi16(a.reverse ? a.fg : a.bg),
                              bbg = e2e::Ansi16(b.reverse ? b.fg : b.bg);
                    if (abg == bbg) continue;
                    if (differ++ == 0)
                        first = std::to_string(row) + "," + std::to_string(col) + ": " + std::to_string(abg) +
                                " grown, " + std::to_string(bbg) + " started so";
                }
            EXPECT_EQ(differ, 0) << title << ": " << differ << " cells in another background, the first "
                                 << first;
        }
    }
}

// Another program's output garbles the screen; a SIGWINCH at the same size,
// as a terminal sends when its window is resized and put back, repaints all
// of it.  On the monitor the bars of the processor and the RAM may move
// meanwhile: only their captions and borders are compared there.
TEST_F(TrelmonTest, SigwinchAtTheSameSizeRepaintsAGarbledScreen) {
    const struct {
        const char* title;
        Options options;
        const char* shown;
        std::set<int> movingBars;
    } cases[] = {
        {"the monitor", Monitor(), "Total CPU usage", {7, 11}},
        {"the error pop-up", Base({}), kUsage, {}},
    };
    for (const auto& c : cases) {
        Terminal t;
        Start(t, c.options);
        ASSERT_TRUE(t.WaitTextAnywhere(c.shown, kShowMs)) << c.title << "\n" << t.Dump();
        t.Settle();
        // The screen as the program drew it, the moving bars left out.
        auto screen = [&] {
            std::vector<std::string> rows;
            for (int row = 1; row <= t.Rows(); ++row)
                rows.push_back(c.movingBars.count(row) ? t.Text(row, 1, 24) + t.Text(row, 77, 4)
                                                       : t.Row(row));
            return rows;
        };
        const std::vector<std::string> drawn = screen();
        ASSERT_TRUE(t.WriteToScreen("\x1b[H\x1b[2J*** garbled ***")) << c.title;
        ASSERT_TRUE(t.WaitText(1, 1, "*** garbled ***", kShowMs)) << c.title << "\n" << t.Dump();
        t.Signal(SIGWINCH);
        EXPECT_TRUE(t.WaitFor([&] { return screen() == drawn; }, kShowMs))
            << c.title << ": not repainted after SIGWINCH\n"
            << t.Dump();
        ASSERT_TRUE(t.Running()) << c.title;
        if (c.movingBars.empty()) {
            EscEnds(t, c.title);
        } else {
            t.Send("\x03");
            WaitMessage(t, "Ctrl-Break or Ctrl-C user intervention", c.title);
            EscEnds(t, c.title);
        }
        ExpectTerminalGivenBack(t, c.title);
    }
}

// Closing the terminal while a pop-up waits for ESC leaves no process behind.
TEST_F(TrelmonTest, HangupDuringAPopupLeavesNoProcess) {
    Terminal t;
    Start(t, Base({}));
    WaitMessage(t, kUsage, "usage");
    t.Hangup();
    ExitStatus st = t.WaitExit(2000);
    EXPECT_TRUE(st.ended) << "still running 2 s after the hang-up";
}
