// SPDX-License-Identifier: MIT
// names.cpp - the rules of OS/2 names, apart from any file system: a search
// path split at its separators, case-blind comparison, wildcards, and which
// of several cases of a name wins.
//
// Names are byte strings; only ASCII letters are folded.  Nothing here counts
// rows or columns.
#include "files/names.h"

#include <cstring>

namespace ospath {

// True for the two separators OS/2 accepts.
static bool IsSeparator(char c) { return c == '\\' || c == '/'; }

// True for an ASCII letter, as a drive letter must be.
static bool IsDriveLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Takes a search path apart at its separators.
USHORT SplitSearchPath(const char* path, SplitPath* out) {
    *out = SplitPath();
    if (strnlen(path, kMaxPath + 1) > kMaxPath) return ERROR_FILENAME_EXCED_RANGE;

    const char* p = path;
    if (IsDriveLetter(p[0]) && p[1] == ':') {
        // Every drive letter is the host's one tree.
        out->absolute = true;
        p += 2;
    } else if (IsSeparator(p[0])) {
        out->absolute = true;
    }

    std::string component;
    for (;; ++p) {
        if (*p == '\0' || IsSeparator(*p)) {
            if (component.size() > kMaxComponent) return ERROR_FILENAME_EXCED_RANGE;
            if (*p == '\0') {
                out->last = component;
                return NO_ERROR;
            }
            if (!component.empty()) out->dirs.push_back(component);
            component.clear();
        } else {
            component.push_back(*p);
        }
    }
}

// Compares two names, folding a-z only.
bool SameNoCase(const char* a, const char* b) {
    for (;; ++a, ++b) {
        unsigned char ca = FoldCase(static_cast<unsigned char>(*a));
        unsigned char cb = FoldCase(static_cast<unsigned char>(*b));
        if (ca != cb) return false;
        if (ca == '\0') return true;
    }
}

// True when the name holds a wildcard.
bool HasWild(const char* name) { return strpbrk(name, "*?") != nullptr; }

// Matches the first plen bytes of the pattern against the whole name.  On a
// mismatch after a *, the * takes one more character and the rest is tried
// again, so the cost stays at most pattern length times name length.
static bool MatchRun(const char* p, size_t plen, const char* n) {
    size_t pi = 0, ni = 0;
    size_t star = static_cast<size_t>(-1), mark = 0;
    while (n[ni] != '\0') {
        if (pi < plen && p[pi] == '*') {
            star = pi++;
            mark = ni;
        } else if (pi < plen && (p[pi] == '?' || FoldCase(static_cast<unsigned char>(p[pi])) ==
                                                     FoldCase(static_cast<unsigned char>(n[ni])))) {
            ++pi;
            ++ni;
        } else if (star != static_cast<size_t>(-1)) {
            pi = star + 1;
            ni = ++mark;
        } else {
            return false;
        }
    }
    while (pi < plen && p[pi] == '*') ++pi;
    return pi == plen;
}

// Matches a whole name against an OS/2 pattern.
bool WildMatch(const char* pattern, const char* name) {
    size_t plen = strlen(pattern);
    if (MatchRun(pattern, plen, name)) return true;
    // "NAME.*" stands for NAME with any extension or none, as on OS/2.
    if (plen >= 2 && pattern[plen - 2] == '.' && pattern[plen - 1] == '*')
        return MatchRun(pattern, plen - 2, name);
    return false;
}

// Exact case first, then byte order.
bool BetterCandidate(const char* wanted, const char* candidate, const char* best) {
    if (best == nullptr) return true;
    bool candidateExact = strcmp(candidate, wanted) == 0;
    bool bestExact = strcmp(best, wanted) == 0;
    if (candidateExact != bestExact) return candidateExact;
    return strcmp(candidate, best) < 0;
}

}  // namespace ospath
