// SPDX-License-Identifier: MIT
// procfile.cpp - a file of /proc opened as only such a file can be: what
// stands at its name must be a regular file, and the open never waits (a
// FIFO or a device bound over the name would block the reader, or feed it
// without end).
#include "kernel/kernel.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace plat {
namespace kern {

int OpenProcFile(const char* path) {
    const int fd = open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) return -1;
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        errno = EINVAL;  // not a descriptor shortage: a device that is not what it should be
        return -1;
    }
    return fd;
}

}  // namespace kern
}  // namespace plat
