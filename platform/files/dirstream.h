// files/dirstream.h - the names in a directory, read from the host in
// blocks with getdents64: one open, one call per block, one close, none of
// the C library's set-up calls for a directory stream.
//
// Used by the path walk (files/ospath.cpp) and the searches
// (files/find.cpp).  The block is on the heap: the services run on the
// small stacks that the program's threads were given.  Nothing here counts
// rows or columns.
#ifndef TRELVO_PLATFORM_FILES_DIRSTREAM_H
#define TRELVO_PLATFORM_FILES_DIRSTREAM_H

#include <cstddef>
#include <memory>

namespace plat {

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

#endif  // TRELVO_PLATFORM_FILES_DIRSTREAM_H
