// SPDX-License-Identifier: MIT
// files.h - what the other families ask of the directory search.
#ifndef TRELVO_PLATFORM_FILES_FILES_H
#define TRELVO_PLATFORM_FILES_FILES_H

namespace plat {

// Test devices: closes every search handle.
void FilesTestReset();

}  // namespace plat

#endif  // TRELVO_PLATFORM_FILES_FILES_H
