// record.h - one directory entry as a search record, inside files/.
//
// Owned by files/record.cpp; included by files/find.cpp.
#ifndef TRELVO_PLATFORM_FILES_RECORD_H
#define TRELVO_PLATFORM_FILES_RECORD_H

#include "os2.h"

namespace plat {

// Fills one record for the entry name of dirFd if the search attribute admits
// it: regular files always, directories with FILE_DIRECTORY, dot files (the
// host's hidden files) with FILE_HIDDEN; nothing else.  Returns whether the
// entry was taken.  A symbolic link counts as what it points to.
bool FillEntry(int dirFd, const char* name, USHORT attr, FILEFINDBUF* out);

}  // namespace plat

#endif  // TRELVO_PLATFORM_FILES_RECORD_H
