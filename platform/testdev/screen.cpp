// SPDX-License-Identifier: MIT
// screen.cpp - the test devices' display: the in-memory terminal that the
// frames go to at once, and the readers of the cell screens for the tests.
//
// Where the host wakes its writer, a settled frame here is sent straight
// into an in-memory ShownScreen, with the same difference the writer sends.
// Everything here runs under the screen lock (video/private.h).
#include "testdev.h"
#include "testdev/private.h"
#include "video/private.h"

#include <algorithm>
#include <atomic>
#include <string>
#include <utility>

namespace plat {
namespace video {

namespace {

// Standard output as if it were not a terminal (testdev::SetDetached).
std::atomic<bool> gDetached{false};

// The in-memory terminal and what it was sent.  Screen lock held.
struct InMemoryTerminal {
    ShownScreen shown;
    unsigned cellsSent = 0;
    unsigned frames = 0;
};

// The in-memory terminal, made showing the blanks that the screens start
// with.  Never destroyed, like the screens.
InMemoryTerminal& Memory() {
    static InMemoryTerminal* t = [] {
        InMemoryTerminal* m = new InMemoryTerminal;
        VFrame blank;
        blank.rows = kDefaultRows;
        blank.cols = kDefaultCols;
        blank.cells.assign(size_t(blank.rows) * blank.cols, kBlank);
        SendChanges(blank, m->shown, nullptr, nullptr);
        return m;
    }();
    return *t;
}

// The in-memory terminal and the last frame set to show the screen as it
// stands.
void SyncShown(CellScreens& v, HandOff& h, InMemoryTerminal& t) {
    Snapshot(v, h.handed);
    SendChanges(h.handed, t.shown, nullptr, nullptr);
}

// Nothing to open: the in-memory terminal is always there.
void TestOpen() {}

// Attached unless the test says standard output is no terminal.
bool TestAttached() { return !gDetached.load(); }

// The frames go at once: no fallback to arm.
void TestFirstChange(HandOff&) {}

// The frame goes into the in-memory terminal now.
void TestDeliver(CellScreens& v, HandOff& h) {
    InMemoryTerminal& t = Memory();
    Snapshot(v, h.scratch);
    t.cellsSent += SendChanges(h.scratch, t.shown, nullptr, nullptr);
    std::swap(h.handed, h.scratch);
    ++t.frames;
    h.dirty = false;
}

// The test devices ring no bell on the display (DosBeep records its tones).
void TestBell() {}

const Display kTestDisplay = {TestOpen, TestAttached, TestFirstChange, TestDeliver, TestBell};

}  // namespace

void UseTestDisplay() { InstallDisplay(&kTestDisplay); }

}  // namespace video

using namespace video;

// Test devices: 25 x 80 blanks, the default cursor, no pop-up, attached.
void VideoTestReset() {
    CellScreens& v = Screens();
    HandOff& h = TheHandOff();
    {
        std::lock_guard<Lock> lock(v.lock);
        v.session = BlankScreen(kDefaultRows, kDefaultCols);
        v.popups.clear();
        v.cursor = kDefaultCursor;
        v.termRows = kDefaultRows;
        v.termCols = kDefaultCols;
        v.graphics = false;
        gDetached = false;
        h.dirty = false;
        h.kick = false;
        h.bells = 0;
        h.midUpdate = 0;
        ++h.generation;
        InMemoryTerminal& t = Memory();
        t.shown.Forget();
        SyncShown(v, h, t);
        t.cellsSent = 0;
        t.frames = 0;
    }
    std::lock_guard<Lock> pl(h.popMu);
    h.popCv.notify_all();
}

// Test devices: a row of the in-memory terminal.
std::string VideoTestShownRow(USHORT row) {
    CellScreens& v = Screens();
    std::lock_guard<Lock> lock(v.lock);
    const ShownScreen& s = Memory().shown;
    if (row >= s.rows) return std::string();
    std::string out(s.cols, ' ');
    for (USHORT c = 0; c < s.cols; ++c) out[c] = static_cast<char>(s.cells[size_t(row) * s.cols + c] & 0xFF);
    return out;
}

// Test devices: frames sent to the in-memory terminal since the last call.
unsigned VideoTestTakeFrames() {
    CellScreens& v = Screens();
    std::lock_guard<Lock> lock(v.lock);
    InMemoryTerminal& t = Memory();
    const unsigned n = t.frames;
    t.frames = 0;
    return n;
}

}  // namespace plat

using plat::Lock;
using plat::VCell;

namespace testdev {

using namespace plat::video;

// Standard output as if it were not a terminal.
void SetDetached(bool detached) { gDetached = detached; }

// The terminal's size and graphics flag; a new size is a resize.
void SetMode(USHORT rows, USHORT cols, bool graphics) {
    CellScreens& v = Screens();
    std::lock_guard<Lock> lock(v.lock);
    v.graphics = graphics;
    rows = std::max<USHORT>(rows, 1);
    cols = std::max<USHORT>(cols, 1);
    if (rows == v.termRows && cols == v.termCols) return;
    // A resize: the screens grow and the terminal is painted anew.
    v.termRows = rows;
    v.termCols = cols;
    GrowToTerminal(v);
    Memory().shown.Forget();
    Repaint(v);
}

// One cell of a screen, {0, 0} outside it.
static Cell CellOf(const Screen& s, USHORT row, USHORT col) {
    if (row >= s.rows || col >= s.cols) return Cell{0, 0};
    const VCell c = s.At(row, col);
    return Cell{c.ch, c.attr};
}

// The characters of one row of a screen, empty outside it.
static std::string RowOf(const Screen& s, USHORT row) {
    if (row >= s.rows) return std::string();
    std::string out(s.cols, ' ');
    for (USHORT c = 0; c < s.cols; ++c) out[c] = static_cast<char>(s.At(row, c).ch);
    return out;
}

// A cell of the screen the user sees.
Cell At(USHORT row, USHORT col) {
    CellScreens& v = Screens();
    std::lock_guard<Lock> lock(v.lock);
    return CellOf(Visible(v), row, col);
}

// A row of the screen the user sees.
std::string Row(USHORT row) {
    CellScreens& v = Screens();
    std::lock_guard<Lock> lock(v.lock);
    return RowOf(Visible(v), row);
}

// A cell of the session screen, also beneath a pop-up.
Cell SessionAt(USHORT row, USHORT col) {
    CellScreens& v = Screens();
    std::lock_guard<Lock> lock(v.lock);
    return CellOf(v.session, row, col);
}

// A row of the session screen, also beneath a pop-up.
std::string SessionRow(USHORT row) {
    CellScreens& v = Screens();
    std::lock_guard<Lock> lock(v.lock);
    return RowOf(v.session, row);
}

// Whether any pop-up is up.
bool PopupUp() {
    CellScreens& v = Screens();
    std::lock_guard<Lock> lock(v.lock);
    return !v.popups.empty();
}

// The shared cursor record.
VIOCURSORINFO Cursor() {
    CellScreens& v = Screens();
    std::lock_guard<Lock> lock(v.lock);
    return v.cursor;
}

// The cursor position of the screen the user sees.
std::pair<USHORT, USHORT> CursorPos() {
    CellScreens& v = Screens();
    std::lock_guard<Lock> lock(v.lock);
    const Screen& s = Visible(v);
    return {s.curRow, s.curCol};
}

// What has not reached the in-memory terminal yet goes now (the host's
// writer would send it within 40 ms), then the count since the last call.
unsigned TakeCellsSent() {
    CellScreens& v = Screens();
    std::lock_guard<Lock> lock(v.lock);
    if (TheHandOff().dirty) Flush(v);
    InMemoryTerminal& t = Memory();
    const unsigned n = t.cellsSent;
    t.cellsSent = 0;
    return n;
}

}  // namespace testdev
