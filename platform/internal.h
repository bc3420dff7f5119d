// internal.h - what the platform's service families ask of one another.
//
// Nothing outside platform/ includes this.  kernel.cpp owns the clock, the
// service gate and the waits; platform/process/ owns threads, signals and
// endings (process/process.h); video.cpp owns the cell screens and the
// terminal; keyboard.cpp owns terminal input.  Each entry names its owner.
#ifndef TRELVO_PLATFORM_INTERNAL_H
#define TRELVO_PLATFORM_INTERNAL_H

#include "os2.h"
#include "process/process.h"

#include <sys/types.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace plat {

// ---- kernel.cpp ---------------------------------------------------------

// The first call of every service, with the service's OS/2 name.  Holds the
// calling thread while another thread owns the critical section or the process
// is ending; on thread 1 runs a pending signal handler; keeps the global
// information segment current.  Returns the return code that the test seam
// made this service answer (the service then returns it at once), else 0.
USHORT ServiceEnter(const char* service);

// True while the test devices are in use (set once, before any service).
bool TestDevicesInUse();

// OS/2 identifier of the calling thread: 1 for the main thread, 0 for a thread
// that the platform started for itself (terminal writer, signal thread).
TID CurrentTid();

// Monotonic time in nanoseconds: the host's, or the settable clock's.
int64_t NowNs();

// Waits on cv (with lock held) until pred() is true or the monotonic deadline
// (NowNs() scale, -1 = none) passes; returns pred().  Works on the settable
// clock too.  While waiting the thread counts as blocked; the process ending or
// a signal for thread 1 wakes it (it then returns pred() as it stands, and the
// caller returns to its service, which passes the gate again).
bool WaitUntil(std::unique_lock<std::mutex>& lock, std::condition_variable& cv, int64_t deadlineNs,
               bool (*pred)(void*), void* ctx);

// Wakes every thread blocked in WaitUntil so that it looks at its state again
// (used after the settable clock moved, a signal arrived or the process ends).
void WakeAllWaiters();

// A lock that an ending can take over: while the exit list runs after a trap,
// a lock still held by the trapped thread is taken over instead of waited for,
// so that a trap inside a platform call never hangs the exit list.
class Lock {
  public:
    void lock();
    void unlock();
    bool try_lock();

  private:
    std::mutex m_;
    std::atomic<pid_t> owner_{0};
    bool stolen_ = false;
};

// TerminalWatch, TerminalHungUp (the terminal's hang-up watch) and
// HostThreadStopped (a pop-up held by a stopped thread): process/process.h.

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
