// SPDX-License-Identifier: MIT
// endings_e2e_test.cpp - every way the built program can end, in a
// pseudo-terminal: each host signal, job control under a real shell,
// terminals it cannot drive, resource limits, a hang-up without a
// controlling terminal and a trap under the kernel's lock.  After each the
// terminal must be as it was found.
//
// Rows and columns count from 1.  Nothing sleeps a fixed time except where
// the test must show that nothing is drawn for a while.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "emulation.h"
#include "probes.h"
#include "vtdriver.h"

#ifndef TRELMON_PATH
#error "TRELMON_PATH must name the program under test"
#endif
#ifndef TRAPLOCK_HELPER
#error "TRAPLOCK_HELPER must name the helper program"
#endif

namespace {

using e2e::ExitStatus;
using e2e::Options;
using e2e::Terminal;

// A sanitizer's run-time needs address space and descriptors of its own.
#ifdef TRELVO_SANITIZER
constexpr bool kSanitizer = true;
#else
constexpr bool kSanitizer = false;
#endif

constexpr int kShowMs = 5000;
constexpr int kExitMs = 5000;

const char* const kUsage = "Command syntax error - Usage: TRELMON";
const char* const kTrap = "Trap operation condition received - Process terminated.";

Options Base(std::vector<std::string> argv) {
    Options o;
    o.argv = std::move(argv);
    o.env = {{"LANG", "C.UTF-8"},
             {"LC_ALL", "C.UTF-8"},
             {"TERM", "xterm-256color"},
             {"TAVCOLOR", e2e::unsetValue}};
    return o;
}

Options Program(std::vector<std::string> args) {
    args.insert(args.begin(), TRELMON_PATH);
    return Base(args);
}

// The program under /bin/sh, after the shell commands in prefix (limits,
// variables).
Options Under(const std::string& prefix, const std::string& args) {
    return Base({"/bin/sh", "-c", prefix + "; exec '" TRELMON_PATH "' " + args});
}

// The modes a new pseudo-terminal has, as every program finds it here.
struct termios FoundModes() {
    Terminal t;
    struct termios m = {};
    EXPECT_TRUE(t.Start(Base({"/bin/sleep", "30"}))) << t.Error();
    EXPECT_TRUE(t.GetTermios(&m));
    t.Kill();
    return m;
}

// Main screen, cursor visible, the modes as found.
void ExpectGivenBack(const Terminal& t, const struct termios& found, const std::string& title) {
    EXPECT_FALSE(t.AltScreen()) << title << ": still on the alternate screen";
    EXPECT_TRUE(t.CursorVisible()) << title << ": cursor still hidden";
    struct termios now;
    ASSERT_TRUE(t.GetTermios(&now)) << title;
    EXPECT_EQ(now.c_lflag, found.c_lflag) << title << ": local modes";
    EXPECT_EQ(now.c_iflag, found.c_iflag) << title << ": input modes";
    EXPECT_EQ(now.c_oflag, found.c_oflag) << title << ": output modes";
    EXPECT_EQ(0, std::memcmp(now.c_cc, found.c_cc, sizeof now.c_cc)) << title << ": control chars";
}

// How one signal ends the program.
struct SignalCase {
    const char* name;
    int sig;
    const char* notice;  // the notice it waits on ESC with; null: it waits for nothing
    int death;           // the signal it dies of; 0: exit status 255
    int then = 0;        // sent while the notice is up, instead of ESC
};

std::vector<SignalCase> SignalCases() {
    return {
        {"SIGINT", SIGINT, "Ctrl-Break or Ctrl-C user intervention received", 0},
        {"SIGTERM", SIGTERM, "Process kill signal received - Process terminated.", 0},
        {"SIGHUP", SIGHUP, nullptr, SIGHUP},
        {"SIGSEGV", SIGSEGV, kTrap, SIGSEGV},
        {"SIGABRT", SIGABRT, kTrap, SIGABRT},
        {"SIGSYS", SIGSYS, kTrap, SIGSYS},
        {"SIGTRAP", SIGTRAP, kTrap, SIGTRAP},
        {"SIGXFSZ", SIGXFSZ, kTrap, SIGXFSZ},
        {"SIGXCPU", SIGXCPU, nullptr, SIGXCPU},
        {"SIGALRM", SIGALRM, nullptr, SIGALRM},
        {"SIGVTALRM", SIGVTALRM, nullptr, SIGVTALRM},
        {"SIGPROF", SIGPROF, nullptr, SIGPROF},
        {"SIGPWR", SIGPWR, nullptr, SIGPWR},
        {"SIGIO", SIGIO, nullptr, SIGIO},
        {"SIGSTKFLT", SIGSTKFLT, nullptr, SIGSTKFLT},
        {"SIGPIPE", SIGPIPE, nullptr, SIGPIPE},
        {"SIGRTMIN+1", SIGRTMIN + 1, nullptr, SIGRTMIN + 1},
        {"SIGRTMAX", SIGRTMAX, nullptr, SIGRTMAX},
        // SIGTERM while the trap's notice waits: the ending that runs inside
        // the signal handler gives the terminal back.
        {"SIGSEGV, then SIGTERM during the notice", SIGSEGV, kTrap, SIGSEGV, SIGTERM},
    };
}

// One signal to a program that shows what ready names; then what happens.
void RunSignalCase(const SignalCase& c, const Options& o, const std::string& ready,
                   const struct termios& found, const std::string& where) {
    const std::string title = std::string(c.name) + " to " + where;
    if (const std::string why = e2e::emulation::SignalNotDelivered(c.sig); !why.empty()) {
        std::printf("[ SKIPPED CASE ] %s: %s\n", title.c_str(), why.c_str());
        return;
    }
    Terminal t;
    ASSERT_TRUE(t.Start(o)) << t.Error();
    ASSERT_TRUE(t.WaitTextAnywhere(ready, kShowMs)) << title << "\n" << t.Dump();
    t.Settle();
    t.Signal(c.sig);
    if (c.notice != nullptr) {
        ASSERT_TRUE(t.WaitText(4, 3, c.notice, kShowMs)) << title << "\n" << t.Dump();
        t.Settle();
        EXPECT_TRUE(t.Running()) << title << ": the notice did not wait for ESC";
        if (c.then != 0)
            t.Signal(c.then);
        else
            t.Send("\x1b");
    }
    // Without a notice nothing is sent: the program ends on its own.
    ExitStatus st = t.WaitExit(kExitMs);
    ASSERT_TRUE(st.ended) << title << ": still running\n" << t.Dump();
    if (c.death) {
        EXPECT_FALSE(st.exited) << title << ": exit status " << st.code;
        EXPECT_EQ(st.signal, c.death) << title;
    } else {
        EXPECT_TRUE(st.exited) << title << ": died of signal " << st.signal;
        EXPECT_EQ(st.code, 255) << title;
    }
    ExpectGivenBack(t, found, title);
}

TEST(Endings, EverySignalToTheRunningMonitor) {
    const struct termios found = FoundModes();
    for (const SignalCase& c : SignalCases())
        RunSignalCase(c, Program({"NULL", "NULL"}), "Total CPU usage", found, "the monitor");
}

TEST(Endings, EverySignalToTheErrorPopup) {
    const struct termios found = FoundModes();
    for (const SignalCase& c : SignalCases())
        RunSignalCase(c, Program({}), kUsage, found, "the error pop-up");
}

// ---- job control, under an interactive shell in the terminal -------------

// An interactive bash in the terminal, with job control; the program is one
// of its jobs.
class JobControl : public ::testing::Test {
  protected:
    void SetUp() override { StartShell(-1); }

    // An interactive shell on a terminal that answers the first
    // cursorAnswers cursor-position requests (-1: all).
    void StartShell(int cursorAnswers) {
        found_ = FoundModes();
        Options o = Base({"/bin/bash", "--norc", "--noprofile", "-i"});
        o.env.push_back({"PS1", "$ "});
        o.env.push_back({"HISTFILE", "/dev/null"});
        o.cursorAnswers = cursorAnswers;
        ASSERT_TRUE(t_.Start(o)) << t_.Error();
        ASSERT_TRUE(t_.WaitTextAnywhere("$ ", kShowMs)) << t_.Dump();
    }

    void TearDown() override {
        if (pid_ > 0) kill(pid_, SIGKILL);
        t_.Kill();
    }

    // Types a command line.
    void Type(const std::string& line) { t_.Send(line + "\r"); }

    // Starts the monitor as the shell's foreground job.  A test goes on
    // only when it has the monitor's pid: kill(-1, ...) would reach every
    // process on the machine.
    void StartMonitor() {
        Type("clear; '" TRELMON_PATH "' NULL NULL");
        ASSERT_TRUE(t_.WaitTextAnywhere("Total CPU usage", kShowMs)) << t_.Dump();
        t_.Settle();
        pid_ = e2e::FirstChild(t_.Pid());
        ASSERT_GT(pid_, 0) << "no child of the shell";
    }

    // A signal to the monitor, never to a pid that -1 or 0 would make "every
    // process" or "the whole group".
    void SendSignal(int sig) {
        ASSERT_GT(pid_, 0) << "no monitor to signal";
        kill(pid_, sig);
    }

    // The process is stopped (state T).
    bool Stopped() const { return e2e::StatField(e2e::ProcFile(pid_, "stat"), 3) == "T"; }

    // The shell has its prompt again after the job left the terminal; a
    // cleared screen then shows nothing of the program for a while, on the
    // main screen with the cursor shown.
    void ExpectNothingDrawnInTheBackground(const std::string& title) {
        Type("clear");
        ASSERT_TRUE(t_.WaitFor([&] { return t_.Row(1) == "$" || t_.Row(1).rfind("$ ", 0) == 0; }, kShowMs))
            << title << "\n"
            << t_.Dump();
        t_.PumpFor(2500);  // the monitor paints every second: two chances
        EXPECT_FALSE(t_.Contains("Total CPU usage")) << title << ": drawn in the background\n" << t_.Dump();
        EXPECT_FALSE(t_.Contains("\u2500")) << title << ": drawn in the background\n" << t_.Dump();
        EXPECT_FALSE(t_.AltScreen()) << title;
        EXPECT_TRUE(t_.CursorVisible()) << title;
        EXPECT_FALSE(Stopped()) << title << ": the job should be running";
    }

    // fg: the screen comes back with the program's key modes.
    void ExpectBackInTheForeground(const std::string& what, const std::string& title) {
        Type("fg");
        ASSERT_TRUE(t_.WaitTextAnywhere(what, kShowMs)) << title << ": not repainted\n" << t_.Dump();
        struct termios m;
        ASSERT_TRUE(t_.WaitFor([&] { return t_.GetTermios(&m) && !(m.c_lflag & ICANON); }, kShowMs))
            << title << ": still in line mode after fg";
        EXPECT_FALSE(m.c_lflag & ECHO) << title << ": echo on after fg";
        EXPECT_TRUE(m.c_lflag & ISIG) << title << ": Ctrl-C must still signal";
        EXPECT_TRUE(t_.AltScreen()) << title;
    }

    // Ctrl-C, then ESC ends the notice; the shell reports 255.
    void EndWithCtrlCAndEsc(const std::string& title, bool noticeUp = false) {
        if (!noticeUp) {
            t_.Send("\x03");
            ASSERT_TRUE(t_.WaitText(4, 3, "Ctrl-Break or Ctrl-C user intervention", kShowMs)) << title << "\n"
                                                                                              << t_.Dump();
            t_.Settle();
        }
        t_.Send("\x1b");
        ASSERT_TRUE(t_.WaitFor([&] { return e2e::FirstChild(t_.Pid()) <= 0; }, kExitMs))
            << title << ": ESC did not end it\n"
            << t_.Dump();
        pid_ = -1;
        Type("echo \"rc=$?\"");
        EXPECT_TRUE(t_.WaitTextAnywhere("rc=255", kExitMs)) << title << "\n" << t_.Dump();
        EXPECT_FALSE(t_.AltScreen()) << title;
        EXPECT_TRUE(t_.CursorVisible()) << title;
    }

    Terminal t_;
    pid_t pid_ = -1;
    struct termios found_;
};

TEST_F(JobControl, CtrlZThenBgThenFg) {
    ASSERT_NO_FATAL_FAILURE(StartMonitor());
    t_.Send("\x1a");
    ASSERT_TRUE(t_.WaitTextAnywhere("Stopped", kShowMs)) << t_.Dump();
    Type("bg");
    ExpectNothingDrawnInTheBackground("Ctrl-Z, bg");
    ExpectBackInTheForeground("Total CPU usage", "Ctrl-Z, bg, fg");
    EndWithCtrlCAndEsc("Ctrl-Z, bg, fg");
}

TEST_F(JobControl, CtrlZThenFg) {
    ASSERT_NO_FATAL_FAILURE(StartMonitor());
    t_.Send("\x1a");
    ASSERT_TRUE(t_.WaitTextAnywhere("Stopped", kShowMs)) << t_.Dump();
    EXPECT_FALSE(t_.AltScreen()) << "the shell has the main screen while the job is stopped";
    ExpectBackInTheForeground("Total CPU usage", "Ctrl-Z, fg");
    EndWithCtrlCAndEsc("Ctrl-Z, fg");
}

// A terminal that never answers the width measure's request: the opening
// waits out its time, and a Ctrl-Z comes in the middle of it.
class JobControlWhileOpening : public JobControl {
  protected:
    void SetUp() override { StartShell(0); }
};

// The stop waits for the opening, then gives the terminal back as any
// Ctrl-Z does; fg draws the monitor.
TEST_F(JobControlWhileOpening, CtrlZThenFg) {
    Type("clear; '" TRELMON_PATH "' NULL NULL");
    ASSERT_TRUE(t_.WaitFor([&] { return t_.Output().find("\x1b[6n") != std::string::npos; }, kShowMs))
        << "no cursor-position request\n"
        << t_.Dump();
    t_.Send("\x1a");
    ASSERT_TRUE(t_.WaitTextAnywhere("Stopped", kShowMs)) << t_.Dump();
    pid_ = e2e::FirstChild(t_.Pid());
    ASSERT_GT(pid_, 0) << "no child of the shell";
    EXPECT_FALSE(t_.AltScreen()) << "the shell has the main screen while the job is stopped";
    EXPECT_TRUE(t_.CursorVisible()) << "the shell's cursor is shown";
    ExpectBackInTheForeground("Total CPU usage", "Ctrl-Z while opening, fg");
    EndWithCtrlCAndEsc("Ctrl-Z while opening, fg");
}

// Stopped and continued from outside: left as a Ctrl-Z leaves the terminal,
// with or without tostop (a background job's write would stop it), and
// drawn whole again by fg.
TEST_F(JobControl, OutsideStopThenContThenFg) {
    for (const char* modes : {"stty -tostop", "stty tostop"}) {
        const std::string title = std::string("STOP, CONT, ") + modes;
        Type(std::string(modes) + "; clear");
        ASSERT_NO_FATAL_FAILURE(StartMonitor());
        SendSignal(SIGSTOP);
        ASSERT_TRUE(t_.WaitTextAnywhere("Stopped", kShowMs)) << t_.Dump();
        SendSignal(SIGCONT);  // continued as a background job
        // Before any key: the shell's next prompt comes on the main screen.
        ASSERT_TRUE(t_.WaitFor([&] { return !t_.AltScreen() && t_.CursorVisible(); }, kShowMs))
            << title << ": still on the alternate screen or the cursor hidden\n"
            << t_.Dump();
        ExpectNothingDrawnInTheBackground(title);
        ExpectBackInTheForeground("Total CPU usage", title + ", fg");
        EXPECT_TRUE(t_.WaitFor([&] { return !t_.CursorVisible(); }, kShowMs))
            << title << ", fg: cursor shown";
        EXPECT_TRUE(t_.Contains("Largest contiguous")) << title << ", fg: not drawn whole\n" << t_.Dump();
        EndWithCtrlCAndEsc(title + ", fg");
        Type("stty -tostop");
    }
}

TEST_F(JobControl, NoticeSurvivesCtrlZBgFg) {
    ASSERT_NO_FATAL_FAILURE(StartMonitor());
    t_.Send("\x03");
    ASSERT_TRUE(t_.WaitText(4, 3, "Ctrl-Break or Ctrl-C user intervention", kShowMs)) << t_.Dump();
    t_.Settle();
    t_.Send("\x1a");
    ASSERT_TRUE(t_.WaitTextAnywhere("Stopped", kShowMs)) << t_.Dump();
    Type("bg");
    ExpectNothingDrawnInTheBackground("notice, Ctrl-Z, bg");
    ExpectBackInTheForeground("Ctrl-Break or Ctrl-C user intervention", "notice, Ctrl-Z, bg, fg");
    EndWithCtrlCAndEsc("notice, Ctrl-Z, bg, fg", true);
}

// A background job that a signal ends leaves the shell's modes alone and
// does not stop for writing to the terminal.
TEST_F(JobControl, BackgroundJobEndedBySignal) {
    for (int sig : {SIGALRM, SIGSEGV}) {
        const std::string title = std::string("Ctrl-Z, bg, ") + strsignal(sig);
        ASSERT_NO_FATAL_FAILURE(StartMonitor());
        t_.Send("\x1a");
        ASSERT_TRUE(t_.WaitTextAnywhere("Stopped", kShowMs)) << t_.Dump();
        Type("bg");
        ExpectNothingDrawnInTheBackground(title);
        struct termios shell, after;
        ASSERT_TRUE(t_.GetTermios(&shell));
        SendSignal(sig);
        if (sig == SIGSEGV) {
            // The trap's notice waits in the background until fg.
            t_.PumpFor(500);
            EXPECT_FALSE(t_.Contains("Trap operation")) << title << "\n" << t_.Dump();
            ExpectBackInTheForeground("Trap operation condition received", title);
            t_.Send("\x1b");
        }
        ASSERT_TRUE(t_.WaitFor([&] { return e2e::FirstChild(t_.Pid()) <= 0; }, kExitMs))
            << title << ": still there (stopped: " << Stopped() << ")\n"
            << t_.Dump();
        pid_ = -1;
        if (sig != SIGSEGV) {
            ASSERT_TRUE(t_.GetTermios(&after));
            EXPECT_EQ(after.c_lflag, shell.c_lflag) << title << ": the shell's modes changed";
        }
        Type("clear");
        t_.PumpFor(300);
        EXPECT_FALSE(t_.AltScreen()) << title;
        EXPECT_TRUE(t_.CursorVisible()) << title;
    }
}

// A terminal it cannot drive, started as a background job: the one line and
// status 255 come at once, with and without tostop, never a stop for
// terminal output.
TEST_F(JobControl, RefusalInTheBackgroundNeverStops) {
    for (const char* tostop : {"-tostop", "tostop"}) {
        const std::string title = std::string("TERM=dumb in the background, stty ") + tostop;
        Type(std::string("stty ") + tostop + "; clear");
        t_.PumpFor(200);
        // The status on a row of its own.  The command line spells it in two
        // pieces, so that no row of it starts with "rc=" wherever a long
        // path makes it wrap.
        Type("TERM=dumb '" TRELMON_PATH "' NULL NULL & wait $!; echo \"r\"\"c=$?\"");
        const auto statusShown = [&] {
            for (int row = 1; row <= t_.Rows(); ++row)
                if (t_.Row(row).rfind("rc=", 0) == 0) return true;
            return false;
        };
        ASSERT_TRUE(t_.WaitFor(statusShown, kExitMs)) << title << "\n" << t_.Dump();
        t_.Settle();
        EXPECT_TRUE(t_.Contains("has no cursor addressing")) << title << "\n" << t_.Dump();
        EXPECT_TRUE(t_.Contains("rc=255")) << title << "\n" << t_.Dump();
        EXPECT_FALSE(t_.Contains("Stopped")) << title << "\n" << t_.Dump();
        Type("kill %1 2>/dev/null; stty -tostop");
        t_.PumpFor(200);
    }
}

// Without a shell the program stays in the foreground across STOP and CONT;
// modes changed meanwhile (as a debugger or another program might) are put
// right when it continues.
TEST(Endings, StopAndContInTheForegroundTakeTheTerminalBack) {
    const struct termios found = FoundModes();
    Terminal t;
    ASSERT_TRUE(t.Start(Program({"NULL", "NULL"}))) << t.Error();
    ASSERT_TRUE(t.WaitTextAnywhere("Total CPU usage", kShowMs)) << t.Dump();
    t.Settle();
    t.Signal(SIGSTOP);
    struct termios m;
    ASSERT_TRUE(t.GetTermios(&m));
    struct termios canonical = m;
    canonical.c_lflag |= ICANON | ECHO;
    // The slave side is the test's too: set line mode as a shell would.
    ASSERT_TRUE(t.SetTermios(&canonical));
    t.Signal(SIGCONT);
    ASSERT_TRUE(t.WaitFor([&] { return t.GetTermios(&m) && !(m.c_lflag & ICANON); }, kShowMs))
        << "line mode left after SIGCONT";
    EXPECT_FALSE(m.c_lflag & ECHO);
    t.Send("\x03");
    ASSERT_TRUE(t.WaitText(4, 3, "Ctrl-Break or Ctrl-C user intervention", kShowMs)) << t.Dump();
    t.Settle();
    t.Send("\x1b");
    ExitStatus st = t.WaitExit(kExitMs);
    ASSERT_TRUE(st.ended) << "ESC did not end the notice\n" << t.Dump();
    EXPECT_EQ(st.code, 255);
    ExpectGivenBack(t, found, "STOP, CONT in the foreground");
}

// ---- terminals it cannot drive, limits ---------------------------------------

struct Refusal {
    const char* title;
    std::string prefix;  // shell commands before the program starts
    const char* report;  // on standard error, which is the terminal
};

TEST(Endings, TerminalsItCannotDriveGetAOneLineReport) {
    const struct termios found = FoundModes();
    const Refusal cases[] = {
        {"TERM unset", "unset TERM", "TERM is not set"},
        {"TERM empty", "TERM=; export TERM", "TERM is not set"},
        {"unknown TERM", "TERM=no-such-terminal; export TERM", "unknown terminal type 'no-such-terminal'"},
        {"TERM=dumb", "TERM=dumb; export TERM", "the terminal 'dumb' has no cursor addressing"},
        {"ulimit -n 3", "ulimit -n 3", "cannot take signals (signalfd): Too many open files"},
        {"ulimit -n 5", "ulimit -n 5", "Too many open files"},
        {"ulimit -n 6", "ulimit -n 6", "too few file descriptors"},
        {"ulimit -n 7", "ulimit -n 7", "too few file descriptors"},
    };
    for (const Refusal& c : cases) {
        if (kSanitizer && c.prefix.rfind("ulimit", 0) == 0) continue;
        if (const std::string why = e2e::emulation::CannotStartUnder(c.prefix, TRELMON_PATH); !why.empty()) {
            std::printf("[ SKIPPED CASE ] %s: %s\n", c.title, why.c_str());
            continue;
        }
        Terminal t;
        ASSERT_TRUE(t.Start(Under(c.prefix, "NULL NULL"))) << t.Error();
        ExitStatus st = t.WaitExit(kExitMs);
        ASSERT_TRUE(st.ended) << c.title << ": still running\n" << t.Dump();
        EXPECT_TRUE(st.exited) << c.title << ": died of signal " << st.signal;
        EXPECT_EQ(st.code, 255) << c.title;
        EXPECT_TRUE(t.Contains(std::string("trelmon: ")) && t.Contains(c.report))
            << c.title << ": no report\n"
            << t.Dump();
        // One line: nothing else on the screen but the report.
        int lines = 0;
        for (int row = 1; row <= t.Rows(); ++row)
            if (t.Row(row).find_first_not_of(' ') != std::string::npos) ++lines;
        EXPECT_LE(lines, 2) << c.title << " (an 80-column line may wrap)\n" << t.Dump();
        ExpectGivenBack(t, found, c.title);
    }
}

// vt100's sgr0 carries a delay marker; it must never reach the screen.
TEST(Endings, TerminfoPaddingIsNotPrintedAsText) {
    for (const char* term : {"vt100", "vt102"}) {
        Options o = Program({"NULL", "NULL"});
        o.env.push_back({"TERM", term});
        Terminal t;
        ASSERT_TRUE(t.Start(o)) << t.Error();
        ASSERT_TRUE(t.WaitTextAnywhere("Total CPU usage", kShowMs)) << term << "\n" << t.Dump();
        t.Send("\x03");
        ASSERT_TRUE(t.WaitTextAnywhere("Ctrl-Break or Ctrl-C", kShowMs)) << term << "\n" << t.Dump();
        t.Settle();
        t.Send("\x1b");
        ExitStatus st = t.WaitExit(kExitMs);
        ASSERT_TRUE(st.ended) << term;
        EXPECT_EQ(st.code, 255) << term;
        EXPECT_FALSE(t.Contains("$<")) << term << ": a delay marker printed\n" << t.Dump();
    }
}

// The kilobytes of files the program maps (itself, its libraries and the
// locale's data, which the C library may map as one archive of several
// megabytes), read from a run without limits on this machine.  Threads add
// no file mapping: this is what it maps before it starts them.
long MappedFilesKb() {
    Terminal t;
    EXPECT_TRUE(t.Start(Program({"NULL", "NULL"}))) << t.Error();
    EXPECT_TRUE(t.WaitTextAnywhere("Total CPU usage", kShowMs)) << t.Dump();
    long kb = 0;
    std::istringstream maps(e2e::ProcFile(t.Pid(), "maps"));
    std::string line;
    while (std::getline(maps, line)) {
        unsigned long long from = 0, to = 0;
        char path[2] = "";
        // "from-to perms offset dev inode path": a path from "/" names a file.
        if (std::sscanf(line.c_str(), "%llx-%llx %*s %*s %*s %*s %1s", &from, &to, path) == 3 &&
            path[0] == '/')
            kb += static_cast<long>((to - from) / 1024);
    }
    t.Kill();
    return kb;
}

// Limits under which the program can still run: it runs; when a thread of
// its own cannot be had, the report says so.  The address space is counted
// on top of the files the program maps, which differ from machine to
// machine.
TEST(Endings, TightLimitsStillRunOrSayWhy) {
    if (kSanitizer) GTEST_SKIP() << "the sanitizer's run-time does not fit these limits";
    const struct termios found = FoundModes();
    const long files = MappedFilesKb();
    ASSERT_GT(files, 0) << "no file mapping read from /proc";
    for (const std::string& limit :
         {"ulimit -v " + std::to_string(files + 6 * 1024), std::string("ulimit -n 9")})
        if (const std::string why = e2e::emulation::CannotStartUnder(limit, TRELMON_PATH); !why.empty())
            GTEST_SKIP() << why;
    {
        // 6 MB besides the files: the heap, the main stack and the threads'
        // own stacks fit, one thread stack of the C library's default size
        // (8 MB) does not.  The terminal's writer gets a small stack of its
        // own.
        const std::string limit = "ulimit -v " + std::to_string(files + 6 * 1024);
        Terminal t;
        ASSERT_TRUE(t.Start(Under(limit, "NULL NULL"))) << t.Error();
        ASSERT_TRUE(t.WaitTextAnywhere("Total CPU usage", kShowMs)) << limit << "\n" << t.Dump();
        t.Settle();
        t.Send("\x03");
        ASSERT_TRUE(t.WaitTextAnywhere("Ctrl-Break or Ctrl-C", kShowMs)) << t.Dump();
        t.Settle();
        t.Send("\x1b");
        ExitStatus st = t.WaitExit(kExitMs);
        ASSERT_TRUE(st.ended);
        EXPECT_EQ(st.code, 255);
        ExpectGivenBack(t, found, limit);
    }
    for (long room : {1024L, 1792L}) {
        // Too little room for its threads: a one-line report or the error
        // pop-up says why, and ESC ends it (or, where the room is enough
        // after all, it runs).
        const std::string limit = "ulimit -v " + std::to_string(files + room);
        Terminal t;
        ASSERT_TRUE(t.Start(Under(limit, "NULL NULL"))) << t.Error();
        ASSERT_TRUE(t.WaitFor(
            [&] { return t.Contains("Total CPU usage") || t.Contains("Error: ") || !t.Running(); }, kShowMs))
            << limit << "\n"
            << t.Dump();
        t.Settle();
        if (t.Contains("Total CPU usage")) {
            t.Send("\x03");
            ASSERT_TRUE(t.WaitTextAnywhere("Ctrl-Break or Ctrl-C", kShowMs)) << limit << "\n" << t.Dump();
            t.Settle();
        } else if (t.Running()) {
            EXPECT_TRUE(t.Contains("Unable to ") && t.Contains("Class: ")) << limit << "\n" << t.Dump();
        } else {
            EXPECT_TRUE(t.Contains("trelmon: ")) << limit << ": ended without a report of its own\n"
                                                 << t.Dump();
        }
        if (t.Running()) t.Send("\x1b");
        ExitStatus st = t.WaitExit(kExitMs);
        ASSERT_TRUE(st.ended) << limit << "\n" << t.Dump();
        EXPECT_TRUE(st.exited) << limit << ": died of signal " << st.signal;
        EXPECT_EQ(st.code, 255) << limit;
        ExpectGivenBack(t, found, limit);
    }
    {
        // Descriptors run out for the swap gauge's directory: named as such.
        char tmpl[] = "/tmp/trelvo-e2e-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        const std::string dir = tmpl;
        Terminal t;
        ASSERT_TRUE(t.Start(Under("ulimit -n 9", "'" + dir + "' NULL"))) << t.Error();
        ASSERT_TRUE(t.WaitTextAnywhere("Too many open files.", kShowMs)) << t.Dump();
        EXPECT_FALSE(t.Contains("Path not found")) << t.Dump();
        t.Settle();
        t.Send("\x1b");
        ExitStatus st = t.WaitExit(kExitMs);
        ASSERT_TRUE(st.ended);
        EXPECT_EQ(st.code, 255);
        ExpectGivenBack(t, found, "ulimit -n 9");
        rmdir(dir.c_str());
    }
}

// A small stack limit: the soft one is raised where the hard one allows and
// the program runs; below what it needs, one line on standard error and
// 255.  Never a signal.
TEST(Endings, SmallStackLimitRunsOrSaysWhy) {
    if (kSanitizer) GTEST_SKIP() << "the sanitizer's run-time does not fit these limits";
    const struct termios found = FoundModes();
    struct Case {
        const char* prefix;
        bool runs;
        const char* says = nullptr;  // the line, where it does not run
    } cases[] = {
        {"ulimit -S -s 16", true},
        {"ulimit -S -s 64", true},
        {"ulimit -S -s 96", true},
        {"ulimit -s 64", false, "trelmon: stack limit 64 KiB, needs 512 KiB"},  // the hard limit too
        {"ulimit -s 16", false, "trelmon: stack limit 16 KiB, needs 512 KiB"},
        {"ulimit -S -s 64; ulimit -H -s 512", true},  // a hard limit of just what it needs
    };
    for (const Case& c : cases) {
        if (const std::string why = e2e::emulation::CannotStartUnder(c.prefix, TRELMON_PATH); !why.empty()) {
            std::printf("[ SKIPPED CASE ] %s: %s\n", c.prefix, why.c_str());
            continue;
        }
        Terminal t;
        ASSERT_TRUE(t.Start(Under(c.prefix, "NULL NULL"))) << t.Error();
        if (c.runs) {
            ASSERT_TRUE(t.WaitTextAnywhere("Total CPU usage", kShowMs)) << c.prefix << "\n" << t.Dump();
            t.Settle();
            t.Send("\x03");
            ASSERT_TRUE(t.WaitTextAnywhere("Ctrl-Break or Ctrl-C", kShowMs)) << c.prefix << "\n" << t.Dump();
            t.Settle();
            t.Send("\x1b");
        }
        ExitStatus st = t.WaitExit(kExitMs);
        ASSERT_TRUE(st.ended) << c.prefix;
        EXPECT_TRUE(st.exited) << c.prefix << ": signal " << st.signal;
        EXPECT_EQ(st.code, 255) << c.prefix;
        if (!c.runs) {
            EXPECT_TRUE(t.Contains("stack limit")) << c.prefix << "\n" << t.Dump();
            EXPECT_TRUE(t.Contains("ulimit -s")) << c.prefix << "\n" << t.Dump();
            if (c.says != nullptr) {
                EXPECT_TRUE(t.Contains(c.says)) << c.prefix << "\n" << t.Dump();
            }
        }
        ExpectGivenBack(t, found, c.prefix);
    }
}

// ---- hang-ups and traps ----------------------------------------------------------

// Started with setsid the program has no controlling terminal and gets no
// SIGHUP when the terminal goes away; it ends all the same.
TEST(Endings, HangupWithoutAControllingTerminal) {
    // The program's parent (setsid) dies with the terminal; the program is
    // then this process's child, so that its ending can be seen.
    if (const std::string why = e2e::emulation::SubreaperRefused(); !why.empty()) GTEST_SKIP() << why;
    Terminal t;
    Options o = Base({"/usr/bin/setsid", "-w", TRELMON_PATH, "NULL", "NULL"});
    ASSERT_TRUE(t.Start(o)) << t.Error();
    ASSERT_TRUE(t.WaitTextAnywhere("Total CPU usage", kShowMs)) << t.Dump();
    t.Settle();
    const pid_t program = e2e::FirstChild(t.Pid());
    ASSERT_GT(program, 0);
    t.Hangup();
    int status = 0;
    pid_t got = 0;
    // Until setsid has died the program is not this process's child yet
    // (ECHILD).
    for (int i = 0; i < 100 && got != program; ++i) {
        got = waitpid(program, &status, WNOHANG);
        if (got != program) usleep(50 * 1000);
    }
    if (got != program && kill(program, SIGKILL) == 0) waitpid(program, &status, 0);
    prctl(PR_SET_CHILD_SUBREAPER, 0);
    ASSERT_EQ(got, program) << "still running 5 s after its terminal went away";
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGHUP) << "status " << status;
    t.Kill();
}

// A thread that traps while it holds the kernel's lock: the exit list runs
// (exit type 2) and the process dies of the trap, without hanging.
// abort() in a thread is a trap the same way.
TEST(Endings, TrapUnderTheKernelLockAndAbort) {
    const struct {
        const char* arg;
        int sig;
    } cases[] = {{"lock", SIGSEGV}, {"abort", SIGABRT}};
    for (const auto& c : cases) {
        Terminal t;
        ASSERT_TRUE(t.Start(Base({TRAPLOCK_HELPER, c.arg}))) << t.Error();
        ExitStatus st = t.WaitExit(kExitMs);
        ASSERT_TRUE(st.ended) << c.arg << ": hung after the trap\n" << t.Dump();
        EXPECT_TRUE(t.Contains("ready")) << c.arg << "\n" << t.Dump();
        EXPECT_TRUE(t.Contains("exit list 2")) << c.arg << ": the exit list did not run\n" << t.Dump();
        EXPECT_FALSE(st.exited) << c.arg << ": exit status " << st.code;
        EXPECT_EQ(st.signal, c.sig) << c.arg;
    }
}

// A trap ending whose exit list waits, before any notice, for a lock that
// the trapped thread holds for good: the process dies of the trap within a
// few seconds, its terminal given back.
TEST(Endings, TrapEndingStuckBeforeItsNoticeNeverHangs) {
    Terminal t;
    ASSERT_TRUE(t.Start(Base({TRAPLOCK_HELPER, "held"}))) << t.Error();
    ExitStatus st = t.WaitExit(2 * kExitMs);
    ASSERT_TRUE(st.ended) << "hung after the trap\n" << t.Dump();
    EXPECT_TRUE(t.Contains("exit list 2")) << "the exit list did not run\n" << t.Dump();
    EXPECT_FALSE(st.exited) << "exit status " << st.code;
    EXPECT_EQ(st.signal, SIGSEGV);
}

// A trap in a thread that holds one of the platform's locks: the threads
// that go on take it over, so the ending's notice shows and its wait for a
// key (as the trap's notice waits for ESC) ends when a key comes, not by the
// watch on stuck trap endings.  The keyboard's lock once had a way of its
// own that a planted fault survived.
TEST(Endings, TrapHoldingTheKeyboardStillReadsTheKeys) {
    const struct {
        const char* arg;
        const char* lock;
    } cases[] = {
        {"keys", "the keyboard's lock"},
        {"terminal", "the terminal's lock"},
        {"screen", "the cell screens' lock"},
    };
    for (const auto& c : cases) {
        Terminal t;
        ASSERT_TRUE(t.Start(Base({TRAPLOCK_HELPER, c.arg}))) << c.lock << ": " << t.Error();
        ASSERT_TRUE(t.WaitFor([&] { return t.Output().find("exit list 2") != std::string::npos; }, kShowMs))
            << c.lock << ": the exit list did not run\n"
            << t.Dump();
        EXPECT_TRUE(t.WaitText(10, 1, "notice up", kShowMs)) << c.lock << ": the notice never showed\n"
                                                             << t.Dump();
        t.Send("x");
        ExitStatus st = t.WaitExit(2 * kExitMs);
        ASSERT_TRUE(st.ended) << c.lock << ": hung after the trap\n" << t.Dump();
        EXPECT_TRUE(t.Output().find("key 120") != std::string::npos)
            << c.lock << ": the ending read no key: it ended without one\n"
            << t.Output();
        EXPECT_FALSE(st.exited) << c.lock << ": exit status " << st.code;
        EXPECT_EQ(st.signal, SIGSEGV) << c.lock;
    }
}

// A trap on a stack far too small, inside a service: wherever it lands, even
// inside the heap's lock where no exit list can run, the process dies of it
// within a few seconds instead of hanging.
TEST(Endings, TrapOnATooSmallStackNeverHangs) {
    for (int round = 0; round < 3; ++round) {
        Terminal t;
        ASSERT_TRUE(t.Start(Base({TRAPLOCK_HELPER, "small"}))) << t.Error();
        ExitStatus st = t.WaitExit(2 * kExitMs);
        ASSERT_TRUE(st.ended) << "round " << round << ": hung after the trap\n" << t.Dump();
        EXPECT_FALSE(st.exited) << "round " << round << ": exit status " << st.code;
        EXPECT_EQ(st.signal, SIGSEGV) << "round " << round;
    }
}

// The terminal's writer, the one thread that paints, traps: during the
// Ctrl-C notice (ESC then comes to a notice that nothing can redraw) and
// while the gauges run.  Without its painter no notice can be shown: the
// process dies of the trap within a few seconds, its terminal given back.
TEST(Endings, TrapInTheTerminalWriterNeverHangs) {
    const struct termios found = FoundModes();
    for (bool duringNotice : {true, false}) {
        const std::string title = duringNotice ? "during the Ctrl-C notice" : "while the gauges run";
        Terminal t;
        ASSERT_TRUE(t.Start(Program({"NULL", "NULL"}))) << t.Error();
        ASSERT_TRUE(t.WaitTextAnywhere("Total CPU usage", kShowMs)) << title << "\n" << t.Dump();
        t.Settle();
        if (duringNotice) {
            t.Send("\x03");
            ASSERT_TRUE(t.WaitText(4, 3, "Ctrl-Break or Ctrl-C user intervention", kShowMs)) << title << "\n"
                                                                                             << t.Dump();
            t.Settle();
        }
        pid_t writer = 0;
        for (const std::string& task : e2e::Tasks(t.Pid()))
            if (e2e::ReadFile(task + "/comm").rfind("WriterMain", 0) == 0)
                writer = static_cast<pid_t>(std::atoi(task.substr(task.rfind('/') + 1).c_str()));
        ASSERT_GT(writer, 0) << title << ": no writer among the threads";
        ASSERT_EQ(0, syscall(SYS_tgkill, t.Pid(), writer, SIGSEGV)) << title << ": " << std::strerror(errno);
        t.PumpFor(100);
        if (duringNotice) t.Send("\x1b");
        ExitStatus st = t.WaitExit(3000);
        ASSERT_TRUE(st.ended) << title << ": still running 3 s after the trap\n" << t.Dump();
        EXPECT_FALSE(st.exited) << title << ": exit status " << st.code;
        EXPECT_EQ(st.signal, SIGSEGV) << title;
        ExpectGivenBack(t, found, title);
    }
}

}  // namespace
