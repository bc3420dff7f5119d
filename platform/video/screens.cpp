// SPDX-License-Identifier: MIT
// screens.cpp - the cell screens: made once, grown with the terminal, and
// the visible one cut into a frame.
//
// The services only write cells (video/vio.cpp, video/popup.cpp); what
// reaches a terminal is a frame of the visible screen taken under the
// screen lock (video/handoff.cpp).
#include "video/private.h"

#include "internal.h"

#include <algorithm>
#include <cstring>

namespace plat {
namespace video {

namespace {

// Grows a screen to at least rows x cols, keeping what it holds.
void Grow(Screen& s, USHORT rows, USHORT cols) {
    const USHORT nr = std::max(s.rows, rows), nc = std::max(s.cols, cols);
    if (nr == s.rows && nc == s.cols) return;
    Screen g = BlankScreen(nr, nc);
    std::fill(g.cells.begin(), g.cells.end(), s.fill);
    for (USHORT r = 0; r < s.rows; ++r)
        std::copy_n(&s.cells[size_t(r) * s.cols], s.cols, &g.cells[size_t(r) * nc]);
    s.rows = nr;
    s.cols = nc;
    s.cells.swap(g.cells);
}

// The screens at load: default-size blanks.  Never destroyed: threads may
// still draw while the process exits.
CellScreens& MakeScreens() {
    CellScreens* v = new CellScreens;
    v->session = BlankScreen(kDefaultRows, kDefaultCols);
    return *v;
}

}  // namespace

CellScreens& Screens() {
    static CellScreens& v = MakeScreens();
    return v;
}

Screen BlankScreen(USHORT rows, USHORT cols) {
    Screen s;
    s.rows = rows;
    s.cols = cols;
    s.cells.assign(size_t(rows) * cols, kBlank);
    return s;
}

Screen& Visible(CellScreens& v) { return v.popups.empty() ? v.session : v.popups.back(); }

Screen& Target(CellScreens& v, uint64_t me) {
    if (!v.popups.empty() && v.popups.back().owner == me) return v.popups.back();
    return v.session;
}

bool OwnsVisiblePopup(CellScreens& v) {
    return !v.popups.empty() && v.popups.back().owner == CallingHostThread();
}

void GrowToTerminal(CellScreens& v) {
    Grow(v.session, v.termRows, v.termCols);
    for (Screen& p : v.popups)
        if (!p.opaque) Grow(p, v.termRows, v.termCols);
}

namespace {

// Row r of the visible screen s cut to cols cells: its own cells, then its
// fill where s is narrower or shorter.
void CutRow(const Screen& s, USHORT r, USHORT cols, VCell* out) {
    USHORT have = r < s.rows ? std::min(s.cols, cols) : 0;
    if (have > 0) std::memcpy(out, &s.cells[size_t(r) * s.cols], have * sizeof(VCell));
    std::fill(out + have, out + cols, s.fill);
}

bool CursorVisible(const CellScreens& v, const Screen& s, USHORT rows, USHORT cols) {
    return v.cursor.attr != kCursorHidden && s.curRow < rows && s.curCol < cols;
}

}  // namespace

void Snapshot(CellScreens& v, VFrame& f) {
    const Screen& s = Visible(v);
    f.screen = true;
    f.rows = v.termRows;
    f.cols = v.termCols;
    f.cells.resize(size_t(f.rows) * f.cols);
    for (USHORT r = 0; r < f.rows; ++r) CutRow(s, r, f.cols, &f.cells[size_t(r) * f.cols]);
    f.curRow = s.curRow;
    f.curCol = s.curCol;
    f.curVisible = CursorVisible(v, s, f.rows, f.cols);
    f.bells = 0;
}

bool ShowsFrame(CellScreens& v, const VFrame& f) {
    const Screen& s = Visible(v);
    if (f.rows != v.termRows || f.cols != v.termCols) return false;
    const bool curVisible = CursorVisible(v, s, f.rows, f.cols);
    if (curVisible != f.curVisible) return false;
    if (curVisible && (s.curRow != f.curRow || s.curCol != f.curCol)) return false;
    // Row by row, in place: most redraws end as they began, and copying the
    // screen only to find that out would cost more than the comparison.
    for (USHORT r = 0; r < f.rows; ++r) {
        const VCell* row = &f.cells[size_t(r) * f.cols];
        USHORT have = r < s.rows ? std::min(s.cols, f.cols) : 0;
        if (have > 0 && std::memcmp(row, &s.cells[size_t(r) * s.cols], have * sizeof(VCell)) != 0)
            return false;
        for (USHORT c = have; c < f.cols; ++c)
            if (row[c].ch != s.fill.ch || row[c].attr != s.fill.attr) return false;
    }
    return true;
}

uint64_t CallingHostThread() {
    using namespace kern;
    return static_cast<uint64_t>(HostTid());
}

}  // namespace video
}  // namespace plat
