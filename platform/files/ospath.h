// ospath.h - OS/2 file names on the host's file system: splitting a search
// path into components, matching names without regard to case, and
// the wildcards * and ?.
//
// Everything here except ResolveDirectory is a pure function of its
// arguments (no file system, no global state), so that it can be driven by a
// fuzz target.  Names are byte strings; only the ASCII letters a-z and A-Z are
// folded, every byte above 127 is compared unchanged.
//
// Examples:
//   WildMatch("SPL*.SL1", "spl0001.sl1") -> true
//   WildMatch("*.*", "README")           -> true  (a trailing ".*" also
//                                                   matches no extension)
//   WildMatch("A?C", "AC")               -> false (? is one character)
//   SplitSearchPath("C:\\build/demo\\SWAPPER.DAT") -> absolute, {"build", "demo"},
//                                               last "SWAPPER.DAT"
#ifndef TRELVO_PLATFORM_OSPATH_H
#define TRELVO_PLATFORM_OSPATH_H

#include "os2.h"

#include <sys/types.h>
#include <time.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace ospath {

// Longest search path and longest single component accepted; longer
// ones answer ERROR_FILENAME_EXCED_RANGE.
constexpr size_t kMaxPath = 259;
constexpr size_t kMaxComponent = 255;

// A search path taken apart.  dirs may hold "." and "..", which the
// resolution walks like any other component; empty components (two separators
// in a row) are dropped.
struct SplitPath {
    bool absolute = false;          // starts at "/" (separator or "X:" first)
    std::vector<std::string> dirs;  // directory components, in order
    std::string last;               // the final component, possibly with wildcards
};

// Splits path at "\" and "/".  A leading drive letter and colon stands for
// the root.  Returns NO_ERROR, or ERROR_FILENAME_EXCED_RANGE for a path over
// kMaxPath characters or a component over kMaxComponent bytes.
USHORT SplitSearchPath(const char* path, SplitPath* out);

// Folds the ASCII letters a-z to A-Z; every other byte is returned unchanged.
inline unsigned char FoldCase(unsigned char c) {
    return (c >= 'a' && c <= 'z') ? static_cast<unsigned char>(c - 'a' + 'A') : c;
}

// True when a and b are the same name without regard to case.
bool SameNoCase(const char* a, const char* b);

// True when the name holds * or ?.
bool HasWild(const char* name);

// OS/2 wildcard match without regard to case: * matches any run of
// characters (also none), ? exactly one character, and a pattern ending in
// ".*" also matches a name that matches the pattern without those two
// characters (so "*.*" matches every name).
bool WildMatch(const char* pattern, const char* name);

// Choosing among names that all match the same component without regard to
// case: the exact-case name wins, otherwise the first in byte order.  Returns
// true when candidate is better than best (best == nullptr: nothing chosen).
bool BetterCandidate(const char* wanted, const char* candidate, const char* best);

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

}  // namespace ospath

#endif  // TRELVO_PLATFORM_OSPATH_H
