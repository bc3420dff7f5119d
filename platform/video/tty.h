// SPDX-License-Identifier: MIT
// video/tty.h - the terminal on standard output, between the files that
// drive it: its opening and giving back (video/tty.cpp), the writer that
// paints on it (video/writer.cpp), resize and job control
// (video/jobcontrol.cpp), and the measure of its line pieces' width
// (video/widthprobe.cpp).
//
// Every ncurses call is made under Tty().mu.
#ifndef TRELVO_PLATFORM_VIDEO_TTY_H
#define TRELVO_PLATFORM_VIDEO_TTY_H

#include "kernel/kernel.h"
#include "video/frame.h"
#include "video/glyphs.h"

#ifndef NCURSES_WIDECHAR
#define NCURSES_WIDECHAR 1
#endif
#include <curses.h>
#include <term.h>

#include <pthread.h>
#include <termios.h>

#include <atomic>
#include <cstddef>
#include <mutex>

namespace plat {
namespace video {

// Read by the emergency restore, which may run in a signal handler: plain
// data, set before gOpen and never changed afterwards.
extern std::atomic<bool> gOpen;
extern std::atomic<bool> gRestored;
extern struct termios gSaved;

// How far the opening has changed the terminal, recorded as it changes it,
// so that an ending at any moment gives back exactly that much.
enum TermStage : int {
    kUntouched,  // nothing sent, the modes as found
    kEntering,   // ncurses is starting: the modes may be changed, the alternate screen entered
    kEntered,    // ncurses has entered the alternate screen and may have drawn on it
    kOpen,       // open (gOpen): the writer paints
};
extern std::atomic<int> gStage;

struct Term {
    Lock mu;  // every ncurses call
    SCREEN* screen = nullptr;
    pthread_t writer;
    bool writerStarted = false;
    Lock endMu;  // one normal restore at a time
    bool utf8 = false;
    int colours = 0;
    Glyph glyphs[256];       // what each code page 437 byte is sent as
    bool suspended = false;  // the terminal is given back (Ctrl-Z)
    bool continued = false;  // a SIGCONT came since the Ctrl-Z
    bool away = false;       // another process group had the terminal
    ShownScreen shown;
    // No civis: a hidden cursor is parked at the top left instead, a cell
    // that no gauge writes, so that it does not wander over the changes.
    bool cursorHideable = true;
    bool cursorKnown = false;
    bool cursorVisible = false;
    USHORT cursorRow = 0;
    USHORT cursorCol = 0;
};

// Never destroyed: the writer may still run while the process exits.
Term& Tty();

// A terminfo string, or null when the terminal has none.
const char* Cap(const char* cap);

// True unless another process group has the terminal (the shell, when this
// is a stopped or background job).
bool Foreground();

// Waits, within its bound (half a second), for an opening under way on
// another thread to finish or to stop, without asking it to: true when the
// terminal is open (video/tty.cpp).
bool WaitForOpening();

// The terminal's size now, or what ncurses last knew.
void QuerySize(USHORT* rows, USHORT* cols);

// The terminal is this process's again after another process group had it:
// the program's modes, the alternate screen, a full repaint.  term.mu held
// (video/jobcontrol.cpp).
void TakeBack(Term& t);

// Which line pieces the terminal draws two cells wide, measured with
// cursor-position requests that a terminal answers within 90 ms or never;
// term.mu held, before the first update (video/widthprobe.cpp).
enum class WideLines {
    None,          // none, or the terminal did not tell
    Unicode,       // Unicode's; the alternate character set's are narrow
    AlternateToo,  // both: only ASCII keeps the layout
};
WideLines MeasureLineWidth();

// Decides what the open terminal can show: its colours, whether the cursor
// can be hidden, the glyphs; term.mu held, once, before the first update
// (video/capabilities.cpp).
void DecideCapabilities(Term& t, WideLines wide);

// True while the terminal is left as a Ctrl-Z leaves it after an outside
// stop, in the background (video/jobcontrol.cpp); async-signal-safe.
bool LeftInBackground();

// Starts the writer with every asynchronous signal blocked, so that they
// reach the kernel's signal thread (video/writer.cpp).
bool StartWriter(Term& t);

}  // namespace video
}  // namespace plat

#endif  // TRELVO_PLATFORM_VIDEO_TTY_H
