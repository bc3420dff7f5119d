// SPDX-License-Identifier: MIT
// kbd.h - what the other families ask of the keyboard.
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

}  // namespace plat

#endif  // TRELVO_PLATFORM_KBD_KBD_H
