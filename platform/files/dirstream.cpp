// SPDX-License-Identifier: MIT
// dirstream.cpp - a directory's names in blocks of getdents64 records.
#include "files/private.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <new>

namespace plat {

bool DirStream::Open(int dirFd) {
    Close();
    if (!block_) {
        block_.reset(new (std::nothrow) char[kBlock]);
        if (!block_) {
            errno = ENOMEM;
            return false;
        }
    }
    CountSearch(&SearchCounts::hostCalls);
    fd_ = openat(dirFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    return fd_ >= 0;
}

const char* DirStream::Next() {
    if (fd_ < 0) return nullptr;
    if (pos_ >= len_) {
        ssize_t got;
        do {
            got = getdents64(fd_, block_.get(), kBlock);
        } while (got < 0 && errno == EINTR);
        if (got <= 0) return nullptr;
        pos_ = 0;
        len_ = static_cast<size_t>(got);
    }
    // The kernel lays the records out aligned, each with its length.
    const struct dirent64* entry = reinterpret_cast<const struct dirent64*>(block_.get() + pos_);
    pos_ += entry->d_reclen;
    return entry->d_name;
}

void DirStream::Close() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
    pos_ = len_ = 0;
}

}  // namespace plat
