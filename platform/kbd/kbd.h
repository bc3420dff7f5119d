// kbd.h - what the other families ask of the keyboard.
//
// Owned by kbd/ (kbd.cpp, and testdev/keys.cpp for the reset); included by
// the process family's endings, the test devices and the keyboard's tests.
#ifndef TRELVO_PLATFORM_KBD_KBD_H
#define TRELVO_PLATFORM_KBD_KBD_H

namespace plat {

// The terminal went away (hang-up, end of input): from now on a wait for a
// key reads ESC.  Safe to call while a stopped thread holds the keyboard.
void KeyboardGone();

}  // namespace plat

#endif  // TRELVO_PLATFORM_KBD_KBD_H
