// SPDX-License-Identifier: MIT
// files/private.h - what the directory search's files share: one directory
// entry as a 36-byte search record, the case-blind walk to a search's
// directory, and a directory's names read from the host in blocks with
// getdents64 (one open, one call per block, one close, none of the C
// library's set-up calls for a directory stream; the block is on the heap,
// since the services run on the small stacks that the program's threads
// were given).
#ifndef TRELVO_PLATFORM_FILES_PRIVATE_H
#define TRELVO_PLATFORM_FILES_PRIVATE_H

#include "files/names.h"
#include "os2.h"

#include <sys/types.h>
#include <time.h>

#include <cstddef>
#include <cstdint>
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

namespace ospath {

// ---- the case-blind walk and its remembered choices (casewalk.cpp) -------

// What the host shows of a directory that any change of its entries
// changes: which directory it is, its modification time and its change time
// (which, unlike the modification time, no tool can set back).
struct DirStamp {
    dev_t dev = 0;
    ino_t ino = 0;
    struct timespec mtime = {0, 0};
    struct timespec ctime = {0, 0};
};

// How much newer than a directory's times a listing must be before what it
// found may be trusted while those times stand: a change inside the file
// system's timestamp granularity cannot be told from no change.  Two
// seconds (FAT's; whole seconds on ext3, small-inode ext4 and some network
// file systems), and a little for the host's coarse file-time clock.
constexpr int64_t kStampGrainNs = 2000000000 + 50000000;

// Whether a case-blind choice made from a listing that began at listedAtMs
// (wall clock, ms since 1970) of a directory then stamped then still holds
// for that directory stamped now: the same directory, the same times, and
// those times older than the listing by more than kStampGrainNs.
// ChoiceStands(s, t, s) says whether a listing's choice is worth keeping.
bool ChoiceStands(const DirStamp& then, int64_t listedAtMs, const DirStamp& now);

// Finds the directory of path from the root or from the current directory
// and returns through *outFd a new descriptor (O_PATH, close-on-exec) of it;
// the caller closes it.  Each component is looked up as given first, on
// every search, so that a name as typed that appears wins at once; only
// where it is missing does a case-blind choice come in: one remembered
// while ChoiceStands for its directory, else one from a new listing.
// Returns NO_ERROR, ERROR_PATH_NOT_FOUND (missing, or not a directory),
// ERROR_ACCESS_DENIED (a directory may not be searched or listed) or
// ERROR_FILENAME_EXCED_RANGE.
USHORT ResolveDirectory(const SplitPath& path, int* outFd);

// Test seam: how many directories the case-blind walk has listed so far.
unsigned long ListingsForTest();
// Test seam: how many searches have walked down their path a component at a
// time, because it could not be opened by host paths alone.
unsigned long WalksForTest();

}  // namespace ospath

#endif  // TRELVO_PLATFORM_FILES_PRIVATE_H
