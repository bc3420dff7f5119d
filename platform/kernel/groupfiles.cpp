// SPDX-License-Identifier: MIT
// groupfiles.cpp - the files of the control groups and of /proc/self that
// the group's figures come from, behind a seam of their own: the host's
// files, or the tree the test devices lay out.  A KeptFile keeps its
// descriptor open and reads it with one pread from offset 0, as the other
// readers of /proc do, so a look costs a system call and opens nothing.
#include "kernel/cgroup.h"
#include "kernel/kernel.h"

#include <unistd.h>

#include <atomic>
#include <cerrno>

namespace plat {
namespace cg {

namespace {

// Opened as the files of /proc are: a group file is a regular file, and a
// path that is something else (a FIFO, a device) must not hold the reader.
int HostOpen(const char* path) {
    const int fd = kern::OpenProcFile(path);
    return fd >= 0 ? fd : -errno;
}

ssize_t HostRead(int fd, char* buf, size_t len, off_t offset) {
    ssize_t got;
    do {
        got = ::pread(fd, buf, len, offset);
    } while (got < 0 && errno == EINTR);
    return got >= 0 ? got : -errno;
}

void HostClose(int fd) { ::close(fd); }

std::atomic<const GroupFiles*> gFiles{&kHostGroupFiles};

}  // namespace

const GroupFiles kHostGroupFiles = {HostOpen, HostRead, HostClose};

const GroupFiles& GroupFilesInUse() { return *gFiles.load(std::memory_order_relaxed); }

void InstallGroupFiles(const GroupFiles* files) { gFiles.store(files, std::memory_order_relaxed); }

KeptFile::~KeptFile() {
    if (fd_ >= 0) GroupFilesInUse().close(fd_);
}

// Another path lets the old descriptor go; the same one keeps it.
void KeptFile::Point(const std::string& path) {
    if (path == path_) return;
    if (fd_ >= 0) GroupFilesInUse().close(fd_);
    fd_ = -1;
    path_ = path;
}

ssize_t KeptFile::Read(char* buf, size_t len) {
    if (path_.empty()) return -ENOENT;
    if (fd_ < 0) {
        const int fd = GroupFilesInUse().open(path_.c_str());
        if (fd < 0) return fd;
        fd_ = fd;
    }
    const ssize_t got = GroupFilesInUse().read(fd_, buf, len - 1, 0);
    if (got < 0) return got;
    buf[got] = 0;
    return got;
}

int KeptFile::ReadAll(std::string* text) {
    char buf[4096];
    text->clear();
    ssize_t got = Read(buf, sizeof buf);
    if (got < 0) return static_cast<int>(got);
    text->append(buf, static_cast<size_t>(got));
    // Longer than one buffer: go on from where the first read stopped.
    while (static_cast<size_t>(got) == sizeof buf - 1) {
        got = GroupFilesInUse().read(fd_, buf, sizeof buf - 1, static_cast<off_t>(text->size()));
        if (got < 0) return static_cast<int>(got);
        text->append(buf, static_cast<size_t>(got));
    }
    return 0;
}

}  // namespace cg
}  // namespace plat
