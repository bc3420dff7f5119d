// SPDX-License-Identifier: MIT
// jobcontrol.cpp - the terminal while the program runs: a new size, Ctrl-Z
// and the resume, a job stopped and continued from outside, a background job
// taken back to the foreground.  The cells are kept throughout; the terminal
// is repainted whole when it is this process's again.
#include "internal.h"
#include "video/frame.h"
#include "video/tty.h"
#include "video/video.h"

#include <malloc.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <pthread.h>

#include <atomic>
#include <cstdio>
#include <mutex>

namespace plat {
namespace video {

namespace {

// Forgets what the terminal shows: the next frame paints every cell.
// term.mu held.
void ForgetShown(Term& t) {
    clearok(curscr, TRUE);
    t.shown.Forget();
    t.cursorKnown = false;
}

struct NewSize {
    int rows, cols;
};

void* ResizeMain(void* arg) {
    kern::NameThisThread("ResizeMain");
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
// It is a platform thread: the asynchronous signals reach the signal
// thread, traps stay with the thread that causes them.  Where no thread can
// be had the resize is done here.  t.mu held.
void ResizeScreens(USHORT rows, USHORT cols) {
    NewSize s{rows, cols};
    pthread_t th;
    const bool own = kern::StartHostThread(ResizeMain, &s, 256 * 1024, true, &th);
    if (own)
        pthread_join(th, nullptr);
    else
        ResizeMain(&s);
    malloc_trim(0);
}

// Stopped from outside (SIGSTOP, which cannot be caught) and continued in
// the background: the shell has the terminal and its own modes, and its
// prompt came on the alternate screen over the frozen cells.  The terminal
// is left as a Ctrl-Z leaves it (main screen, cursor shown, attributes
// plain) by its sequences only; its modes are the shell's and stay so.  A
// background job's write may stop it (tostop): SIGTTOU is held off
// meanwhile.  The cursor goes through ncurses, so that it knows to hide it
// again.  term.mu held.
std::atomic<bool> gLeftInBackground{false};

void LeaveInBackground() {
    if (gLeftInBackground) return;
    sigset_t ttou, old;
    sigemptyset(&ttou);
    sigaddset(&ttou, SIGTTOU);
    pthread_sigmask(SIG_BLOCK, &ttou, &old);
    if (const char* s = Cap("sgr0")) putp(s);
    curs_set(1);
    if (const char* s = Cap("rmcup")) putp(s);
    std::fflush(stdout);
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    gLeftInBackground = true;
}

}  // namespace

bool LeftInBackground() { return gLeftInBackground.load(); }

// The terminal is this process's again after another process group had it:
// the program's modes, the alternate screen, a full repaint.  term.mu held.
void TakeBack(Term& t) {
    t.away = false;
    t.continued = false;
    gLeftInBackground = false;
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

}  // namespace video

using namespace video;

// The terminal changed size: ncurses learns it and everything is repainted.
void VideoResized() {
    if (!gOpen || gRestored) return;
    Term& t = Tty();
    USHORT rows, cols;
    {
        std::lock_guard<Lock> lock(t.mu);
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
// it.  One that comes while the terminal is being opened (the width measure
// may wait out its time on a terminal that does not answer) waits for the
// opening, so that the stopped job leaves nothing of it on the terminal;
// the wait is bounded, and an opening that does not finish within it (a
// write held by flow control) is stopped as it stands.
void VideoSuspend() {
    if (gRestored) return;
    if (!gOpen && (gStage.load() == kUntouched || !WaitForOpening())) return;
    Term& t = Tty();
    std::lock_guard<Lock> lock(t.mu);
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
// drawn until the writer finds the process in the foreground again, and a
// terminal that no Ctrl-Z gave back (an outside stop) is left as one would.
void VideoContinued() {
    if (!gOpen || gRestored) return;
    Term& t = Tty();
    USHORT rows, cols;
    {
        std::lock_guard<Lock> lock(t.mu);
        if (gRestored) return;
        t.continued = true;
        if (!Foreground()) {
            if (!t.suspended) LeaveInBackground();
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
        std::lock_guard<Lock> lock(t.mu);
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
    std::lock_guard<Lock> lock(t.mu);
    return t.away || (t.suspended && t.continued);
}

}  // namespace plat
