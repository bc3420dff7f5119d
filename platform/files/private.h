// SPDX-License-Identifier: MIT
// files/private.h - what the directory search's files share: one directory
// entry as a 36-byte search record, and a directory's names read from the
// host in blocks with getdents64 (one open, one call per block, one close,
// none of the C library's set-up calls for a directory stream; the block is
// on the heap, since the services run on the small stacks that the
// program's threads were given).
#ifndef TRELVO_PLATFORM_FILES_PRIVATE_H
#define TRELVO_PLATFORM_FILES_PRIVATE_H

#include "os2.h"

#include <cstddef>
#include <memory>

namespace plat {

// ---- the search record (record.cpp) -------------------------------------

// Fills one record for the entry name of dirFd if the search attribute admits
// it: regular files always, directories with FILE_DIRECTORY, dot files (the
// host's hidden files) with FILE_HIDDEN; nothing else.  Returns whether the
// entry was taken.  A symbolic link counts as what it points to.
bool FillEntry(int dirFd, const char* name, USHORT attr, FILEFINDBUF* out);

// ---- a directory's names (dirstream.cpp) --------------------------------

class DirStream {
  public:
    DirStream() = default;
    DirStream(const DirStream&) = delete;
    DirStream& operator=(const DirStream&) = delete;
    ~DirStream() { Close(); }

    // Opens the directory that dirFd (a path descriptor) names for
    // listing; false with errno set when it cannot be read.
    bool Open(int dirFd);
    // The next name, "." and ".." included; nullptr at the end, or when the
    // directory can no longer be read.
    const char* Next();
    // The directory's descriptor, for status calls relative to it.
    int Fd() const { return fd_; }
    void Close();

  private:
    static constexpr size_t kBlock = 8192;
    int fd_ = -1;
    size_t pos_ = 0;
    size_t len_ = 0;
    std::unique_ptr<char[]> block_;
};

}  // namespace plat

#endif  // TRELVO_PLATFORM_FILES_PRIVATE_H
