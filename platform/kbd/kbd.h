// kbd.h - what the other families ask of the keyboard.
#ifndef TRELVO_PLATFORM_KBD_KBD_H
#define TRELVO_PLATFORM_KBD_KBD_H

namespace plat {

// The terminal went away (hang-up, end of input): from now on a wait for a
// key reads ESC.  Safe to call while a stopped thread holds the keyboard.
void KeyboardGone();

}  // namespace plat

#endif  // TRELVO_PLATFORM_KBD_KBD_H
