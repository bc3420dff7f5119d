// SPDX-License-Identifier: MIT
// names.h - the rules of OS/2 names: splitting a search path into
// components, matching names without regard to case, the wildcards * and ?,
// and which of several cases of a name wins.
//
// Everything here is a pure function of its arguments (no file system, no
// global state), so that it can be driven by a fuzz target.  Names are byte
// strings; only the ASCII letters a-z and A-Z are folded, every byte above
// 127 is compared unchanged.
//
// Examples:
//   WildMatch("SPL*.SL1", "spl0001.sl1") -> true
//   WildMatch("*.*", "README")           -> true  (a trailing ".*" also
//                                                   matches no extension)
//   WildMatch("A?C", "AC")               -> false (? is one character)
//   SplitSearchPath("C:\\build/demo\\SWAPPER.DAT") -> absolute, {"build", "demo"},
//                                               last "SWAPPER.DAT"
#ifndef TRELVO_PLATFORM_FILES_NAMES_H
#define TRELVO_PLATFORM_FILES_NAMES_H

#include "os2.h"

#include <cstddef>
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

}  // namespace ospath

#endif  // TRELVO_PLATFORM_FILES_NAMES_H
