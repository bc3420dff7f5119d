// video.cpp - the cell screens and the Vio services.
//
// Owns the session screen, the pop-up screens stacked on it, the cursor and
// the mode that VioGetMode reports, all under one screen lock.  The services
// only write cells; the terminal writer (terminal.cpp) copies the visible
// screen out through VideoWaitFrame and sends the difference.  On the test
// devices the "terminal" is an in-memory ShownScreen that is brought up to
// date synchronously.  Rows and columns count from 0 throughout, as in the
// video services.
//
// When output goes: a thread that changed a screen is mid-update until it is
// about to block (VideoBeforeBlock) or ends.  The terminal gets a frame once
// no thread is mid-update, so that two threads redrawing their rows at once
// (blank, then write) never show a blanked row; a pop-up's owner is only
// waited for by itself, since nobody else draws on its screen.  A frame that
// equals the last one sent wakes nobody.  40 ms after the first unflushed
// change the frame goes whatever the threads are doing, so a thread that
// writes and never blocks cannot hold output back for long.
#include "internal.h"
#include "testdev.h"
#include "videoint.h"

#include <poll.h>
#include <sys/syscall.h>
#include <sys/timerfd.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <mutex>

namespace plat {

namespace {

constexpr VCell kBlank = {0x20, 0x07};
constexpr uint32_t kUnknownCell = 0xFFFFFFFFu;
constexpr USHORT kCursorHidden = 0xFFFF;
constexpr USHORT kOpaqueRows = 25;
constexpr USHORT kOpaqueCols = 80;
constexpr int64_t kFlushFallbackNs = 40 * 1000000LL;

// A screen of cells with its own cursor position.  Pop-ups also note who
// took them and whether they are the blank 80 x 25 kind.
struct Screen {
    USHORT rows = 0;
    USHORT cols = 0;
    std::vector<VCell> cells;
    USHORT curRow = 0;
    USHORT curCol = 0;
    bool opaque = false;
    uint64_t owner = 0;

    VCell& At(USHORT r, USHORT c) { return cells[size_t(r) * cols + c]; }
    const VCell& At(USHORT r, USHORT c) const { return cells[size_t(r) * cols + c]; }
};

struct VideoState {
    Lock lock;  // the screen lock: everything below but the atomics and popMu

    Screen session;
    // Innermost last; all of one thread, or a stopped holder's beneath.
    std::vector<Screen> popups;
    VIOCURSORINFO cursor = {6, 7, 1, 0};
    USHORT termRows = 25;
    USHORT termCols = 80;
    bool graphics = false;

    std::atomic<bool> detached{false};  // test devices: SetDetached
    std::atomic<bool> attached{false};  // host: the terminal opened
    std::once_flag openOnce;

    // Threads mid-update: those whose UpdateMark holds this generation.  A
    // reset of the test devices starts a new generation, forgetting them.
    unsigned midUpdate = 0;
    uint64_t generation = 1;

    // Hand-over to the writer.  The writer sleeps in a read of alarmFd, a
    // timer armed for the fallback flush and fired at once to wake it; no
    // alarm, no wake-up.
    std::atomic<bool> dirty{false};  // the visible screen changed since `handed`
    bool kick = false;               // the writer is to take a frame now
    bool stop = false;
    unsigned bells = 0;
    int64_t firstDirtyNs = 0;  // host monotonic clock
    int alarmFd = -1;
    VFrame handed;   // the last frame the terminal was given (rows 0: none)
    VFrame scratch;  // the visible screen as it stands, to compare

    // Threads waiting for the pop-up (VP_WAIT) wait here.
    std::mutex popMu;
    std::condition_variable popCv;

    // Test devices: the in-memory terminal.
    ShownScreen testShown;
    unsigned cellsSent = 0;
    unsigned frames = 0;
};

// A screen of blanks in attribute 0x07.
Screen BlankScreen(USHORT rows, USHORT cols) {
    Screen s;
    s.rows = rows;
    s.cols = cols;
    s.cells.assign(size_t(rows) * cols, kBlank);
    return s;
}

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

// A cell as the shown screens hold it.
uint32_t Packed(VCell c) { return c.ch | (uint32_t(c.attr) << 8); }

// The host's monotonic clock in nanoseconds (the writer's time, never the
// settable clock).
int64_t MonoNs() {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return int64_t(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

// The calling host thread: pop-ups belong to it.
uint64_t Me() {
    thread_local const uint64_t me = static_cast<uint64_t>(syscall(SYS_gettid));
    return me;
}

// The screen the user sees.  Screen lock held.
Screen& Visible(VideoState& v) { return v.popups.empty() ? v.session : v.popups.back(); }

// The screen a thread's writes go to: its own pop-up, else the session
// screen (also underneath another thread's pop-up).  Screen lock held.
Screen& Target(VideoState& v, uint64_t me) {
    if (!v.popups.empty() && v.popups.back().owner == me) return v.popups.back();
    return v.session;
}

// Whether the caller holds the pop-up the user sees.  Screen lock held.
bool OwnsVisiblePopup(VideoState& v) { return !v.popups.empty() && v.popups.back().owner == Me(); }

// The visible screen cut to the terminal's size, and the cursor.  Screen
// lock held.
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

// Whether two frames look the same on the terminal.
bool SameFrame(const VFrame& a, const VFrame& b) {
    if (a.rows != b.rows || a.cols != b.cols || a.curVisible != b.curVisible) return false;
    if (a.curVisible && (a.curRow != b.curRow || a.curCol != b.curCol)) return false;
    return std::memcmp(a.cells.data(), b.cells.data(), a.cells.size() * sizeof(VCell)) == 0;
}

// The in-memory terminal and the last frame set to show the screen as it
// stands.
void SyncShown(VideoState& v) {
    Snapshot(v, v.handed);
    SendChanges(v.handed, v.testShown, nullptr, nullptr);
}

// The state at load: 25 x 80 blanks, the in-memory terminal showing them.
// Never destroyed: threads may still draw while the process exits.
VideoState& MakeState() {
    VideoState* v = new VideoState;
    v->session = BlankScreen(25, 80);
    SyncShown(*v);
    return *v;
}

// The video state.
VideoState& V() {
    static VideoState& v = MakeState();
    return v;
}

// The writer's alarm: at the monotonic time atNs, 0 = off, -1 = now.
// Screen lock held, so that it is set in the order of the state it serves.
void SetAlarm(VideoState& v, int64_t atNs) {
    if (v.alarmFd < 0) return;
    struct itimerspec it;
    std::memset(&it, 0, sizeof it);
    int flags = 0;
    if (atNs < 0) {
        it.it_value.tv_nsec = 1;
    } else if (atNs > 0) {
        it.it_value.tv_sec = atNs / 1000000000;
        it.it_value.tv_nsec = atNs % 1000000000;
        flags = TFD_TIMER_ABSTIME;
    }
    timerfd_settime(v.alarmFd, flags, &it, nullptr);
}

// Something visible changed.  The first change arms the writer's fallback
// flush; it wakes nobody.  Screen lock held.
void MarkDirty(VideoState& v) {
    if (v.dirty.load(std::memory_order_relaxed)) return;
    v.dirty = true;
    if (TestDevicesInUse()) return;
    v.firstDirtyNs = MonoNs();
    SetAlarm(v, v.firstDirtyNs + kFlushFallbackNs);
}

// What a thread knows of its own redraw: the generation in which it is
// mid-update (0: it is not).  A thread that ends is done with its redraw.
struct UpdateMark {
    uint64_t generation = 0;
    ~UpdateMark();
};
thread_local UpdateMark tMark;

// The calling thread changed a screen (visible or not: what it draws under
// a pop-up shows when the pop-up ends).  Screen lock held.
void Changed(VideoState& v, bool visible) {
    if (tMark.generation != v.generation) {
        tMark.generation = v.generation;
        ++v.midUpdate;
    }
    if (visible) MarkDirty(v);
}

// The calling thread's redraw is done.  Screen lock held.
void Finished(VideoState& v) {
    if (tMark.generation == v.generation && v.midUpdate > 0) --v.midUpdate;
    tMark.generation = 0;
}

// The visible screen goes to the terminal unless it looks as last sent:
// on the test devices at once, on the host by waking the writer.  Screen
// lock held.
void Flush(VideoState& v) {
    Snapshot(v, v.scratch);
    if (SameFrame(v.scratch, v.handed)) {
        // A redraw that ended as it began: nothing to send, nobody to wake.
        v.dirty = false;
        v.kick = false;
        SetAlarm(v, 0);
        return;
    }
    if (TestDevicesInUse()) {
        v.cellsSent += SendChanges(v.scratch, v.testShown, nullptr, nullptr);
        std::swap(v.handed, v.scratch);
        ++v.frames;
        v.dirty = false;
        return;
    }
    v.kick = true;
    SetAlarm(v, -1);
}

// Flushes once nobody is mid-update, or at once for the holder of the
// visible pop-up, whose screen nobody else draws on.  Screen lock held.
void FlushWhenSettled(VideoState& v) {
    if (!v.dirty) return;
    if (v.midUpdate > 0 && !OwnsVisiblePopup(v)) return;
    Flush(v);
}

// A thread that ends is done with its redraw, whatever it did last.
UpdateMark::~UpdateMark() {
    if (generation == 0) return;
    VideoState& v = V();
    std::lock_guard<Lock> lock(v.lock);
    Finished(v);
    FlushWhenSettled(v);
}

// The terminal shows everything anew (a resize, a resume, a new terminal):
// the next frame goes whatever the last one was.  Screen lock held.
void Repaint(VideoState& v) {
    v.handed.rows = v.handed.cols = 0;
    MarkDirty(v);
    v.kick = true;
    SetAlarm(v, -1);
}

// The session screen and the transparent pop-ups (copies of it) grow with
// the terminal.  Screen lock held.
void GrowToTerminal(VideoState& v) {
    Grow(v.session, v.termRows, v.termCols);
    for (Screen& p : v.popups)
        if (!p.opaque) Grow(p, v.termRows, v.termCols);
}

// The gate of every video service: the kernel's, then the terminal, then
// the handle.
USHORT EnterVio(const char* service, HVIO hvio) {
    if (USHORT rc = ServiceEnter(service)) return rc;
    VideoOpen();
    if (!VideoAttached()) return ERROR_VIO_DETACHED;
    if (hvio != 0) return ERROR_VIO_INVALID_HANDLE;
    return NO_ERROR;
}

// A pop-up for the caller on top of what is there: a copy of the screen it
// covers, or a blank 80 x 25 one.  Screen lock held.
void PushPopup(VideoState& v, uint64_t me, bool transparent) {
    Screen p;
    if (transparent) {
        p = Visible(v);
    } else {
        p = BlankScreen(kOpaqueRows, kOpaqueCols);
        p.opaque = true;
    }
    p.owner = me;
    v.popups.push_back(std::move(p));
    Changed(v, true);
}

struct GrantRequest {
    uint64_t me;
    bool transparent;
    bool granted;
};

// Grants the pop-up when nobody else holds one, or when its holder ended
// or was stopped for good by an ending: the ending's own report then goes
// on top of it instead of waiting for ever (the WaitUntil predicate of
// VioPopUp with VP_WAIT; also the first try).
bool TryGrant(void* p) {
    GrantRequest* g = static_cast<GrantRequest*>(p);
    if (g->granted) return true;
    VideoState& v = V();
    uint64_t holder;
    {
        std::lock_guard<Lock> lock(v.lock);
        holder = v.popups.empty() ? g->me : v.popups.back().owner;
        if (holder == g->me) {
            PushPopup(v, g->me, g->transparent);
            g->granted = true;
            return true;
        }
    }
    // Asked without the screen lock: the kernel's lock is never taken
    // inside it.
    if (!HostThreadStopped(holder)) return false;
    std::lock_guard<Lock> lock(v.lock);
    const uint64_t now = v.popups.empty() ? g->me : v.popups.back().owner;
    if (now != holder && now != g->me) return false;
    PushPopup(v, g->me, g->transparent);
    g->granted = true;
    return true;
}

}  // namespace

// The changed cells of a frame, handed to the terminal.
unsigned SendChanges(const VFrame& frame, ShownScreen& shown, CellSink sink, void* ctx) {
    if (shown.rows != frame.rows || shown.cols != frame.cols) {
        shown.rows = frame.rows;
        shown.cols = frame.cols;
        shown.cells.assign(size_t(frame.rows) * frame.cols, kUnknownCell);
    }
    unsigned sent = 0;
    for (USHORT r = 0; r < frame.rows; ++r) {
        for (USHORT c = 0; c < frame.cols; ++c) {
            const size_t i = size_t(r) * frame.cols + c;
            const uint32_t now = Packed(frame.cells[i]);
            // If no change, do not draw.
            if (shown.cells[i] == now) continue;
            if (sink) sink(ctx, r, c, frame.cells[i]);
            shown.cells[i] = now;
            ++sent;
        }
    }
    return sent;
}

// Whether video and keyboard have a terminal.
bool VideoAttached() {
    VideoState& v = V();
    return TestDevicesInUse() ? !v.detached.load() : v.attached.load();
}

// Opens the terminal once; the session screen takes its size.
void VideoOpen() {
    if (TestDevicesInUse()) return;
    VideoState& v = V();
    std::call_once(v.openOnce, [&v] {
        // The writer's alarm exists before the writer does.
        v.alarmFd = timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC);
        USHORT rows = 25, cols = 80;
        if (!TermOpen(&rows, &cols)) {
            if (v.alarmFd >= 0) close(v.alarmFd);
            v.alarmFd = -1;
            return;
        }
        {
            std::lock_guard<Lock> lock(v.lock);
            v.termRows = rows;
            v.termCols = cols;
            v.session = BlankScreen(rows, cols);
            Repaint(v);
        }
        v.attached = true;
    });
}

// The caller's changes are done: they reach the terminal together with
// every other thread's once none has an unfinished redraw.
void VideoBeforeBlock() {
    VideoState& v = V();
    if (tMark.generation == 0 && !v.dirty.load(std::memory_order_relaxed)) return;
    std::lock_guard<Lock> lock(v.lock);
    Finished(v);
    FlushWhenSettled(v);
}

// One bell, rung by the writer.
void VideoBell() {
    if (TestDevicesInUse()) return;
    VideoState& v = V();
    if (!v.attached) return;
    std::lock_guard<Lock> lock(v.lock);
    ++v.bells;
    SetAlarm(v, -1);
}

// The writer's wait for something to send.
bool VideoWaitFrame(VFrame& frame) {
    VideoState& v = V();
    for (;;) {
        {
            std::lock_guard<Lock> lock(v.lock);
            const int64_t due = v.firstDirtyNs + kFlushFallbackNs;
            const bool send = v.dirty && (v.kick || v.stop || MonoNs() >= due);
            if (send || v.bells > 0) {
                if (send) {
                    Snapshot(v, frame);
                    v.handed = frame;
                    v.dirty = false;
                    v.kick = false;
                    SetAlarm(v, 0);
                } else {
                    // Only the bells: the cells are mid-update, and the
                    // fallback that this wake-up took the place of stands.
                    frame.screen = false;
                    if (v.dirty) SetAlarm(v, due);
                }
                frame.bells = v.bells;
                v.bells = 0;
                return true;
            }
            if (v.stop) return false;
            // Woken early (an alarm that fired as it was being moved): the
            // fallback stays armed while something waits for it.
            if (v.dirty) SetAlarm(v, due);
        }
        if (v.alarmFd >= 0) {
            uint64_t expired;
            ssize_t n = read(v.alarmFd, &expired, sizeof expired);
            (void)n;  // interrupted or not, the state is looked at again
        } else {
            // No timer to be had: look every 40 ms instead.
            poll(nullptr, 0, static_cast<int>(kFlushFallbackNs / 1000000));
        }
    }
}

// The writer sends what is left and stops.
void VideoStopWriter() {
    VideoState& v = V();
    std::lock_guard<Lock> lock(v.lock);
    v.stop = true;
    SetAlarm(v, -1);
}

// The terminal's new size; everything is shown again.
void VideoTerminalSize(USHORT rows, USHORT cols) {
    VideoState& v = V();
    std::lock_guard<Lock> lock(v.lock);
    v.termRows = std::max<USHORT>(rows, 1);
    v.termCols = std::max<USHORT>(cols, 1);
    GrowToTerminal(v);
    Repaint(v);
}

// Test devices: 25 x 80 blanks, the default cursor, no pop-up, attached.
void VideoTestReset() {
    VideoState& v = V();
    {
        std::lock_guard<Lock> lock(v.lock);
        v.session = BlankScreen(25, 80);
        v.popups.clear();
        v.cursor = {6, 7, 1, 0};
        v.termRows = 25;
        v.termCols = 80;
        v.graphics = false;
        v.detached = false;
        v.dirty = false;
        v.kick = false;
        v.bells = 0;
        v.midUpdate = 0;
        ++v.generation;
        v.testShown.Forget();
        SyncShown(v);
        v.cellsSent = 0;
        v.frames = 0;
    }
    std::lock_guard<std::mutex> pl(v.popMu);
    v.popCv.notify_all();
}

// Test devices: a row of the in-memory terminal.
std::string VideoTestShownRow(USHORT row) {
    VideoState& v = V();
    std::lock_guard<Lock> lock(v.lock);
    const ShownScreen& s = v.testShown;
    if (row >= s.rows) return std::string();
    std::string out(s.cols, ' ');
    for (USHORT c = 0; c < s.cols; ++c) out[c] = static_cast<char>(s.cells[size_t(row) * s.cols + c] & 0xFF);
    return out;
}

// Test devices: frames sent to the in-memory terminal since the last call.
unsigned VideoTestTakeFrames() {
    VideoState& v = V();
    std::lock_guard<Lock> lock(v.lock);
    const unsigned n = v.frames;
    v.frames = 0;
    return n;
}

}  // namespace plat

using plat::Lock;
using plat::Screen;
using plat::V;
using plat::VideoState;

// Writes a string in one attribute, clipped at the end of the row.
USHORT VioWrtCharStrAtt(PCH text, USHORT length, USHORT row, USHORT col, PBYTE pAttr, HVIO hvio) {
    if (USHORT rc = plat::EnterVio("VioWrtCharStrAtt", hvio)) return rc;
    if ((!text && length > 0) || !pAttr) return ERROR_INVALID_PARAMETER;
    const uint64_t me = plat::Me();
    VideoState& v = V();
    std::lock_guard<Lock> lock(v.lock);
    Screen& s = plat::Target(v, me);
    if (row >= s.rows) return ERROR_INVALID_ROW;
    if (col >= s.cols) return ERROR_INVALID_COLUMN;
    const USHORT n = std::min<USHORT>(length, static_cast<USHORT>(s.cols - col));
    bool changed = false;
    for (USHORT i = 0; i < n; ++i) {
        plat::VCell& c = s.At(row, static_cast<USHORT>(col + i));
        const plat::VCell w = {static_cast<unsigned char>(text[i]), *pAttr};
        if (c.ch != w.ch || c.attr != w.attr) {
            c = w;
            changed = true;
        }
    }
    if (changed) plat::Changed(v, &s == &plat::Visible(v));
    return NO_ERROR;
}

// Writes one cell count times, clipped at the end of the row.
USHORT VioWrtNCell(PBYTE pCell, USHORT count, USHORT row, USHORT col, HVIO hvio) {
    if (USHORT rc = plat::EnterVio("VioWrtNCell", hvio)) return rc;
    if (!pCell) return ERROR_INVALID_PARAMETER;
    const uint64_t me = plat::Me();
    VideoState& v = V();
    std::lock_guard<Lock> lock(v.lock);
    Screen& s = plat::Target(v, me);
    if (row >= s.rows) return ERROR_INVALID_ROW;
    if (col >= s.cols) return ERROR_INVALID_COLUMN;
    const USHORT n = std::min<USHORT>(count, static_cast<USHORT>(s.cols - col));
    const plat::VCell w = {pCell[0], pCell[1]};
    bool changed = false;
    for (USHORT i = 0; i < n; ++i) {
        plat::VCell& c = s.At(row, static_cast<USHORT>(col + i));
        if (c.ch != w.ch || c.attr != w.attr) {
            c = w;
            changed = true;
        }
    }
    if (changed) plat::Changed(v, &s == &plat::Visible(v));
    return NO_ERROR;
}

// Scrolls a rectangle up by lines, filling the freed rows with the cell; a
// bottom row or right column beyond the screen stands for the last one, and
// lines of at least the height fill the whole rectangle.
USHORT VioScrollUp(USHORT top, USHORT left, USHORT bottom, USHORT right, USHORT lines, PBYTE pCell,
                   HVIO hvio) {
    if (USHORT rc = plat::EnterVio("VioScrollUp", hvio)) return rc;
    if (!pCell) return ERROR_INVALID_PARAMETER;
    const uint64_t me = plat::Me();
    VideoState& v = V();
    std::lock_guard<Lock> lock(v.lock);
    Screen& s = plat::Target(v, me);
    if (top >= s.rows) return ERROR_INVALID_ROW;
    if (left >= s.cols) return ERROR_INVALID_COLUMN;
    bottom = std::min<USHORT>(bottom, static_cast<USHORT>(s.rows - 1));
    right = std::min<USHORT>(right, static_cast<USHORT>(s.cols - 1));
    // An upside-down rectangle is the caller's mistake, not an empty one.
    if (bottom < top) return ERROR_INVALID_ROW;
    if (right < left) return ERROR_INVALID_COLUMN;
    if (lines == 0) return NO_ERROR;
    const USHORT height = static_cast<USHORT>(bottom - top + 1);
    const USHORT width = static_cast<USHORT>(right - left + 1);
    const USHORT moved = lines >= height ? 0 : static_cast<USHORT>(height - lines);
    const plat::VCell fill = {pCell[0], pCell[1]};
    for (USHORT r = 0; r < moved; ++r)
        std::copy_n(&s.At(static_cast<USHORT>(top + r + lines), left), width,
                    &s.At(static_cast<USHORT>(top + r), left));
    for (USHORT r = moved; r < height; ++r)
        std::fill_n(&s.At(static_cast<USHORT>(top + r), left), width, fill);
    plat::Changed(v, &s == &plat::Visible(v));
    return NO_ERROR;
}

// The cursor record as last set.
USHORT VioGetCurType(PVIOCURSORINFO cursor, HVIO hvio) {
    if (USHORT rc = plat::EnterVio("VioGetCurType", hvio)) return rc;
    if (!cursor) return ERROR_INVALID_PARAMETER;
    VideoState& v = V();
    std::lock_guard<Lock> lock(v.lock);
    *cursor = v.cursor;
    return NO_ERROR;
}

// Sets the cursor's shape and visibility (attr 0xFFFF hides it); shared by
// every screen.
USHORT VioSetCurType(PVIOCURSORINFO cursor, HVIO hvio) {
    if (USHORT rc = plat::EnterVio("VioSetCurType", hvio)) return rc;
    if (!cursor) return ERROR_INVALID_PARAMETER;
    VideoState& v = V();
    std::lock_guard<Lock> lock(v.lock);
    v.cursor = *cursor;
    plat::Changed(v, true);
    return NO_ERROR;
}

// Places the cursor of the caller's screen.
USHORT VioSetCurPos(USHORT row, USHORT col, HVIO hvio) {
    if (USHORT rc = plat::EnterVio("VioSetCurPos", hvio)) return rc;
    const uint64_t me = plat::Me();
    VideoState& v = V();
    std::lock_guard<Lock> lock(v.lock);
    Screen& s = plat::Target(v, me);
    if (row >= s.rows) return ERROR_INVALID_ROW;
    if (col >= s.cols) return ERROR_INVALID_COLUMN;
    s.curRow = row;
    s.curCol = col;
    plat::Changed(v, &s == &plat::Visible(v));
    return NO_ERROR;
}

// The caller's mode: the terminal's size, or 80 x 25 text on an opaque
// pop-up; only the first cb bytes of the record are filled.
USHORT VioGetMode(PVIOMODEINFO mode, HVIO hvio) {
    if (USHORT rc = plat::EnterVio("VioGetMode", hvio)) return rc;
    if (!mode || mode->cb < 2) return ERROR_INVALID_PARAMETER;
    const uint64_t me = plat::Me();
    VIOMODEINFO m;
    std::memset(&m, 0, sizeof m);
    {
        VideoState& v = V();
        std::lock_guard<Lock> lock(v.lock);
        const Screen& s = plat::Target(v, me);
        m.fbType = VGMT_OTHER;
        if (s.opaque) {
            m.col = s.cols;
            m.row = s.rows;
        } else {
            m.col = v.termCols;
            m.row = v.termRows;
            if (v.graphics) m.fbType |= VGMT_GRAPHICS;
        }
    }
    m.color = 4;
    m.hres = static_cast<USHORT>(m.col * 8);
    m.vres = static_cast<USHORT>(m.row * 16);
    const size_t n = std::min<size_t>(mode->cb, sizeof m);
    std::memcpy(reinterpret_cast<unsigned char*>(mode) + 2, reinterpret_cast<unsigned char*>(&m) + 2, n - 2);
    return NO_ERROR;
}

// Takes a pop-up screen for the caller: VP_TRANSPARENT a copy of what it
// covers, else a blank 80 x 25; the holder asking again gets one stacked on
// its own; another thread waits (VP_WAIT) or is refused.
USHORT VioPopUp(PUSHORT pfWait, HVIO hvio) {
    if (USHORT rc = plat::EnterVio("VioPopUp", hvio)) return rc;
    if (!pfWait) return ERROR_INVALID_PARAMETER;
    const USHORT flags = *pfWait;
    plat::GrantRequest req = {plat::Me(), (flags & VP_TRANSPARENT) != 0, false};
    if (plat::TryGrant(&req)) return NO_ERROR;
    if (!(flags & VP_WAIT)) return ERROR_VIO_EXISTING_POPUP;
    VideoState& v = V();
    for (;;) {
        plat::VideoBeforeBlock();
        {
            std::unique_lock<std::mutex> pl(v.popMu);
            if (plat::WaitUntil(pl, v.popCv, -1, plat::TryGrant, &req) || req.granted) return NO_ERROR;
        }
        // Woken without the pop-up (an ending, a signal): through the gate
        // again, which holds or ends this thread as the kernel decides.
        if (USHORT rc = plat::ServiceEnter("VioPopUp")) return rc;
    }
}

// Gives back the caller's innermost pop-up; the screen beneath shows again.
USHORT VioEndPopUp(HVIO hvio) {
    if (USHORT rc = plat::EnterVio("VioEndPopUp", hvio)) return rc;
    const uint64_t me = plat::Me();
    VideoState& v = V();
    {
        std::lock_guard<Lock> lock(v.lock);
        if (v.popups.empty() || v.popups.back().owner != me) return ERROR_VIO_NO_POPUP;
        v.popups.pop_back();
        plat::Changed(v, true);
    }
    std::lock_guard<std::mutex> pl(v.popMu);
    v.popCv.notify_all();
    return NO_ERROR;
}

// ---- test devices ---------------------------------------------------------

namespace testdev {

// Standard output as if it were not a terminal.
void SetDetached(bool detached) { V().detached = detached; }

// The terminal's size and graphics flag; a new size is a resize.
void SetMode(USHORT rows, USHORT cols, bool graphics) {
    VideoState& v = V();
    std::lock_guard<Lock> lock(v.lock);
    v.graphics = graphics;
    rows = std::max<USHORT>(rows, 1);
    cols = std::max<USHORT>(cols, 1);
    if (rows == v.termRows && cols == v.termCols) return;
    // A resize: the screens grow and the terminal is painted anew.
    v.termRows = rows;
    v.termCols = cols;
    plat::GrowToTerminal(v);
    v.testShown.Forget();
    plat::Repaint(v);
}

// One cell of a screen, {0, 0} outside it.
static Cell CellOf(const Screen& s, USHORT row, USHORT col) {
    if (row >= s.rows || col >= s.cols) return Cell{0, 0};
    const plat::VCell c = s.At(row, col);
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
    VideoState& v = V();
    std::lock_guard<Lock> lock(v.lock);
    return CellOf(plat::Visible(v), row, col);
}

// A row of the screen the user sees.
std::string Row(USHORT row) {
    VideoState& v = V();
    std::lock_guard<Lock> lock(v.lock);
    return RowOf(plat::Visible(v), row);
}

// A cell of the session screen, also beneath a pop-up.
Cell SessionAt(USHORT row, USHORT col) {
    VideoState& v = V();
    std::lock_guard<Lock> lock(v.lock);
    return CellOf(v.session, row, col);
}

// A row of the session screen, also beneath a pop-up.
std::string SessionRow(USHORT row) {
    VideoState& v = V();
    std::lock_guard<Lock> lock(v.lock);
    return RowOf(v.session, row);
}

// Whether any pop-up is up.
bool PopupUp() {
    VideoState& v = V();
    std::lock_guard<Lock> lock(v.lock);
    return !v.popups.empty();
}

// The shared cursor record.
VIOCURSORINFO Cursor() {
    VideoState& v = V();
    std::lock_guard<Lock> lock(v.lock);
    return v.cursor;
}

// The cursor position of the screen the user sees.
std::pair<USHORT, USHORT> CursorPos() {
    VideoState& v = V();
    std::lock_guard<Lock> lock(v.lock);
    const Screen& s = plat::Visible(v);
    return {s.curRow, s.curCol};
}

// What has not reached the in-memory terminal yet goes now (the host's
// writer would send it within 40 ms), then the count since the last call.
unsigned TakeCellsSent() {
    VideoState& v = V();
    std::lock_guard<Lock> lock(v.lock);
    if (v.dirty) plat::Flush(v);
    const unsigned n = v.cellsSent;
    v.cellsSent = 0;
    return n;
}

}  // namespace testdev
