// SPDX-License-Identifier: MIT
// testdev.h - the test devices: a second backend behind the same services.
//
// A test binary calls testdev::Use() before any service.  From then on the
// services run the real code against an in-memory screen, scripted keys, a
// settable clock and a settable memory figure, and any service can be made to
// answer a chosen return code.  Host signals are not installed; the terminal
// is never touched.
//
// The code under test runs as a simulated process: Start() runs a routine as
// its thread 1, and DosExit ends every thread of it (each one unwinds at its
// next service call) and runs the exit list, as on the host.  Time moves only
// when the test moves it (Advance, RunUntilEnd); after every tick the threads
// run until each is blocked again, so a scenario is repeatable.
//
// Services may also be called straight from the test's own thread, outside
// any process: sleeps and beeps then move the clock themselves instead of
// waiting, and DosExit throws ExitCalled instead of ending anything.
//
// Rows and columns count from 0 here, as in the video services.
#ifndef TRELVO_PLATFORM_TESTDEV_H
#define TRELVO_PLATFORM_TESTDEV_H

#include "os2.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace testdev {

// ---- set-up -------------------------------------------------------------

// Thrown by DosExit called outside a simulated process.
struct ExitCalled {
    USHORT action;
    USHORT code;
};

// Switches to the test devices with a screen of rows x cols.  Once per binary.
void Use(USHORT rows = 25, USHORT cols = 80);

// Back to a fresh state: no process, screen 25 x 80 of blanks in attribute
// 0x07, no pop-up, cursor visible (start 6, end 7, width 1) at 0,0, no keys,
// faults, beeps or signals, clock at 2026-12-22 10:00:00.000 local time, memory
// figure 16 MiB, idle share 1.0, attached, text mode, the notifier without
// faults and nothing kept by the directory search.
void Reset();

// ---- the simulated process ---------------------------------------------

// Starts a process whose thread 1 runs routine().  If the routine returns,
// the process ends as if thread 1 had called DosExit(1, 0).  Times given to
// the devices below (atMs) count from Reset, when the clock stands at 0.
void Start(std::function<void()> routine);

// Moves the clock forward by ms, one 31.25 ms tick at a time, letting every
// thread run until it blocks again after each tick.  Stops early when the
// process ends.
void Advance(uint32_t ms);

// Lets the threads run, without moving the clock, until each is blocked.
void Settle();

// Advances the clock until the process ends or maxMs have passed.  Returns
// the exit code, or -1 if the process still runs.
int RunUntilEnd(uint32_t maxMs = 60000);

// Ends a process that is still running (every thread unwinds; the exit list
// does not run) and waits for its threads.  Harmless when none runs.
void Kill();

bool Ended();
int ExitCode();        // -1 while running
uint32_t ElapsedMs();  // clock time since Reset

// Start, then RunUntilEnd; a process still running after maxMs is killed
// and -1 returned.
int Run(std::function<void()> routine, uint32_t maxMs = 60000);

// ---- devices --------------------------------------------------------------

// Makes the next calls of the named service (its OS/2 name, e.g.
// "VioWrtNCell") answer rc without doing anything: after `skip` calls that go
// through normally, `times` calls fail (0 = every call from then on).
void Fail(const char* service, USHORT rc, unsigned skip = 0, unsigned times = 0);

// Watches the gate of every service that OS/2 thread tid of the simulated
// process calls (0: none): each is noted (GateWatched), and the gate then
// takes kWatchedGateStack bytes of the stack it runs on, far more than a
// service may leave on the stack a routine was given, so that a service
// that does not pass its gate on the host stack shows at once.
constexpr size_t kWatchedGateStack = 8192;
void WatchGate(TID tid);
// The OS/2 names of the services the watched thread entered, in order.
std::vector<std::string> GateWatched();

// Wall clock (local time) of the information segment at the present moment.
void SetLocalTime(int year, int month, int day, int hour, int minute, int second);

// DosMemAvail's answer (saturated at 0xFFFFFFFF like the host's).
void SetMemAvail(uint64_t bytes);

// The files the host's group readers see (control groups, /proc/self/cgroup,
// /proc/self/mountinfo, the online CPUs): a tree in memory, empty after
// Reset, where a path not set does not exist.  A kept descriptor reads the
// text as it stands now, as the host's group files do.  FailGroupFile makes
// the open (atOpen) or every read of the path answer -err.
void SetGroupFile(const std::string& path, const std::string& text);
void FailGroupFile(const std::string& path, int err, bool atOpen);
// How many times the readers opened a group file since Reset.
unsigned GroupFileOpens();

// Share of the processors that is idle, 0.0 to 1.0: the rate at which the
// sleeps of an idle-time thread pass.
void SetIdleShare(double share);

// The idle clock cannot be read (as without /proc/stat): the idle-time
// threads' sleeps and time-outs answer rc, at once and in progress; 0 mends
// it.
void SetIdleClockFault(USHORT rc);

// Standard output not a terminal: video calls answer 465, keyboard calls 464.
void SetDetached(bool detached);

// The directory search's notifier (the kernel's notices of the watched
// directories, inotify on the host).  The next look at the notices finds
// the queue overflowed: every notice queued by then is lost.
void NotifierOverflow();
// The next `times` watches (0: every one from now on) cannot be added and
// answer errno err (ENOSPC: out of watches, EMFILE: out of instances).
void NotifierRefuseWatches(int err, unsigned times = 0);
// The watch of the directory at host path dir is dropped, as the kernel
// drops one (the notifier hears IN_IGNORED); false when it is not watched.
bool NotifierDropWatch(const std::string& dir);
// Every directory's file system reads as this statfs type, one whose
// changes the kernel cannot see (0x6969 NFS, 0x65735546 FUSE, ...), and no
// notice comes any more, as none would; 0: each its own again.
void NotifierFsType(uint64_t type);
// The notifier cannot be opened: it answers errno err (0: it can).
void NotifierUnavailable(int err);

// What the directory search has counted since testdev::Use: its calls to
// the host's file system (a search that the kept directories answer makes
// none), the directories its case-blind walk has listed, and the searches
// that walked down their path a component at a time.
unsigned long SearchHostCalls();
unsigned long SearchListings();
unsigned long SearchWalks();

// The mode VioGetMode reports: size and graphics.  Changing the size later is
// a resize of the terminal.
void SetMode(USHORT rows, USHORT cols, bool graphics = false);

// A key that KbdCharIn can read once the clock has reached atMs.
void PushKey(UCHAR ch, USHORT shift = 0, UCHAR scan = 0, uint32_t atMs = 0);

// Raw bytes from the terminal, decoded as kbd/keydecode.cpp decodes the host's
// input (escape sequences, ESC alone after the wait, ESC + key as Alt).
void PushInput(const std::string& bytes, uint32_t atMs = 0);

// The keyboard goes away for good at atMs: waits for a key read ESC.
void KeyboardGone(uint32_t atMs = 0);

// A signal arrives at atMs: an OS/2 signal number (1, 3, 4, 5, 6, 7).
void RaiseSignal(USHORT os2Signal, uint32_t atMs = 0);

// A hang-up (the terminal went away) at atMs.
void Hangup(uint32_t atMs = 0);

// ---- what the test can see -----------------------------------------------

struct Cell {
    UCHAR ch;
    UCHAR attr;
};

// The screen the user sees: the pop-up while one is up, else the session.
Cell At(USHORT row, USHORT col);
std::string Row(USHORT row);  // the characters of a row, code page 437 bytes
// The same for the session screen underneath a pop-up.
Cell SessionAt(USHORT row, USHORT col);
std::string SessionRow(USHORT row);

bool PopupUp();
VIOCURSORINFO Cursor();
std::pair<USHORT, USHORT> CursorPos();  // row, column

// Cells sent to the in-memory terminal since the last call (the terminal
// writer's diff: a write that changes nothing sends nothing).
unsigned TakeCellsSent();

// Tones since the last call, as (frequency, duration) pairs, in order.
std::vector<std::pair<USHORT, USHORT>> TakeBeeps();

// Class and level that the host scheduler was asked for, per OS/2 thread.
std::pair<USHORT, USHORT> HostPriority(TID tid);

}  // namespace testdev

namespace plat {

// ---- the in-memory terminal, for the video family's tests ---------------

// A row of the in-memory terminal as last sent to it (code page 437 bytes;
// empty outside it), and how many frames it was sent since the last call (a
// redraw that ends as it began sends none).
std::string VideoTestShownRow(USHORT row);
unsigned VideoTestTakeFrames();

}  // namespace plat

#endif  // TRELVO_PLATFORM_TESTDEV_H
