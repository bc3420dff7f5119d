// cp437.h - code page 437 now lives with the video family (video/cp437.h);
// this name stays for the key decoder, which reads keys typed in it.
#ifndef TRELVO_PLATFORM_CP437_H
#define TRELVO_PLATFORM_CP437_H

#include "video/cp437.h"

#endif  // TRELVO_PLATFORM_CP437_H
