// SPDX-License-Identifier: MIT
// traplock_helper.cpp - a small program on the platform whose worker thread
// traps while it holds the kernel's lock: the trap's ending must still run
// the exit list and end the process by the trap's signal.
//
// With the argument "abort" the worker calls abort() instead, as the C++
// run-time does for an uncaught exception; with "small" it runs services on
// a stack of 512 bytes, which it overflows inside one of them, where the
// locks it holds may include the C library's heap; with "held" it traps
// holding a lock of its own that the exit-list routine then waits for, as it
// would for the heap's; with "keys", "terminal" or "screen" it traps holding
// the keyboard's, the terminal's or the cell screens' lock, and the
// exit-list routine writes "notice up" on the screen's row 10 and waits for
// a key, as a trap's notice does, and prints "key C" (C the character's
// code) when one comes.
//
// It prints "ready" once its exit-list routine is in, and "exit list N"
// (N the exit type) when that routine runs.
#include <signal.h>
#include <unistd.h>

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "internal.h"
#include "kbd/private.h"
#include "kernel/private.h"
#include "os2.h"
#include "video/private.h"
#include "video/tty.h"

namespace {

void Say(const char* text) {
    ssize_t ignored = write(STDERR_FILENO, text, __builtin_strlen(text));
    (void)ignored;
}

void Ending(USHORT exitType) {
    char line[32];
    std::snprintf(line, sizeof line, "exit list %u\n", exitType);
    Say(line);
    DosExitList(EXLST_EXIT, nullptr);
}

// A lock that no ending can take over, like the C library's heap's.
std::mutex gHeld;

// The exit-list routine that needs it before anything shows.
void EndingNeedsHeld(USHORT exitType) {
    char line[32];
    std::snprintf(line, sizeof line, "exit list %u\n", exitType);
    Say(line);
    std::lock_guard<std::mutex> wait(gHeld);
    DosExitList(EXLST_EXIT, nullptr);
}

// Traps holding it.
void Holder() {
    gHeld.lock();
    raise(SIGSEGV);
}

// The exit-list routine that reads a key.
void EndingReadsAKey(USHORT exitType) {
    char line[32];
    std::snprintf(line, sizeof line, "exit list %u\n", exitType);
    Say(line);
    static const char kUp[] = "notice up";
    BYTE attr = 0x07;
    VioWrtCharStrAtt(const_cast<PCH>(kUp), sizeof kUp - 1, 9, 0, &attr, 0);
    KBDKEYINFO key = {};
    if (KbdCharIn(&key, IO_WAIT, 0) == NO_ERROR) {
        std::snprintf(line, sizeof line, "key %u\n", key.chChar);
        Say(line);
    }
    DosExitList(EXLST_EXIT, nullptr);
}

// Traps holding the keyboard's lock, as a thread inside a key read may.
void KeyboardHolder() {
    plat::Keyboard().mu.lock();
    raise(SIGSEGV);
}

// Traps holding the terminal's lock, as a thread inside a resize may.
void TerminalHolder() {
    plat::video::Tty().mu.lock();
    raise(SIGSEGV);
}

// Traps holding the cell screens' lock, as a thread inside a Vio write may.
void ScreenHolder() {
    plat::video::Screens().lock.lock();
    raise(SIGSEGV);
}

// Holds the kernel's lock and traps there.
void Worker() {
    std::lock_guard<plat::Lock> held(plat::kern::KernelState().m);
    raise(SIGSEGV);
}

// The run-time gives up.
void Aborter() { std::abort(); }

// The services, called with pad bytes of the stack already taken (and not
// touched), so that the overflow comes inside one of them.
__attribute__((noinline)) void ServicesBelow(size_t pad) {
    void* below = __builtin_alloca(pad);
    __asm__ volatile("" : : "r"(below) : "memory");
    ULONG sem = 0;
    DosSemSet(&sem);
    DosSemClear(&sem);
    DosSleep(1);
}

// Services on far too small a stack.  How deep they go differs from one
// processor to another (a 32-bit ARM's frames fit in 512 bytes), so each
// round calls them a little deeper, until one of them overflows the stack.
void SmallStack() {
    for (size_t pad = 0;; pad += 16) ServicesBelow(pad);
}

}  // namespace

int main(int argc, char** argv) {
    const char* mode = argc > 1 ? argv[1] : "lock";
    PFNTHREAD worker = Worker;
    USHORT stack = 4096;
    PFNEXITLIST ending = Ending;
    if (std::strcmp(mode, "abort") == 0) worker = Aborter;
    if (std::strcmp(mode, "held") == 0) {
        worker = Holder;
        ending = EndingNeedsHeld;
    }
    const bool keys = std::strcmp(mode, "keys") == 0;
    const bool terminal = std::strcmp(mode, "terminal") == 0;
    const bool screen = std::strcmp(mode, "screen") == 0;
    if (keys || terminal || screen) {
        worker = keys ? KeyboardHolder : terminal ? TerminalHolder : ScreenHolder;
        ending = EndingReadsAKey;
        // The keyboard in use, and the terminal open, before the trap.
        KBDKEYINFO none;
        if (KbdCharIn(&none, IO_NOWAIT, 0) != NO_ERROR) return 4;
    }
    if (std::strcmp(mode, "small") == 0) {
        worker = SmallStack;
        stack = 512;
    }
    if (DosExitList(EXLST_ADD, ending) != NO_ERROR) return 1;
    SEL sel = 0;
    if (DosAllocSeg(stack, &sel, 0) != NO_ERROR) return 2;
    Say("ready\n");
    TID tid = 0;
    if (DosCreateThread(worker, &tid, static_cast<PBYTE>(MAKEP(sel, stack - 2))) != NO_ERROR) return 3;
    for (;;) DosSleep(1000);
}
