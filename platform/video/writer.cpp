// SPDX-License-Identifier: MIT
// writer.cpp - the terminal writer: the one thread that paints on the
// terminal.  It copies a settled frame of the visible screen out of the
// cell screens (VideoWaitFrame), sends only the cells that differ from what
// it showed last, then the cursor (a hidden one parked where the terminal
// cannot hide it); while the terminal is given back (Ctrl-Z)
// or another process group has it, it draws nothing.
#include "internal.h"
#include "video/colour.h"
#include "video/frame.h"
#include "video/tty.h"

#include <pthread.h>

#include <atomic>

namespace plat {
namespace video {

namespace {

// One cell to ncurses: the glyph chosen at open for the locale and the
// terminal, the colour pair and attributes of the terminal's colours.
void PutCell(void* ctx, USHORT row, USHORT col, VCell cell) {
    Term& t = *static_cast<Term*>(ctx);
    const Glyph& g = t.glyphs[cell.ch];
    wchar_t text[2] = {g.ch, 0};
    const TermColour tc = ColourForAttr(cell.attr, t.colours);
    attr_t attrs = A_NORMAL;
    if (tc.attrs & kTermBold) attrs |= A_BOLD;
    if (tc.attrs & kTermReverse) attrs |= A_REVERSE;
    if (tc.attrs & kTermBlink) attrs |= A_BLINK;
    // A solid cell is a blank in the foreground colour; ncurses switches
    // the alternate character set on and off around each run.
    if (g.reverseBlank) attrs ^= A_REVERSE;
    if (g.altCharset) attrs |= A_ALTCHARSET;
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
    const bool park = !f.curVisible && !t.cursorHideable;
    if (cursorChanged) {
        curs_set(f.curVisible ? 1 : 0);
        leaveok(stdscr, f.curVisible || park ? FALSE : TRUE);
        t.cursorKnown = true;
        t.cursorVisible = f.curVisible;
        t.cursorRow = f.curRow;
        t.cursorCol = f.curCol;
    }
    if (sent > 0 || cursorChanged) {
        if (f.curVisible)
            wmove(stdscr, f.curRow, f.curCol);
        else if (park)
            wmove(stdscr, 0, 0);
        wnoutrefresh(stdscr);
        doupdate();
    }
    for (unsigned i = 0; i < f.bells; ++i) beep();
}

std::atomic<int> gWriterHost{0};

// The writer: waits for a frame, paints it, until told to stop.
void* WriterMain(void*) {
    kern::NameThisThread("WriterMain");
    Term& t = Tty();
    gWriterHost = static_cast<int>(kern::HostTid());
    VFrame f;
    while (VideoWaitFrame(f)) {
        std::lock_guard<Lock> lock(t.mu);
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
    gWriterHost = 0;
    return nullptr;
}

}  // namespace

// Starts the writer as a platform thread: the asynchronous signals reach
// the signal thread; traps stay with the thread that causes them.  A stack
// of its own size: the default one (the stack limit, often 8 MB) may be
// more than a tight address-space limit lets it have.
bool StartWriter(Term& t) {
    t.writerStarted = kern::StartHostThread(WriterMain, nullptr, 256 * 1024, true, &t.writer);
    return t.writerStarted;
}

}  // namespace video

int VideoWriterHost() { return video::gWriterHost.load(); }

}  // namespace plat
