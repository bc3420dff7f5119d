// SPDX-License-Identifier: MIT
// hostnotifier.cpp - the host's notifier: inotify for the watched
// directories, the mount table for mounts that come and go over them, and
// statfs for the file systems whose changes the kernel cannot see; and the
// notifier in use.
//
// One inotify instance and /proc/self/mountinfo sit in one epoll set, so
// that a search with nothing to tell costs one epoll_wait that does not
// wait.  After a change of the mounts the table is read again and each
// mount that came or went is told by its mount point.
// A process made by fork shares the instance with its parent: a notice read
// by one would be lost to the other, so a child never uses it (its searches
// look at the host as without a notifier).  Nothing here counts rows or
// columns.
#include "files/private.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/epoll.h>
#include <sys/inotify.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>

namespace plat {

namespace {

// What a kept listing follows: entries that come, go, move, change size,
// attributes or times, and the directory's own removal or move.
constexpr uint32_t kWatchMask = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_ATTRIB | IN_MODIFY |
                                IN_CLOSE_WRITE | IN_ACCESS | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;

int gInotify = -1;
int gMounts = -1;
int gEpoll = -1;
bool gInherited = false;  // this process was made by fork after the open
bool gAtForkSet = false;

void MarkInherited() { gInherited = true; }

// The mounts as last read: each mount's identifier and its mount point.
std::map<std::string, std::string>& MountTable() {
    static auto* table =
        new std::map<std::string, std::string>;  // never destroyed: threads may search at exit
    return *table;
}

// A mount point as the table writes it, its octal escapes (\040 for a
// space, ...) undone.
std::string Unescape(const std::string& field) {
    std::string out;
    for (size_t i = 0; i < field.size(); ++i) {
        if (field[i] == '\\' && i + 3 < field.size() && field[i + 1] >= '0' && field[i + 1] <= '3') {
            out += static_cast<char>((field[i + 1] - '0') * 64 + (field[i + 2] - '0') * 8 +
                                     (field[i + 3] - '0'));
            i += 3;
        } else {
            out += field[i];
        }
    }
    return out;
}

// Reads /proc/self/mountinfo from its start into *table: identifier (first
// field) to mount point (fifth); false when it cannot be read.
bool ReadMounts(std::map<std::string, std::string>* table) {
    if (lseek(gMounts, 0, SEEK_SET) != 0) return false;
    std::string text;
    char block[4096];
    for (;;) {
        ssize_t got = read(gMounts, block, sizeof block);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return false;
        if (got == 0) break;
        text.append(block, static_cast<size_t>(got));
    }
    table->clear();
    size_t pos = 0;
    while (pos < text.size()) {
        size_t eol = text.find('\n', pos);
        if (eol == std::string::npos) eol = text.size();
        std::string fields[5];
        size_t at = pos;
        for (int f = 0; f < 5 && at < eol; ++f) {
            size_t end = text.find(' ', at);
            if (end == std::string::npos || end > eol) end = eol;
            fields[f] = text.substr(at, end - at);
            at = end + 1;
        }
        if (!fields[4].empty()) (*table)[fields[0]] = Unescape(fields[4]);
        pos = eol + 1;
    }
    return !table->empty();
}

// The mount points of the mounts that came or went since the table was
// last read, as notices; an overflow where it cannot be read.
void MountNotices(std::vector<Notice>* out) {
    std::map<std::string, std::string> now;
    if (!ReadMounts(&now)) {
        out->push_back(Notice{-1, IN_Q_OVERFLOW, std::string()});
        return;
    }
    std::map<std::string, std::string>& was = MountTable();
    for (const auto& m : now)
        if (was.count(m.first) == 0 || was[m.first] != m.second)
            out->push_back(Notice{kMountNotice, 0, m.second});
    for (const auto& m : was)
        if (now.count(m.first) == 0) out->push_back(Notice{kMountNotice, 0, m.second});
    was.swap(now);
}

void CloseHost() {
    for (int* fd : {&gEpoll, &gInotify, &gMounts}) {
        if (*fd >= 0 && !gInherited) close(*fd);
        *fd = -1;
    }
}

bool OpenHost() {
    if (gInherited) {
        // The parent's descriptors stay the parent's.
        errno = EBADF;
        return false;
    }
    if (gInotify >= 0) return true;
    gInotify = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    gMounts = open("/proc/self/mountinfo", O_RDONLY | O_CLOEXEC);
    gEpoll = epoll_create1(EPOLL_CLOEXEC);
    int err = errno;
    bool ok = gInotify >= 0 && gMounts >= 0 && gEpoll >= 0;
    if (ok) {
        struct epoll_event ev = {};
        ev.events = EPOLLIN;
        ev.data.fd = gInotify;
        ok = epoll_ctl(gEpoll, EPOLL_CTL_ADD, gInotify, &ev) == 0;
        // The mount table is "ready" with a priority event after each
        // change of the mounts; epoll's look at it moves it on.
        ev.events = EPOLLPRI;
        ev.data.fd = gMounts;
        ok = ok && epoll_ctl(gEpoll, EPOLL_CTL_ADD, gMounts, &ev) == 0;
        err = errno;
    }
    if (!ok) {
        CloseHost();
        errno = err;
        return false;
    }
    // The first look reports the table as it is now: take it.
    struct epoll_event evs[2];
    while (epoll_wait(gEpoll, evs, 2, 0) < 0 && errno == EINTR) {
    }
    if (!ReadMounts(&MountTable())) {
        err = errno;
        CloseHost();
        errno = err;
        return false;
    }
    if (!gAtForkSet) {
        pthread_atfork(nullptr, nullptr, MarkInherited);
        gAtForkSet = true;
    }
    return true;
}

int AddHostWatch(int dirFd) {
    if (gInotify < 0 || gInherited) {
        errno = EBADF;
        return -1;
    }
    char path[48];
    std::snprintf(path, sizeof path, "/proc/self/fd/%d", dirFd);
    return inotify_add_watch(gInotify, path, kWatchMask);
}

void RemoveHostWatch(int wd) {
    if (gInotify >= 0 && !gInherited) inotify_rm_watch(gInotify, wd);
}

// The notices in one block of inotify records.
void Parse(const char* block, size_t len, std::vector<Notice>* out) {
    size_t pos = 0;
    while (pos + sizeof(struct inotify_event) <= len) {
        struct inotify_event ev;
        memcpy(&ev, block + pos, sizeof ev);
        const char* name = block + pos + sizeof ev;
        Notice n;
        n.wd = (ev.mask & IN_Q_OVERFLOW) ? -1 : ev.wd;
        n.mask = ev.mask;
        if (ev.len > 0) n.name.assign(name, strnlen(name, ev.len));
        out->push_back(std::move(n));
        pos += sizeof ev + ev.len;
    }
}

bool TakeHost(std::vector<Notice>* out) {
    if (gInotify < 0 || gInherited) return false;
    struct epoll_event evs[2];
    int ready;
    do {
        ready = epoll_wait(gEpoll, evs, 2, 0);
    } while (ready < 0 && errno == EINTR);
    if (ready < 0) return false;
    bool inotifyReady = false;
    for (int i = 0; i < ready; ++i) {
        if (evs[i].data.fd == gMounts) MountNotices(out);
        if (evs[i].data.fd == gInotify) inotifyReady = true;
    }
    if (!inotifyReady) return true;
    // The services run on small stacks: the block is on the heap, and the
    // callers hold the directory search's lock.
    static constexpr size_t kBlock = 16384;
    static char* const block = new char[kBlock];  // never freed: threads may search at exit
    for (;;) {
        ssize_t got = read(gInotify, block, kBlock);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return errno == EAGAIN;
        if (got == 0) return false;
        Parse(block, static_cast<size_t>(got), out);
    }
}

bool HostFsType(int dirFd, uint64_t* type) {
    struct statfs sf;
    if (fstatfs(dirFd, &sf) != 0) return false;
    *type = static_cast<uint64_t>(static_cast<unsigned long>(sf.f_type)) & 0xFFFFFFFFu;
    return true;
}

}  // namespace

const Notifier kHostNotifier = {OpenHost, CloseHost, AddHostWatch, RemoveHostWatch, TakeHost, HostFsType};

std::atomic<const Notifier*> gNotifier{&kHostNotifier};

void InstallNotifier(const Notifier* notifier) { gNotifier.store(notifier, std::memory_order_release); }

std::atomic<SearchCounts*> gSearchCounts{nullptr};

bool KernelSeesChanges(uint64_t fsType) {
    // statfs's magic numbers (linux/magic.h and the file systems' own).
    static const uint32_t kUnseen[] = {
        0x6969,      // NFS
        0x517B,      // SMB
        0xFF534D42,  // CIFS
        0xFE534D42,  // SMB2
        0x01021997,  // 9p (v9fs)
        0x65735546,  // FUSE
        0x65735543,  // FUSE control
        0x00C36400,  // Ceph
        0x5346414F,  // AFS
        0x6B414653,  // kAFS
        0x73757245,  // Coda
        0x564C,      // NCP
        0x47504653,  // GPFS
        0x0BD00BD0,  // Lustre
        0x9FA0,      // proc
        0x62656572,  // sysfs
        0x786F4256,  // VirtualBox shared folders
        0xBACBACBC,  // VMware shared folders (vmhgfs)
    };
    for (uint32_t magic : kUnseen)
        if (fsType == magic) return false;
    return true;
}

}  // namespace plat
