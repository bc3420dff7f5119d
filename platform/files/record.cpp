// SPDX-License-Identifier: MIT
// record.cpp - one directory entry as a search record (FILEFINDBUF): its
// status read from the host, its attributes, size and FAT dates.
//
// Dates and times in the records are FAT dates and times in local time;
// nothing here counts rows or columns.
#include "files/private.h"
#include "numbers.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <ctime>

namespace plat {

namespace {

// What one directory entry looks like to the search.
struct EntryInfo {
    uint32_t mode;
    uint64_t size;
    uint64_t blocks;
    uint64_t links;
    int64_t created, accessed, written;
    bool symlink;  // the name is a symbolic link; the rest is what it points to
};

std::atomic<bool> gNoStatx{false};

// One status call: flags 0 follows a symbolic link, AT_SYMLINK_NOFOLLOW
// does not.
bool StatOnce(int dirFd, const char* name, int flags, EntryInfo* info) {
    CountSearch(&SearchCounts::hostCalls);
    if (!gNoStatx.load(std::memory_order_relaxed)) {
        struct statx stx;
        if (statx(dirFd, name, flags, STATX_BASIC_STATS | STATX_BTIME, &stx) == 0) {
            info->mode = stx.stx_mode;
            info->size = stx.stx_size;
            info->blocks = stx.stx_blocks;
            info->links = stx.stx_nlink;
            info->created = (stx.stx_mask & STATX_BTIME) ? stx.stx_btime.tv_sec : stx.stx_ctime.tv_sec;
            info->accessed = stx.stx_atime.tv_sec;
            info->written = stx.stx_mtime.tv_sec;
            return true;
        }
        if (errno != ENOSYS) return false;
        gNoStatx.store(true, std::memory_order_relaxed);
    }
    struct stat st;
    if (fstatat(dirFd, name, &st, flags) != 0) return false;
    info->mode = st.st_mode;
    info->size = static_cast<uint64_t>(st.st_size);
    info->blocks = static_cast<uint64_t>(st.st_blocks);
    info->links = static_cast<uint64_t>(st.st_nlink);
    info->created = st.st_ctime;
    info->accessed = st.st_atime;
    info->written = st.st_mtime;
    return true;
}

// Reads an entry's status, following a symbolic link to what it points to:
// one status call for anything but a link, which takes a second.
bool StatEntry(int dirFd, const char* name, EntryInfo* info) {
    if (!StatOnce(dirFd, name, AT_SYMLINK_NOFOLLOW, info)) return false;
    info->symlink = S_ISLNK(info->mode);
    if (!info->symlink) return true;
    return StatOnce(dirFd, name, 0, info);
}

// A host time as FAT date and time in local time.  FAT dates run from 1980
// to 2107: earlier times read as 1 January 1980 00:00:00, later ones as
// 31 December 2107 23:59:58.
void PutFatDateTime(int64_t seconds, USHORT* date, USHORT* time) {
    time_t t = static_cast<time_t>(seconds);
    struct tm tm;
    if (localtime_r(&t, &tm) == nullptr || tm.tm_year + 1900 < 1980) {
        *date = (1 << 5) | 1;
        *time = 0;
        return;
    }
    if (tm.tm_year + 1900 > 2107) {
        *date = (127 << 9) | (12 << 5) | 31;
        *time = (23 << 11) | (59 << 5) | 29;
        return;
    }
    *date = static_cast<USHORT>(((tm.tm_year + 1900 - 1980) << 9) | ((tm.tm_mon + 1) << 5) | tm.tm_mday);
    *time = static_cast<USHORT>((tm.tm_hour << 11) | (tm.tm_min << 5) | (tm.tm_sec / 2));
}

}  // namespace

bool FillEntry(int dirFd, const char* name, USHORT attr, FILEFINDBUF* out) {
    return FillEntryKept(dirFd, name, attr, out, nullptr);
}

bool FillEntryKept(int dirFd, const char* name, USHORT attr, FILEFINDBUF* out, bool* steady) {
    if (steady != nullptr) *steady = true;
    bool hidden = name[0] == '.';
    if (hidden && !(attr & FILE_HIDDEN)) return false;
    EntryInfo info;
    info.symlink = false;
    const bool stated = StatEntry(dirFd, name, &info);
    // A link may lead elsewhere, or somewhere at last, with no change to
    // this directory.
    if (steady != nullptr) *steady = !info.symlink;
    if (!stated) return false;
    bool directory = S_ISDIR(info.mode);
    if (directory ? !(attr & FILE_DIRECTORY) : !S_ISREG(info.mode)) return false;
    // A directory's times change with what happens inside it, and a file
    // of several links may be written through another directory: the
    // notices of this one tell of neither.
    if (steady != nullptr && (directory || info.links > 1)) *steady = false;

    memset(out, 0, sizeof *out);
    PutFatDateTime(info.created, &out->fdateCreation, &out->ftimeCreation);
    PutFatDateTime(info.accessed, &out->fdateLastAccess, &out->ftimeLastAccess);
    PutFatDateTime(info.written, &out->fdateLastWrite, &out->ftimeLastWrite);
    out->cbFile = Saturate32(info.size);
    out->cbFileAlloc = Saturate32(info.blocks * 512);
    USHORT fileAttr = 0;
    if (!(info.mode & S_IWUSR)) fileAttr |= FILE_READONLY;
    if (hidden) fileAttr |= FILE_HIDDEN;
    if (directory) fileAttr |= FILE_DIRECTORY;
    out->attrFile = fileAttr;
    // The record holds 12 characters; cchName tells how many it holds, so
    // that nobody reads past the name's end.
    size_t length = strnlen(name, sizeof out->achName - 1);
    memcpy(out->achName, name, length);
    out->achName[length] = '\0';
    out->cchName = static_cast<UCHAR>(length);
    return true;
}

}  // namespace plat
