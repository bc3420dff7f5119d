// SPDX-License-Identifier: MIT
// tty.cpp - the terminal on standard output: opened in the program's modes
// (ncursesw, alternate screen), and given back as it was found at every
// ending, also from a signal handler and from the background.
//
// A terminal that cannot be driven (no TERM, no description, no cursor
// addressing, too few descriptors) is given back with one line that says
// why.  Rows and columns count from 0, as in the video services.
#include "video/tty.h"
#include "internal.h"
#include "video/colour.h"
#include "video/frame.h"
#include "video/video.h"

#include <fcntl.h>
#include <langinfo.h>
#include <locale.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <pthread.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

namespace plat {
namespace video {

std::atomic<bool> gOpen{false};
std::atomic<bool> gRestored{false};
struct termios gSaved;
std::atomic<int> gStage{kUntouched};

Term& Tty() {
    static Term* t = new Term;
    return *t;
}

const char* Cap(const char* cap) {
    const char* s = tigetstr(const_cast<char*>(cap));
    return s == nullptr || s == reinterpret_cast<const char*>(-1) ? nullptr : s;
}

bool Foreground() {
    const pid_t fg = tcgetpgrp(STDOUT_FILENO);
    return fg <= 0 || fg == getpgrp();
}

void QuerySize(USHORT* rows, USHORT* cols) {
    struct winsize ws;
    if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &ws) == 0 && ws.ws_row > 0 && ws.ws_col > 0) {
        *rows = ws.ws_row;
        *cols = ws.ws_col;
    } else {
        *rows = static_cast<USHORT>(LINES > 0 ? LINES : 25);
        *cols = static_cast<USHORT>(COLS > 0 ? COLS : 80);
    }
}

namespace {

// Read by the emergency restore, like gOpen: set before it.
// Each begins with the terminal's default attributes and colours, so that
// nothing after it is drawn in the program's, and the program's cells are
// erased in those defaults: an alternate screen may be one only in name
// (xterm's titeInhibit), and without one they would stay on the terminal's
// own screen.
char gExitSeq[512];  // sgr0 op clear cnorm rmcup
size_t gExitLen = 0;
char gAwaySeq[512];  // sgr0 op cnorm rmcup: the shell's screen is not erased
size_t gAwayLen = 0;
char gClearSeq[512];  // sgr0 op clear, before endwin
size_t gClearLen = 0;
char gResetSeq[512];  // sgr0 op [clear] cnorm, after endwin (clear without an alternate screen)
size_t gResetLen = 0;

// Where tputs puts what it makes of a string.
struct SeqOut {
    char* seq;
    size_t size;
    size_t* len;
};
SeqOut gSeqOut;

int PutSeqChar(int c) {
    if (*gSeqOut.len < gSeqOut.size) gSeqOut.seq[(*gSeqOut.len)++] = static_cast<char>(c);
    return c;
}

// Appends a terminfo string to a precomputed sequence, if the terminal has
// it and it fits, as tputs sends it: its delay markers become padding.
void AddString(char* seq, size_t size, size_t* len, const char* cap) {
    const char* s = Cap(cap);
    if (s == nullptr) return;
    char buf[256];
    size_t n = 0;
    gSeqOut = SeqOut{buf, sizeof buf, &n};
    tputs(s, 1, PutSeqChar);
    if (*len + n > size) return;
    std::memcpy(seq + *len, buf, n);
    *len += n;
}

// Writes to the terminal of which this process is a background job, where
// the terminal may stop a writer (tostop): SIGTTOU is held off meanwhile.
// Async-signal-safe.
void WriteFromBackground(const char* seq, size_t len) {
    sigset_t ttou, old;
    sigemptyset(&ttou);
    sigaddset(&ttou, SIGTTOU);
    pthread_sigmask(SIG_BLOCK, &ttou, &old);
    ssize_t ignored = write(STDOUT_FILENO, seq, len);
    (void)ignored;
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
}

// The terminal cannot be driven: it is given back as found, one line on
// standard error says why, and the process ends with status 255.
[[noreturn]] void CannotDrive(const char* why, const char* detail) {
    Term& t = Tty();
    // Nothing is given back that was not changed: before ncurses started
    // the modes are as found, and a background job that set them would be
    // stopped for it.
    if (gStage.load() != kUntouched && Foreground()) {
        if (t.screen != nullptr) endwin();
        tcsetattr(STDOUT_FILENO, TCSADRAIN, &gSaved);
    }
    std::fflush(stdout);
    // The line is said from the background too, whatever tostop says: a
    // job stopped for its last words would wait for an fg to end.
    sigset_t ttou;
    sigemptyset(&ttou);
    sigaddset(&ttou, SIGTTOU);
    pthread_sigmask(SIG_BLOCK, &ttou, nullptr);
    std::fprintf(stderr, "%s: %s%s%s\n", program_invocation_short_name, why, detail ? ": " : "",
                 detail ? detail : "");
    std::fflush(stderr);
    _exit(255);
}

// ncurses ends the process through exit(1) when it cannot allocate while it
// reads the terminal's description; while the terminal is being opened such
// an exit is reported like every other failure to open it.
std::atomic<bool> gOpening{false};

void ExitWhileOpening() {
    if (gOpening.load()) CannotDrive("cannot open the terminal", "the terminal library ran out of memory");
}

// An ending that comes while the terminal is being opened asks the opening
// to stop (gStopOpening); the opening stops at its next step and says so
// (gOpeningStopped), so that nothing it sends comes after the terminal has
// been given back.  An opening caught inside a write that the terminal does
// not take (flow control) is not waited for longer than kOpeningWaitMs.
std::atomic<bool> gStopOpening{false};
std::atomic<bool> gOpeningStopped{false};
std::atomic<pthread_t*> gOpener{nullptr};
pthread_t gOpenerId;
constexpr int kOpeningWaitMs = 500;
// How long the end waits for the writer's last frame.
constexpr int kWriterJoinS = 1;

// A step of the opening: an ending asked for meanwhile stops the opening
// thread here for good (the process is on its way out).
void NextOpeningStep(TermStage reached) {
    gStage = reached;
    if (!gStopOpening.load()) return;
    gOpeningStopped = true;
    for (;;) pause();
}

// Asks the opening to stop and waits for it, within its bound; true when
// it finished (the terminal is open).
bool AwaitOpening() {
    gStopOpening = true;
    return WaitForOpening();
}

// Gives back what an opening that did not finish has changed: its modes,
// and the alternate screen once ncurses may have entered it (erased first
// only once ncurses certainly has, as it may have drawn there).
// Async-signal-safe.
void GiveBackOpening() {
    const int stage = gStage.load();
    if (stage == kUntouched || gRestored.exchange(true)) return;
    const bool entered = stage >= kEntered;
    if (!Foreground()) {
        WriteFromBackground(gAwaySeq, gAwayLen);
        return;
    }
    ssize_t ignored = write(STDOUT_FILENO, entered ? gExitSeq : gAwaySeq, entered ? gExitLen : gAwayLen);
    (void)ignored;
    tcsetattr(STDOUT_FILENO, TCSANOW, &gSaved);
}

}  // namespace

bool WaitForOpening() {
    pthread_t* opener = gOpener.load();
    if (opener != nullptr && pthread_equal(*opener, pthread_self())) return gOpen.load();
    for (int ms = 0; ms < kOpeningWaitMs && !gOpen.load() && !gOpeningStopped.load(); ++ms) {
        struct timespec one = {0, 1000 * 1000};
        nanosleep(&one, nullptr);
    }
    return gOpen.load();
}

}  // namespace video

using namespace video;

// Opens ncursesw on standard output in the modes this program reads keys in.
bool TermOpen(USHORT* rows, USHORT* cols) {
    Term& t = Tty();
    if (!isatty(STDOUT_FILENO)) {
        // The process goes on without a screen, as a detached one would,
        // and ends at its first drawing; the user is told why here.
        std::fprintf(stderr, "%s: standard output is not a terminal: nothing can be drawn\n",
                     program_invocation_short_name);
        std::fflush(stderr);
        return false;
    }
    if (tcgetattr(STDOUT_FILENO, &gSaved) != 0) return false;

    // The character set is chosen once, by the codeset, never by the
    // locale's name.
    setlocale(LC_CTYPE, "");
    const char* codeset = nl_langinfo(CODESET);
    t.utf8 = codeset != nullptr && std::strcmp(codeset, "UTF-8") == 0;

    // ncurses installs handlers for these where none is set; the kernel's
    // signal thread owns them, so whatever ncurses sets is undone.  SIGTSTP
    // is ignored while ncurses starts: it then leaves SIGTSTP alone for
    // good, where it would otherwise set it to SIG_IGN and back around every
    // update (two system calls, and a Ctrl-Z that came meanwhile would be
    // lost).
    static const int kSignals[] = {SIGINT, SIGTERM, SIGTSTP, SIGWINCH, SIGQUIT};
    struct sigaction saved[5];
    for (int i = 0; i < 5; ++i) sigaction(kSignals[i], nullptr, &saved[i]);
    struct sigaction ignore;
    std::memset(&ignore, 0, sizeof ignore);
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    std::lock_guard<Lock> lock(t.mu);
    sigaction(SIGTSTP, &ignore, nullptr);
    // The terminal's description first, so that a failure can be told.
    const char* term = std::getenv("TERM");
    if (std::atexit(ExitWhileOpening) == 0) gOpening = true;
    if (term == nullptr || *term == '\0') CannotDrive("TERM is not set; cannot drive the terminal", nullptr);
    int found = 0;
    errno = 0;
    if (setupterm(term, STDOUT_FILENO, &found) != OK || found != 1) {
        // The description's files could not be opened when no descriptor
        // (or only one) is left.
        int probe[2] = {-1, -1};
        for (int& fd : probe) {
            fd = fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 0);
            if (fd < 0) break;
        }
        const int probeErr = errno;
        for (int fd : probe)
            if (fd >= 0) close(fd);
        if (probe[1] < 0 && (probeErr == EMFILE || probeErr == ENFILE)) errno = probeErr;
        if (errno == EMFILE || errno == ENFILE)
            CannotDrive("too few file descriptors to read the terminal's description", std::strerror(errno));
        char what[160];
        std::snprintf(what, sizeof what, "unknown terminal type '%.100s'", term);
        CannotDrive(what, "no description in the terminfo database");
    }
    if (Cap("cup") == nullptr) {
        del_curterm(cur_term);
        char what[160];
        std::snprintf(what, sizeof what, "the terminal '%.100s' has no cursor addressing", term);
        CannotDrive(what, "a full-screen program cannot draw on it");
    }
    // The ways back are made before anything is sent, so that an ending at
    // any later moment has them.  The last erase is made in the terminal's
    // default colours: before the alternate screen is left, and where there
    // is none, after endwin too (which moves the cursor to the bottom row).
    const bool altScreen = Cap("rmcup") != nullptr;
    for (const char* cap : {"sgr0", "op", "clear", "cnorm", "rmcup"}) {
        const bool clear = std::strcmp(cap, "clear") == 0;
        AddString(gExitSeq, sizeof gExitSeq, &gExitLen, cap);
        if (!clear) AddString(gAwaySeq, sizeof gAwaySeq, &gAwayLen, cap);
        if (std::strcmp(cap, "cnorm") != 0 && std::strcmp(cap, "rmcup") != 0)
            AddString(gClearSeq, sizeof gClearSeq, &gClearLen, cap);
        if (std::strcmp(cap, "rmcup") != 0 && !(clear && altScreen))
            AddString(gResetSeq, sizeof gResetSeq, &gResetLen, cap);
    }
    del_curterm(cur_term);
    errno = 0;
    gOpenerId = pthread_self();
    gOpener = &gOpenerId;
    NextOpeningStep(kEntering);
    t.screen = newterm(nullptr, stdout, stdin);
    for (int i = 0; i < 5; ++i) sigaction(kSignals[i], &saved[i], nullptr);
    gOpening = false;
    if (t.screen == nullptr) CannotDrive("cannot open the terminal", errno ? std::strerror(errno) : nullptr);
    set_term(t.screen);
    NextOpeningStep(kEntered);
    // Until it has been through an endwin and back, ncurses writes its
    // output out at every cursor jump; once through, an update is one
    // write(2).  Nothing is on the screen yet to lose, and before colours
    // start the way back leaves the terminal's palette alone.
    // The alternate screen, entered by newterm, is neither left nor entered
    // again on the way (on a slow line the main screen would flash between):
    // its two strings are empty meanwhile.  They are ncurses's own copies,
    // which tigetstr hands out.
    {
        char* const caStrings[2] = {tigetstr(const_cast<char*>("rmcup")),
                                    tigetstr(const_cast<char*>("smcup"))};
        char firsts[2] = {0, 0};
        for (int i = 0; i < 2; ++i) {
            if (caStrings[i] == nullptr || caStrings[i] == reinterpret_cast<char*>(-1)) continue;
            firsts[i] = caStrings[i][0];
            caStrings[i][0] = '\0';
        }
        endwin();
        doupdate();
        for (int i = 0; i < 2; ++i)
            if (firsts[i] != 0) caStrings[i][0] = firsts[i];
    }
    // The cursor is hidden from the first frame on; the writer shows it where
    // the screen asks for it.
    curs_set(0);

    // Where the terminal draws the line pieces two cells wide, the layout
    // would fall apart in Unicode's: they are drawn as outside UTF-8, or in
    // ASCII where the alternate set's are wide too.  The screen is clear by
    // now, the cursor at the top left.
    NextOpeningStep(kEntered);
    const WideLines wide = t.utf8 ? MeasureLineWidth() : WideLines::None;
    NextOpeningStep(kEntered);

    cbreak();  // signals stay: Ctrl-C, Ctrl-\ and Ctrl-Z reach the kernel
    noecho();
    nonl();
    intrflush(stdscr, FALSE);
    keypad(stdscr, FALSE);  // keys are decoded by kbd/keydecode.cpp
    idlok(stdscr, FALSE);
    scrollok(stdscr, FALSE);
    typeahead(-1);  // keys are not ncurses's: no look at the input per update
    DecideCapabilities(t, wide);

    QuerySize(rows, cols);
    if (*rows != LINES || *cols != COLS) resizeterm(*rows, *cols);
    NextOpeningStep(kEntered);
    if (!StartWriter(t)) CannotDrive("cannot start the terminal's writer thread", std::strerror(errno));
    // From here on an ending goes the open terminal's way.
    gOpen = true;
    gStage = kOpen;
    TerminalWatch();
    return true;
}

// Gives the terminal back for good: last frame, main screen, cursor, modes.
void VideoRestoreTerminal() {
    // Asked before the look at the stage: an opening that has not begun yet
    // then stops before its first step (both are sequentially consistent).
    if (!gOpen.load()) gStopOpening = true;
    if (gStage.load() == kUntouched) return;
    if (!gOpen.load() && !AwaitOpening()) {
        // Stopped on its way, or caught in it.
        GiveBackOpening();
        return;
    }
    Term& t = Tty();
    std::lock_guard<Lock> end(t.endMu);
    if (gRestored) return;
    VideoStopWriter();
    if (t.writerStarted && !pthread_equal(t.writer, pthread_self())) {
        // The writer ends within a frame; one that does not come (stopped,
        // or parked after a trap) may hold ncurses: the terminal then goes
        // back by its sequences alone.
        struct timespec until;
        clock_gettime(CLOCK_REALTIME, &until);
        until.tv_sec += kWriterJoinS;
        if (pthread_timedjoin_np(t.writer, nullptr, &until) != 0) {
            VideoRestoreTerminalEmergency();
            return;
        }
        t.writerStarted = false;
    }
    std::lock_guard<Lock> lock(t.mu);
    if (!Foreground()) {
        // A background job: the shell has the terminal, in its own modes.
        // Only what this program left on the screen goes.
        if (!gRestored.exchange(true) && !t.suspended && !LeftInBackground())
            WriteFromBackground(gAwaySeq, gAwayLen);
        return;
    }
    if (!t.suspended) {
        // Nothing of ncurses's is waiting to go out: the writer has ended
        // after its last update.
        ssize_t ignored = write(STDOUT_FILENO, gClearSeq, gClearLen);
        (void)ignored;
        endwin();
    }
    tcsetattr(STDOUT_FILENO, TCSADRAIN, &gSaved);
    if (!gRestored.exchange(true)) {
        // endwin has left the alternate screen; make sure of the rest, the
        // default colours last (the sequence has been through tputs, like
        // everything ncurses sends).
        ssize_t ignored = write(STDOUT_FILENO, gResetSeq, gResetLen);
        (void)ignored;
    }
}

// The same with async-signal-safe calls only: no lock, no ncurses.
void VideoRestoreTerminalEmergency() {
    if (!gOpen.load()) {
        gStopOpening = true;
        GiveBackOpening();
        return;
    }
    if (gRestored.exchange(true)) return;
    if (!Foreground()) {
        if (!LeftInBackground()) WriteFromBackground(gAwaySeq, gAwayLen);
        return;
    }
    ssize_t ignored = write(STDOUT_FILENO, gExitSeq, gExitLen);
    (void)ignored;
    tcsetattr(STDOUT_FILENO, TCSANOW, &gSaved);
}

// Standard output while the terminal is open.
int VideoHangupFd() { return gOpen.load() && !gRestored.load() ? STDOUT_FILENO : -1; }

}  // namespace plat
