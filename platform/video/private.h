// SPDX-License-Identifier: MIT
// video/private.h - what the video family's files share, and its test
// devices' screen: the cell screens (the session screen, the pop-ups stacked
// on it, the shared cursor and the mode, under one screen lock); the
// hand-off, when the cells go to the display (who is mid-update, when a
// frame is settled; those routines run with the screen lock held), and the
// pop-up's wait; the seam, the display the frames go to, as one table (the
// family never asks which display it is); and the host display's alarm
// that wakes its writer.  Rows and columns count from 0, as in the video
// services.
#ifndef TRELVO_PLATFORM_VIDEO_PRIVATE_H
#define TRELVO_PLATFORM_VIDEO_PRIVATE_H

#include "internal.h"
#include "kernel/kernel.h"
#include "numbers.h"
#include "os2.h"
#include "video/frame.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <vector>

namespace plat {
namespace video {

constexpr VCell kBlank = {0x20, 0x07};
constexpr USHORT kCursorHidden = 0xFFFF;

// The screen before a terminal gives its size, and on the test devices.
constexpr USHORT kDefaultRows = 25;
constexpr USHORT kDefaultCols = 80;
// The cursor record before VioSetCurType: lines 6 to 7 of a cell, visible.
constexpr VIOCURSORINFO kDefaultCursor = {6, 7, 1, 0};

// The pop-up that covers the screen (not VP_TRANSPARENT): blank, of the
// PC's text mode whatever the terminal's size, its cursor at the top left.
constexpr USHORT kOpaquePopupRows = 25;
constexpr USHORT kOpaquePopupCols = 80;
constexpr USHORT kOpaquePopupCursorRow = 0;
constexpr USHORT kOpaquePopupCursorCol = 0;

// A screen of cells with its own cursor position.  Pop-ups also note who
// took them and whether they are the blank opaque kind.
struct Screen {
    USHORT rows = 0;
    USHORT cols = 0;
    std::vector<VCell> cells;
    USHORT curRow = 0;
    USHORT curCol = 0;
    bool opaque = false;
    uint64_t owner = 0;
    // The cell of its last fill of the whole screen: what it grows with and
    // what is shown beyond its cells, so that a grown terminal looks as if it
    // had started at its new size.
    VCell fill = {0x20, 0x07};

    VCell& At(USHORT r, USHORT c) { return cells[size_t(r) * cols + c]; }
    const VCell& At(USHORT r, USHORT c) const { return cells[size_t(r) * cols + c]; }
};

// The cell screens.  The screen lock guards them, and the hand-off's state
// too (HandOff, handoff.cpp).
struct CellScreens {
    Lock lock;  // the screen lock

    Screen session;
    // Innermost last; all of one thread, or a stopped holder's beneath.
    std::vector<Screen> popups;
    VIOCURSORINFO cursor = kDefaultCursor;
    USHORT termRows = kDefaultRows;
    USHORT termCols = kDefaultCols;
    bool graphics = false;
};

// The screens, made on first use: default-size blanks.  Never destroyed:
// threads may still draw while the process exits.
CellScreens& Screens();

// A screen of blanks in attribute 0x07.
Screen BlankScreen(USHORT rows, USHORT cols);

// The screen the user sees.  Screen lock held.
Screen& Visible(CellScreens& v);

// The screen a thread's writes go to: its own pop-up, else the session
// screen (also underneath another thread's pop-up).  Screen lock held.
Screen& Target(CellScreens& v, uint64_t me);

// Whether the caller holds the pop-up the user sees.  Screen lock held.
bool OwnsVisiblePopup(CellScreens& v);

// The session screen and the transparent pop-ups (copies of it) grow with
// the terminal.  Screen lock held.
void GrowToTerminal(CellScreens& v);

// The visible screen cut to the terminal's size, and the cursor.  Screen
// lock held.
void Snapshot(CellScreens& v, VFrame& f);

// Whether the visible screen, cut to the terminal's size, looks as frame f
// does (cells and cursor), without a copy.  Screen lock held.
bool ShowsFrame(CellScreens& v, const VFrame& f);

// The calling host thread (the kernel's number for it): pop-ups belong to it.
uint64_t CallingHostThread();

// What every video service asks after the kernel's gate: the terminal,
// then the handle (video/vio.cpp).
USHORT EnterVio(HVIO hvio);

// ---- the hand-off to the display (handoff.cpp) -------------------------

// Who is mid-update, whether a frame is due, and what the display was
// handed; the pop-up's wait.  All under the screen lock but the atomic and
// the pop-up wait's own mutex.
struct HandOff {
    // Threads mid-update: those whose UpdateMark holds this generation.  A
    // reset of the test devices starts a new generation, forgetting them.
    unsigned midUpdate = 0;
    uint64_t generation = 1;

    std::atomic<bool> dirty{false};  // the visible screen changed since `handed`
    bool kick = false;               // the writer is to take a frame now
    bool stop = false;
    unsigned bells = 0;
    int64_t firstDirtyNs = 0;  // host monotonic clock
    VFrame handed;             // the last frame the display was given (rows 0: none)
    VFrame scratch;            // the display's copy of the visible screen as it stands

    // Threads waiting for the pop-up (VP_WAIT) wait here.
    Lock popMu;
    std::condition_variable_any popCv;
};

// The hand-off, made on first use with the last frame handed set to show
// the screens as they start.  Never destroyed, like the screens.
HandOff& TheHandOff();

// However busy the threads are, a change reaches the terminal this long
// after the first one that was not sent.
constexpr int64_t kFlushFallbackNs = 40 * kMsNs;

// The host's monotonic clock in nanoseconds: the writer's time, never the
// settable clock.
inline int64_t WriterClockNs() { return HostMonoNs(); }

// The calling thread changed a screen (visible or not: what it draws under
// a pop-up shows when the pop-up ends).
void Changed(CellScreens& v, bool visible);

// The visible screen goes to the display unless it looks as last sent.
void Flush(CellScreens& v);

// The terminal shows everything anew (a resize, a resume, a new terminal):
// the next frame goes whatever the last one was.
void Repaint(CellScreens& v);

// ---- the seam: the display in use (display.cpp) ------------------------

struct Display {
    // Opens the display once, if there is one to open.
    void (*open)();
    // Whether there is a display to draw on.
    bool (*attached)();
    // The first change since the last frame (screen lock held).
    void (*firstChange)(HandOff& h);
    // A settled frame of v differs from the last one handed: it goes now
    // (screen lock held; h.scratch is the display's to cut it into).
    void (*deliver)(CellScreens& v, HandOff& h);
    // One bell (takes the screen lock itself).
    void (*bell)();
};

// The host's terminal.
extern const Display kHostDisplay;

// ---- the host's display (hostdisplay.cpp) ------------------------------

// The writer's alarm: at the monotonic time atNs, 0 = off, -1 = now.  Set
// under the screen lock, in the order of the state it serves; nothing
// while the host's terminal is not open.
void SetAlarm(int64_t atNs);

// The writer's sleep until its alarm fires (or a while, where the host
// gives no timer).
void WaitAlarm();

// The display in use: the host's until InstallDisplay puts another in place
// (before any service runs on it).
extern std::atomic<const Display*> gDisplay;
inline const Display& DisplayInUse() { return *gDisplay.load(std::memory_order_relaxed); }
void InstallDisplay(const Display* display);

}  // namespace video
}  // namespace plat

#endif  // TRELVO_PLATFORM_VIDEO_PRIVATE_H
