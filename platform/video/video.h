// SPDX-License-Identifier: MIT
// video/video.h - what the other service families ask of the screen and the
// terminal.
#ifndef TRELVO_PLATFORM_VIDEO_VIDEO_H
#define TRELVO_PLATFORM_VIDEO_VIDEO_H

#include "os2.h"

namespace plat {

// Called by a service just before its thread blocks (a sleep, a semaphore
// wait, a beep): screen changes made before it reach the terminal together, so
// that a blank-then-write of a row is one update.
void VideoBeforeBlock();

// Called by a new thread on its own host stack before it switches to the
// stack it was given: the video family's per-thread state is set up there
// (its first use registers a destructor with the C library, which takes
// more stack than the smallest given stack has).
void VideoThreadBegins();

// Opens the terminal (ncursesw, alternate screen) when standard output is a
// terminal; afterwards video calls answer ERROR_VIO_DETACHED if it is not.
// Called by every video and keyboard service as it enters (vio.cpp,
// kbd/kbd.cpp): the first call opens, later ones change nothing.
void VideoOpen();

// Whether there is a terminal (standard output is one and it opened; on
// the test devices: not SetDetached).
bool VideoAttached();

// Gives the terminal back as it was found: main screen, cursor visible,
// colours reset, input modes restored.  Idempotent.  The emergency form uses
// only async-signal-safe calls and takes no lock (traps, hang-ups).
void VideoRestoreTerminal();
void VideoRestoreTerminalEmergency();

// The terminal changed size (SIGWINCH, delivered by the process family's
// signal thread).
void VideoResized();

// One bell on the terminal (DosBeep; the kernel times the tone).
void VideoBell();

// Ctrl-Z: give the terminal back before the process stops.  Continued (fg,
// bg, or after an outside SIGSTOP): in the foreground take the terminal back
// (modes, alternate screen, a full repaint); in the background draw nothing
// until the process is in the foreground again.  Called by the process
// family's signal thread.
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

// The host thread identifier of the terminal's writer, 0 while there is
// none: a trap there ends the process at once, as no notice could be drawn
// without it.  Async-signal-safe.
int VideoWriterHost();

// The descriptor whose hang-up ends the process, or -1 (no terminal open).
int VideoHangupFd();

}  // namespace plat

#endif  // TRELVO_PLATFORM_VIDEO_VIDEO_H
