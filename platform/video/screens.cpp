// screens.cpp - the cell screens: made once, grown with the terminal, and
// the visible one cut into a frame.
//
// The services only write cells (video/vio.cpp, video/popup.cpp); what
// reaches a terminal is a frame of the visible screen taken under the
// screen lock (video/handoff.cpp).
#include "video/screens.h"

#include "kernel_private.h"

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
    for (USHORT r = 0; r < s.rows; ++r)
        std::copy_n(&s.cells[size_t(r) * s.cols], s.cols, &g.cells[size_t(r) * nc]);
    s.rows = nr;
    s.cols = nc;
    s.cells.swap(g.cells);
}

// The state at load: default-size blanks, the last frame set to show them.
// Never destroyed: threads may still draw while the process exits.
VideoState& MakeState() {
    VideoState* v = new VideoState;
    v->session = BlankScreen(kDefaultRows, kDefaultCols);
    Snapshot(*v, v->handed);
    return *v;
}

}  // namespace

VideoState& Screens() {
    static VideoState& v = MakeState();
    return v;
}

Screen BlankScreen(USHORT rows, USHORT cols) {
    Screen s;
    s.rows = rows;
    s.cols = cols;
    s.cells.assign(size_t(rows) * cols, kBlank);
    return s;
}

Screen& Visible(VideoState& v) { return v.popups.empty() ? v.session : v.popups.back(); }

Screen& Target(VideoState& v, uint64_t me) {
    if (!v.popups.empty() && v.popups.back().owner == me) return v.popups.back();
    return v.session;
}

bool OwnsVisiblePopup(VideoState& v) {
    return !v.popups.empty() && v.popups.back().owner == CallingHostThread();
}

void GrowToTerminal(VideoState& v) {
    Grow(v.session, v.termRows, v.termCols);
    for (Screen& p : v.popups)
        if (!p.opaque) Grow(p, v.termRows, v.termCols);
}

void Snapshot(VideoState& v, VFrame& f) {
    const Screen& s = Visible(v);
    f.screen = true;
    f.rows = v.termRows;
    f.cols = v.termCols;
    f.cells.resize(size_t(f.rows) * f.cols);
    for (USHORT r = 0; r < f.rows; ++r)
        for (USHORT c = 0; c < f.cols; ++c)
            f.cells[size_t(r) * f.cols + c] = (r < s.rows && c < s.cols) ? s.At(r, c) : kBlank;
    f.curRow = s.curRow;
    f.curCol = s.curCol;
    f.curVisible = v.cursor.attr != kCursorHidden && s.curRow < f.rows && s.curCol < f.cols;
    f.bells = 0;
}

bool SameFrame(const VFrame& a, const VFrame& b) {
    if (a.rows != b.rows || a.cols != b.cols || a.curVisible != b.curVisible) return false;
    if (a.curVisible && (a.curRow != b.curRow || a.curCol != b.curCol)) return false;
    return std::memcmp(a.cells.data(), b.cells.data(), a.cells.size() * sizeof(VCell)) == 0;
}

uint64_t CallingHostThread() {
    using namespace kern;
    return static_cast<uint64_t>(HostTid());
}

}  // namespace video
}  // namespace plat
