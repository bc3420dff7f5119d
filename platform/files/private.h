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

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace plat {

// What the tests count of the directory search, where a count is in place
// (the test devices put one there; the host has none): the calls made to
// the host's file system (status calls, directory opens for listing, walks
// down a path), of which a search that the kept directories answer makes
// none; the directories the case-blind walk has listed; the searches that
// walked down their path a component at a time, because it could not be
// opened by host paths alone.
struct SearchCounts {
    std::atomic<unsigned long> hostCalls{0};
    std::atomic<unsigned long> listings{0};
    std::atomic<unsigned long> walks{0};
};
extern std::atomic<SearchCounts*> gSearchCounts;
inline void CountSearch(std::atomic<unsigned long> SearchCounts::*which) {
    if (SearchCounts* c = gSearchCounts.load(std::memory_order_relaxed))
        (c->*which).fetch_add(1, std::memory_order_relaxed);
}

// ---- the search record (record.cpp) -------------------------------------

// Fills one record for the entry name of dirFd if the search attribute admits
// it: regular files always, directories with FILE_DIRECTORY, dot files (the
// host's hidden files) with FILE_HIDDEN; nothing else.  Returns whether the
// entry was taken.  A symbolic link counts as what it points to.
bool FillEntry(int dirFd, const char* name, USHORT attr, FILEFINDBUF* out);

// Fills a record as FillEntry does and tells, through *steady, whether the
// kernel's notices of the directory dirFd are enough to know when the
// record changes: false for a symbolic link (what it points to may change
// elsewhere) and for a file with more than one link (it may be written
// through another directory).  nullptr: not wanted.
bool FillEntryKept(int dirFd, const char* name, USHORT attr, FILEFINDBUF* out, bool* steady);

// ---- the notifier, the files family's seam (hostnotifier.cpp) -----------

// One notice of the kernel about a watched directory: its watch number, the
// IN_* bits, and the name of the entry it is about ("" for the directory
// itself).  An overflow comes as wd -1 with IN_Q_OVERFLOW: whatever was
// kept may be out of date.  A mount that came or went comes as wd
// kMountNotice with its mount point, an absolute host path, as the name.
constexpr int kMountNotice = -2;
struct Notice {
    int wd;
    uint32_t mask;
    std::string name;
};

// The devices behind the kept directories: the host's inotify, its mount
// table and statfs, or the test devices' wrapping of them.
struct Notifier {
    // Opens the notifier; false (errno set) when there is none to be had.
    bool (*open)();
    // Closes it and every watch; harmless when not open.
    void (*close)();
    // Watches the directory that dirFd (a path descriptor) names for the
    // changes the kept listings follow; its watch number, or -1 with errno
    // (ENOSPC: out of watches, EMFILE, EACCES, ...).  The same directory
    // watched twice gives the same number.
    int (*addWatch)(int dirFd);
    void (*removeWatch)(int wd);
    // Appends the notices queued since the last call, without waiting; false
    // when the notifier cannot be read any more.
    bool (*take)(std::vector<Notice>* out);
    // The file system's type (statfs's f_type) of dirFd; false when unknown.
    bool (*fsType)(int dirFd, uint64_t* type);
};

// The host's notifier, and the one in use (the host's until
// InstallNotifier puts another in place, before any search).
extern const Notifier kHostNotifier;
extern std::atomic<const Notifier*> gNotifier;
inline const Notifier& NotifierInUse() { return *gNotifier.load(std::memory_order_acquire); }
void InstallNotifier(const Notifier* notifier);

// Test devices (testdev::Reset): closes every search handle and forgets the
// kept directories (find.cpp).
void FilesTestReset();

// Whether the kernel tells of the changes of a file system of this type:
// not for network and user-space file systems (NFS, SMB/CIFS, 9p, FUSE,
// and the like), whose changes may come from elsewhere, nor for /proc and
// /sys.
bool KernelSeesChanges(uint64_t fsType);

// ---- a kept listing of a watched directory (keptlist.cpp) -------------

// The entries of one watched directory that a search's last component
// names (a pattern with wildcards, or one name, which takes in every case of
// it), kept with their records.  An entry is read again when a notice names
// it, or at every search where notices cannot tell of its changes (a link,
// a file of several links, a directory).
class KeptListing {
  public:
    KeptListing(const std::string& last, USHORT attr);
    const std::string& Last() const { return last_; }
    USHORT Attr() const { return attr_; }
    // Whether the search's last component takes in this name.
    bool Names(const std::string& name) const;
    // Lists the directory dirFd (a path descriptor) afresh; false with errno
    // set when it cannot be listed.
    bool Build(int dirFd);
    // A notice named this entry; gone: it told of its removal or its move
    // away (then, unless a later notice tells otherwise, nothing is read).
    void Touch(const std::string& name, bool gone);
    // Whether Refresh has entries to read.
    bool NeedsHost() const { return !touched_.empty() || !polled_.empty(); }
    // Reads again the entries notices named and those read at every search.
    void Refresh(int dirFd);
    // What the search finds now, in byte order of the names; a name without
    // wildcards finds the name as typed, else the first other case.
    std::shared_ptr<const std::vector<FILEFINDBUF>> Found();
    size_t Size() const { return entries_.size(); }

  private:
    struct Entry {
        FILEFINDBUF record;
        bool admitted;  // the search attribute takes it in
    };
    // Reads one entry; true when what the search finds changed.
    bool Read(int dirFd, const std::string& name);
    std::string last_;
    USHORT attr_;
    bool wild_;
    std::map<std::string, Entry> entries_;
    std::map<std::string, bool> touched_;  // name -> gone by the last notice
    std::set<std::string> polled_;
    std::shared_ptr<const std::vector<FILEFINDBUF>> found_;
};

// ---- the kept directories and search paths (watched.cpp) ---------------

// How FindKept answered a search.
enum class Kept {
    kAnswered,       // *rc and *found are the search's
    kHostDirectory,  // the directory was reached, *dirFd: search it on the host
    kNotKept,        // search on the host from the start
};

// Answers a DosFindFirst from the kept directories where the kernel tells
// of every change that could alter it.  The search's lock is held.
Kept FindKept(const ospath::SplitPath& path, USHORT attr, USHORT* rc,
              std::shared_ptr<const std::vector<FILEFINDBUF>>* found, int* dirFd);

// Forgets every kept directory and path and closes the notifier.
void ForgetKept();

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

// What a walk went through, for a search path that may be kept while the
// kernel tells of no change to it: each directory the walk looked in (its
// watch number) and the component it looked up there, the directory
// reached (its watch number and host path), and whether it may be kept:
// every directory watched, no symbolic link on the way (where it leads may
// change elsewhere), every case-blind choice settled.
struct WalkTrace {
    struct Step {
        int wd;
        std::string component;
    };
    std::vector<Step> steps;
    int finalWd = -1;
    std::string host;
    bool keepable = true;
};

// ResolveDirectory's walk, every component looked up from a descriptor,
// with each directory given to watch (which answers its watch number, or
// -1 where it cannot be watched) before anything is looked up in it.
USHORT ResolveTraced(const SplitPath& path, int* outFd, WalkTrace* trace, int (*watch)(int dirFd));

}  // namespace ospath

#endif  // TRELVO_PLATFORM_FILES_PRIVATE_H
