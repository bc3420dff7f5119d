// terminal.cpp - the terminal: ncursesw on standard output, the one writer
// thread that owns it, and giving it back at every ending.
//
// The writer copies the visible screen out of the cell screens (video/), sends only the
// cells that differ from what it showed last (its ShownScreen), then the
// cursor.  Every ncurses call is made under term.mu, by the writer or by the
// kernel's signal thread (resize, suspend, resume) and the ending.  Rows and
// columns count from 0, as in the video services.
#include "internal.h"
#include "video/colour.h"
#include "video/cp437.h"
#include "video/frame.h"
#include "video/video.h"

#ifndef NCURSES_WIDECHAR
#define NCURSES_WIDECHAR 1
#endif
#include <curses.h>
#include <term.h>

#include <fcntl.h>
#include <langinfo.h>
#include <locale.h>
#include <malloc.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <pthread.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace plat {

namespace {

// Read by the emergency restore, which may run in a signal handler: plain
// data, set before gOpen and never changed afterwards.
std::atomic<bool> gOpen{false};
std::atomic<bool> gRestored{false};
struct termios gSaved;
char gExitSeq[256];  // sgr0 cnorm rmcup
size_t gExitLen = 0;
char gResetSeq[128];  // sgr0 cnorm, after endwin
size_t gResetLen = 0;

struct Term {
    std::mutex mu;  // every ncurses call
    SCREEN* screen = nullptr;
    pthread_t writer;
    bool writerStarted = false;
    std::mutex endMu;  // one normal restore at a time
    bool utf8 = false;
    int colours = 0;
    bool suspended = false;  // the terminal is given back (Ctrl-Z)
    bool continued = false;  // a SIGCONT came since the Ctrl-Z
    bool away = false;       // another process group had the terminal
    ShownScreen shown;
    bool cursorKnown = false;
    bool cursorVisible = false;
    USHORT cursorRow = 0;
    USHORT cursorCol = 0;
};

// Never destroyed: the writer may still run while the process exits.
Term& Tty() {
    static Term* t = new Term;
    return *t;
}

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

// A terminfo string, or null when the terminal has none.
const char* Cap(const char* cap) {
    const char* s = tigetstr(const_cast<char*>(cap));
    return s == nullptr || s == reinterpret_cast<const char*>(-1) ? nullptr : s;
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

// True unless another process group has the terminal (the shell, when this
// is a stopped or background job).
bool Foreground() {
    const pid_t fg = tcgetpgrp(STDOUT_FILENO);
    return fg <= 0 || fg == getpgrp();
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
    if (t.screen != nullptr) endwin();
    tcsetattr(STDOUT_FILENO, TCSADRAIN, &gSaved);
    std::fflush(stdout);
    std::fprintf(stderr, "%s: %s%s%s\n", program_invocation_short_name, why, detail ? ": " : "",
                 detail ? detail : "");
    std::fflush(stderr);
    _exit(255);
}

// The terminal's size now, or what ncurses last knew.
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

// One cell to ncurses: the glyph of the character set chosen at open, the
// colour pair and attributes of the terminal's colours.
void PutCell(void* ctx, USHORT row, USHORT col, VCell cell) {
    Term& t = *static_cast<Term*>(ctx);
    wchar_t text[2] = {0, 0};
    text[0] = t.utf8 ? static_cast<wchar_t>(kCp437Unicode[cell.ch])
                     : static_cast<wchar_t>(static_cast<unsigned char>(Cp437Ascii(cell.ch)));
    const TermColour tc = ColourForAttr(cell.attr, t.colours);
    attr_t attrs = A_NORMAL;
    if (tc.attrs & kTermBold) attrs |= A_BOLD;
    if (tc.attrs & kTermReverse) attrs |= A_REVERSE;
    if (tc.attrs & kTermBlink) attrs |= A_BLINK;
    short pair = 0;
    if (tc.fg >= 0) {
        const int p = alloc_pair(tc.fg, tc.bg);
        if (p > 0) pair = static_cast<short>(p);
    }
    cchar_t cc;
    if (setcchar(&cc, text, attrs, pair, nullptr) != OK) return;
    // The bottom right cell answers ERR (the cursor cannot move on) but is
    // drawn all the same.
    mvwadd_wch(stdscr, row, col, &cc);
}

// The changes of one frame to the terminal.  term.mu held.
void Paint(Term& t, const VFrame& f) {
    if (!f.screen) {
        for (unsigned i = 0; i < f.bells; ++i) beep();
        return;
    }
    const unsigned sent = SendChanges(f, t.shown, PutCell, &t);
    const bool cursorChanged = !t.cursorKnown || f.curVisible != t.cursorVisible ||
                               (f.curVisible && (f.curRow != t.cursorRow || f.curCol != t.cursorCol));
    if (cursorChanged) {
        curs_set(f.curVisible ? 1 : 0);
        leaveok(stdscr, f.curVisible ? FALSE : TRUE);
        t.cursorKnown = true;
        t.cursorVisible = f.curVisible;
        t.cursorRow = f.curRow;
        t.cursorCol = f.curCol;
    }
    if (sent > 0 || cursorChanged) {
        if (f.curVisible) wmove(stdscr, f.curRow, f.curCol);
        wnoutrefresh(stdscr);
        doupdate();
    }
    for (unsigned i = 0; i < f.bells; ++i) beep();
}

// Forgets what the terminal shows: the next frame paints every cell.
// term.mu held.
void ForgetShown(Term& t) {
    clearok(curscr, TRUE);
    t.shown.Forget();
    t.cursorKnown = false;
}

// The terminal is this process's again after another process group had it:
// the program's modes, the alternate screen, a full repaint.  term.mu held.
void TakeBack(Term& t) {
    t.away = false;
    t.continued = false;
    if (t.suspended) {
        // Given back with endwin: the next update takes it again.
        t.suspended = false;
    } else {
        reset_prog_mode();
        if (const char* s = Cap("smcup")) putp(s);
        std::fflush(stdout);
    }
    ForgetShown(t);
}

// The writer: waits for a frame, paints it, until told to stop.
void* WriterMain(void*) {
    Term& t = Tty();
    VFrame f;
    while (VideoWaitFrame(f)) {
        std::lock_guard<std::mutex> lock(t.mu);
        // While the terminal is given back (Ctrl-Z) or another process
        // group has it, nothing is drawn; the next frame in the foreground
        // repaints everything.
        if (gRestored || (t.suspended && !t.continued)) continue;
        if (!Foreground()) {
            t.away = true;
            continue;
        }
        // A background job that the shell's fg brought back without a
        // SIGCONT (it was running) finds the terminal here.
        if (t.away || t.suspended) TakeBack(t);
        Paint(t, f);
    }
    return nullptr;
}

// Starts the writer with every asynchronous signal blocked, so that they
// reach the kernel's signal thread; traps stay with the thread that causes
// them.
bool StartWriter(Term& t) {
    sigset_t all, old;
    sigfillset(&all);
    for (int s : {SIGSEGV, SIGBUS, SIGILL, SIGFPE}) sigdelset(&all, s);
    pthread_sigmask(SIG_BLOCK, &all, &old);
    // A stack of its own size: the default one (the stack limit, often
    // 8 MB) may be more than a tight address-space limit lets it have.
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, 256 * 1024);
    const int err = pthread_create(&t.writer, &attr, WriterMain, nullptr);
    pthread_attr_destroy(&attr);
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    t.writerStarted = err == 0;
    errno = err;
    return err == 0;
}

struct NewSize {
    int rows, cols;
};

void* ResizeMain(void* arg) {
    const NewSize* s = static_cast<const NewSize*>(arg);
    resizeterm(s->rows, s->cols);
    return nullptr;
}

// ncurses takes a new size on a thread of its own that ends straight after.
// A resize frees and allocates every line of its screens, in sizes that
// change with the terminal's; blocks freed on a long-lived thread stay in
// that thread's cache of small blocks, one set for each size, so a few
// hundred resizes kept a quarter of a megabyte.  A thread's cache goes back
// to the heap when the thread ends, and the heap's free pages to the host.
// Where no thread can be had the resize is done here.  t.mu held.
void ResizeScreens(USHORT rows, USHORT cols) {
    NewSize s{rows, cols};
    sigset_t all, old;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, &old);
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, 256 * 1024);
    pthread_t th;
    const bool own = pthread_create(&th, &attr, ResizeMain, &s) == 0;
    pthread_attr_destroy(&attr);
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    if (own)
        pthread_join(th, nullptr);
    else
        ResizeMain(&s);
    malloc_trim(0);
}

}  // namespace

// Opens ncursesw on standard output in the modes this program reads keys in.
bool TermOpen(USHORT* rows, USHORT* cols) {
    Term& t = Tty();
    if (!isatty(STDOUT_FILENO)) return false;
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
    std::lock_guard<std::mutex> lock(t.mu);
    sigaction(SIGTSTP, &ignore, nullptr);
    // The terminal's description first, so that a failure can be told.
    const char* term = std::getenv("TERM");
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
    const bool addressable = Cap("cup") != nullptr;
    del_curterm(cur_term);
    if (!addressable) {
        char what[160];
        std::snprintf(what, sizeof what, "the terminal '%.100s' has no cursor addressing", term);
        CannotDrive(what, "a full-screen program cannot draw on it");
    }
    errno = 0;
    t.screen = newterm(nullptr, stdout, stdin);
    for (int i = 0; i < 5; ++i) sigaction(kSignals[i], &saved[i], nullptr);
    if (t.screen == nullptr) CannotDrive("cannot open the terminal", errno ? std::strerror(errno) : nullptr);
    set_term(t.screen);
    // Until it has been through an endwin and back, ncurses writes its
    // output out at every cursor jump; once through, an update is one
    // write(2).  Nothing is on the screen yet to lose, and before colours
    // start the way back leaves the terminal's palette alone.
    endwin();
    doupdate();

    cbreak();  // signals stay: Ctrl-C, Ctrl-\ and Ctrl-Z reach the kernel
    noecho();
    nonl();
    intrflush(stdscr, FALSE);
    keypad(stdscr, FALSE);  // keys are decoded by keyboard.cpp
    idlok(stdscr, FALSE);
    scrollok(stdscr, FALSE);
    typeahead(-1);  // keys are not ncurses's: no look at the input per update
    // NO_COLOR: drawn as on a terminal without colours, no colour sent.
    if (!ColourRefused(std::getenv("NO_COLOR"), std::getenv("TAVCOLOR")) && has_colors() &&
        start_color() == OK) {
        t.colours = COLORS >= 16 ? 16 : COLORS >= 8 ? 8 : 0;
        // Every cell has a pair of its own colours; the terminal's own ones
        // between updates make ncurses's reset after each a short one.
        assume_default_colors(-1, -1);
    }

    AddString(gExitSeq, sizeof gExitSeq, &gExitLen, "sgr0");
    AddString(gExitSeq, sizeof gExitSeq, &gExitLen, "cnorm");
    AddString(gExitSeq, sizeof gExitSeq, &gExitLen, "rmcup");
    AddString(gResetSeq, sizeof gResetSeq, &gResetLen, "sgr0");
    AddString(gResetSeq, sizeof gResetSeq, &gResetLen, "cnorm");

    QuerySize(rows, cols);
    if (*rows != LINES || *cols != COLS) resizeterm(*rows, *cols);
    if (!StartWriter(t)) CannotDrive("cannot start the terminal's writer thread", std::strerror(errno));
    gOpen = true;
    TerminalWatch();
    return true;
}

// Gives the terminal back for good: last frame, main screen, cursor, modes.
void VideoRestoreTerminal() {
    if (!gOpen) return;
    Term& t = Tty();
    std::lock_guard<std::mutex> end(t.endMu);
    if (gRestored) return;
    VideoStopWriter();
    if (t.writerStarted && !pthread_equal(t.writer, pthread_self())) {
        pthread_join(t.writer, nullptr);
        t.writerStarted = false;
    }
    std::lock_guard<std::mutex> lock(t.mu);
    if (!Foreground()) {
        // A background job: the shell has the terminal, in its own modes.
        // Only what this program left on the screen goes.
        if (!gRestored.exchange(true) && !t.suspended) WriteFromBackground(gExitSeq, gExitLen);
        return;
    }
    if (!t.suspended) endwin();
    tcsetattr(STDOUT_FILENO, TCSADRAIN, &gSaved);
    if (!gRestored.exchange(true)) {
        // endwin has left the alternate screen; make sure of the rest (the
        // sequence has been through tputs, like everything ncurses sends).
        ssize_t ignored = write(STDOUT_FILENO, gResetSeq, gResetLen);
        (void)ignored;
    }
}

// The same with async-signal-safe calls only: no lock, no ncurses.
void VideoRestoreTerminalEmergency() {
    if (!gOpen.load() || gRestored.exchange(true)) return;
    if (!Foreground()) {
        WriteFromBackground(gExitSeq, gExitLen);
        return;
    }
    ssize_t ignored = write(STDOUT_FILENO, gExitSeq, gExitLen);
    (void)ignored;
    tcsetattr(STDOUT_FILENO, TCSANOW, &gSaved);
}

// The terminal changed size: ncurses learns it and everything is repainted.
void VideoResized() {
    if (!gOpen || gRestored) return;
    Term& t = Tty();
    USHORT rows, cols;
    {
        std::lock_guard<std::mutex> lock(t.mu);
        if (gRestored) return;
        QuerySize(&rows, &cols);
        if (t.suspended) return;  // the resume looks at the size
        ResizeScreens(rows, cols);
        ForgetShown(t);
    }
    VideoTerminalSize(rows, cols);
}

// Ctrl-Z: the shell gets the terminal as it was found; the cells are kept.
// A stop sent to a background job leaves the terminal alone: the shell has
// it.
void VideoSuspend() {
    if (!gOpen || gRestored) return;
    Term& t = Tty();
    std::lock_guard<std::mutex> lock(t.mu);
    if (t.suspended || gRestored) return;
    if (!Foreground()) {
        t.away = true;
        return;
    }
    endwin();
    tcsetattr(STDOUT_FILENO, TCSADRAIN, &gSaved);
    t.suspended = true;
    t.continued = false;
}

// Continued: in the foreground the terminal is taken back and everything
// repainted at the size the terminal has now; in the background nothing is
// drawn until the writer finds the process in the foreground again.
void VideoContinued() {
    if (!gOpen || gRestored) return;
    Term& t = Tty();
    USHORT rows, cols;
    {
        std::lock_guard<std::mutex> lock(t.mu);
        if (gRestored) return;
        t.continued = true;
        if (!Foreground()) {
            t.away = true;
            return;
        }
        TakeBack(t);
        QuerySize(&rows, &cols);
        if (rows != LINES || cols != COLS) ResizeScreens(rows, cols);
    }
    VideoTerminalSize(rows, cols);
}

// The keyboard found the process in the foreground: if another process
// group had the terminal meanwhile, it is taken back now, so that a prompt
// waiting for a key reads it in the program's modes.
void VideoForeground() {
    if (!gOpen || gRestored) return;
    Term& t = Tty();
    USHORT rows, cols;
    {
        std::lock_guard<std::mutex> lock(t.mu);
        if (gRestored || !(t.away || (t.suspended && t.continued)) || !Foreground()) return;
        TakeBack(t);
        QuerySize(&rows, &cols);
        if (rows != LINES || cols != COLS) ResizeScreens(rows, cols);
    }
    VideoTerminalSize(rows, cols);
}

// True while the terminal may be waiting to be taken back.
bool VideoAway() {
    if (!gOpen || gRestored) return false;
    Term& t = Tty();
    std::unique_lock<std::mutex> lock(t.mu, std::try_to_lock);
    if (!lock.owns_lock()) return true;  // look again soon
    return t.away || (t.suspended && t.continued);
}

// Standard output while the terminal is open.
int VideoHangupFd() { return gOpen.load() && !gRestored.load() ? STDOUT_FILENO : -1; }

}  // namespace plat
