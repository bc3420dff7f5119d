// kbd.h - what the other families ask of the keyboard.
//
// Owned by kbd/ (kbd.cpp, and testdev/keys.cpp for the reset); included by
// the process family's endings, the terminal's opening, the test devices and
// the keyboard's tests.
#ifndef TRELVO_PLATFORM_KBD_KBD_H
#define TRELVO_PLATFORM_KBD_KBD_H

#include <cstddef>

namespace plat {

// The terminal went away (hang-up, end of input): from now on a wait for a
// key reads ESC.  Safe to call while a stopped thread holds the keyboard.
void KeyboardGone();

// Bytes the terminal sent before the keyboard first read it (keys typed
// while the terminal was being measured at the start): they are read
// before anything that comes after them.
void KeyboardTypedAhead(const char* bytes, size_t len);

// Test devices: no keys, no script, the keyboard present (testdev/keys.cpp).
void KeyboardTestReset();

}  // namespace plat

#endif  // TRELVO_PLATFORM_KBD_KBD_H
