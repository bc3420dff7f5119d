// internal.h - what the platform's service families ask of one another.
//
// Nothing outside platform/ includes this.  The kernel (kernel/kernel.h) owns
// the clock, the waits, the service gate and the takeover lock; endings.cpp and
// threads.cpp own threads, signals and endings; video.cpp owns the cell screens
// and the terminal; keyboard.cpp owns terminal input.  Each entry names its owner.
#ifndef TRELVO_PLATFORM_INTERNAL_H
#define TRELVO_PLATFORM_INTERNAL_H

#include "kernel/kernel.h"
#include "os2.h"

#include <sys/types.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace plat {

// ---- the kernel is declared in kernel/kernel.h; endings.cpp: -------------

// The terminal is open: watch it for a hang-up (its descriptor from
// VideoHangupFd).  A read or write found the terminal gone: end as a hang-up
// does.  Both async-signal-safe, taking no lock (endings.cpp).
void TerminalWatch();
void TerminalHungUp();

// ---- kernel (threads.cpp): added for endings that meet a held pop-up ------

// True when the host thread (its gettid() number) is an OS/2 thread that has
// ended or that an ending has stopped for good: what it holds, such as a
// pop-up screen, may be given to the ending thread, which would otherwise
// wait for it for ever.
bool HostThreadStopped(uint64_t hostTid);

// ---- video.cpp ----------------------------------------------------------

// Called by a service just before its thread blocks (a sleep, a semaphore
// wait, a beep): screen changes made before it reach the terminal together, so
// that a blank-then-write of a row is one update.
void VideoBeforeBlock();

// Opens the terminal (ncursesw, alternate screen) when standard output is a
// terminal; afterwards video calls answer ERROR_VIO_DETACHED if it is not.
// Called once by the kernel at start-up of the host devices.
void VideoOpen();

// Gives the terminal back as it was found: main screen, cursor visible,
// colours reset, input modes restored.  Idempotent.  The emergency form uses
// only async-signal-safe calls and takes no lock (traps, hang-ups).
void VideoRestoreTerminal();
void VideoRestoreTerminalEmergency();

// The terminal changed size (SIGWINCH, delivered by the kernel's signal thread).
void VideoResized();

// One bell on the terminal (DosBeep; the kernel times the tone).
void VideoBell();

// Ctrl-Z: give the terminal back before the process stops.  Continued (fg,
// bg, or after an outside SIGSTOP): in the foreground take the terminal back
// (modes, alternate screen, a full repaint); in the background draw nothing
// until the process is in the foreground again.  Called by the kernel's
// signal thread.
void VideoSuspend();
void VideoContinued();

// The keyboard finds the process in the terminal's foreground: the terminal
// is taken back if another process group had it (the shell's fg of a running
// background job sends no SIGCONT).
void VideoForeground();

// True while the process is, or may be, a background job that has not taken
// the terminal back yet: the signal thread then calls VideoForeground now
// and then, for a process that shows nothing that changes.
bool VideoAway();

// The descriptor whose hang-up ends the process, or -1 (no terminal open).
int VideoHangupFd();

// Test devices: each family returns to the state that testdev::Reset names.
void VideoTestReset();

// ---- keyboard.cpp -------------------------------------------------------

// The terminal went away (hang-up, end of input): from now on a wait for a
// key reads ESC.
void KeyboardGone();
void KeyboardTestReset();

// ---- memory.cpp, files.cpp ----------------------------------------------

void MemoryTestReset();
void FilesTestReset();  // closes the search handles

}  // namespace plat

#endif  // TRELVO_PLATFORM_INTERNAL_H
