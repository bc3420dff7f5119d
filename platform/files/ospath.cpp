// ospath.cpp - OS/2 file names on the host's file system: splitting, case-blind
// comparison, wildcards, and the walk down the directory components.
//
// Names are byte strings; only ASCII letters are folded.  Nothing here counts
// rows or columns.
#include "files/ospath.h"

#include "files/private.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>
#include <tuple>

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

// Maps the errno of a failed look-up to the OS/2 code of a path search.
static USHORT PathError(int err) {
    switch (err) {
        case EACCES:
        case EPERM: return ERROR_ACCESS_DENIED;
        case ENAMETOOLONG: return ERROR_FILENAME_EXCED_RANGE;
        case EMFILE:
        case ENFILE: return ERROR_TOO_MANY_OPEN_FILES;
        case ENOMEM: return ERROR_NOT_ENOUGH_MEMORY;
        case EIO: return ERROR_GEN_FAILURE;
        default: return ERROR_PATH_NOT_FOUND;
    }
}

// Which name a case-blind component chose in a directory, with the
// directory's identity and modification time then: while that directory
// still stands at the same host path and its time stands, no entry has come
// or gone, so the exact-case name is still missing, the choice still the
// best, and the directory need not be listed again.  The monitor searches
// the same upper-cased paths four times a second; this keeps each search to
// one status call per chosen component and one open.
struct NoCaseKey {
    std::string dir;  // the host path of the directory, as the search reached it
    std::string wanted;
    bool operator<(const NoCaseKey& o) const { return std::tie(dir, wanted) < std::tie(o.dir, o.wanted); }
};
struct NoCaseChoice {
    dev_t dev;
    ino_t ino;
    struct timespec mtime;
    std::string name;
};
constexpr size_t kMaxChoices = 64;

static std::mutex& ChoicesLock() {
    static std::mutex* m = new std::mutex;  // never destroyed: threads may search at exit
    return *m;
}
static std::map<NoCaseKey, NoCaseChoice>& Choices() {
    static auto* choices = new std::map<NoCaseKey, NoCaseChoice>;
    return *choices;
}

// A host path one component further down.
static std::string Join(const std::string& dir, const std::string& name) {
    return dir.back() == '/' ? dir + name : dir + "/" + name;
}

// The choice a listing made for wanted in a directory at host path dir, if
// one was made.
static bool FindChoice(const std::string& dir, const std::string& wanted, NoCaseChoice* out) {
    std::lock_guard<std::mutex> g(ChoicesLock());
    auto it = Choices().find(NoCaseKey{dir, wanted});
    if (it == Choices().end()) return false;
    *out = it->second;
    return true;
}

// Whether a choice holds for the directory whose status is self now: the
// same directory, unchanged since its listing.
static bool StillHolds(const NoCaseChoice& c, const struct stat& self) {
    return c.dev == self.st_dev && c.ino == self.st_ino && c.mtime.tv_sec == self.st_mtim.tv_sec &&
           c.mtime.tv_nsec == self.st_mtim.tv_nsec;
}

static void Remember(const std::string& dir, const struct stat& self, const std::string& wanted,
                     const std::string& name) {
    std::lock_guard<std::mutex> g(ChoicesLock());
    if (Choices().size() >= kMaxChoices) Choices().clear();
    Choices()[NoCaseKey{dir, wanted}] = NoCaseChoice{self.st_dev, self.st_ino, self.st_mtim, name};
}

// Opens the directory of path in one look-up: each component with a choice
// that still holds as that choice, every other one as typed.  False when a
// choice no longer holds or the path does not open so; the walk then
// decides, and reaches the same directory whenever this opens, since a
// component as typed wins over any other case.
static bool OpenAsRemembered(const SplitPath& path, int* outFd) {
    std::string host = path.absolute ? "/" : ".";
    for (const std::string& component : path.dirs) {
        if (component == ".") continue;
        NoCaseChoice choice;
        if (!FindChoice(host, component, &choice)) {
            host = Join(host, component);
            continue;
        }
        struct stat self;
        if (stat(host.c_str(), &self) != 0 || !StillHolds(choice, self)) return false;
        host = Join(host, choice.name);
    }
    int fd = open(host.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
    *outFd = fd;
    return true;
}

// Looks for a directory in dirFd whose name equals wanted without regard to
// case; the exact-case name is known not to be one.  self is dirFd's status
// (known: it could be read).  Returns through *outFd a descriptor of the
// chosen directory.
static USHORT OpenDirNoCase(int dirFd, const std::string& host, const struct stat& self, bool known,
                            const std::string& wanted, int* outFd, std::string* chosen) {
    plat::DirStream dir;
    if (!dir.Open(dirFd)) return PathError(errno);
    std::string best;
    bool found = false;
    while (const char* entry = dir.Next()) {
        if (!SameNoCase(entry, wanted.c_str())) continue;
        if (!BetterCandidate(wanted.c_str(), entry, found ? best.c_str() : nullptr)) continue;
        struct stat st;
        if (fstatat(dir.Fd(), entry, &st, 0) != 0 || !S_ISDIR(st.st_mode)) continue;
        best = entry;
        found = true;
    }
    USHORT rc = ERROR_PATH_NOT_FOUND;
    if (found) {
        int fd = openat(dir.Fd(), best.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        if (fd >= 0) {
            *outFd = fd;
            *chosen = best;
            rc = NO_ERROR;
            if (known) Remember(host, self, wanted, best);
        } else {
            rc = PathError(errno);
        }
    }
    return rc;
}

// Opens the directory of a search path: as remembered, else by a walk down
// its components from the root or the current directory, each found as
// typed, by a choice that still holds, or in a listing.
USHORT ResolveDirectory(const SplitPath& path, int* outFd) {
    if (OpenAsRemembered(path, outFd)) return NO_ERROR;
    std::string host = path.absolute ? "/" : ".";
    int cur = open(host.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (cur < 0) return PathError(errno);
    for (const std::string& component : path.dirs) {
        if (component == ".") continue;
        // A name that a listing found missing as typed goes straight to the
        // choice of that listing while the directory is unchanged: the
        // monitor's upper-cased paths rarely exist as typed on the host.
        struct stat self = {};
        const bool known = component != ".." && fstat(cur, &self) == 0;
        NoCaseChoice choice;
        int next = -1;
        if (known && FindChoice(host, component, &choice) && StillHolds(choice, self)) {
            next = openat(cur, choice.name.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
            if (next >= 0) {
                close(cur);
                cur = next;
                host = Join(host, choice.name);
                continue;
            }
        }
        std::string name = component;
        next = openat(cur, component.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        if (next < 0) {
            int err = errno;
            USHORT rc = PathError(err);
            // Missing as typed, or a file as typed: another case may still
            // name a directory.  ".." always exists, so it never gets here.
            if (err == ENOENT || err == ENOTDIR)
                rc = OpenDirNoCase(cur, host, self, known, component, &next, &name);
            if (rc != NO_ERROR) {
                close(cur);
                return rc;
            }
        }
        close(cur);
        cur = next;
        host = Join(host, name);
    }
    *outFd = cur;
    return NO_ERROR;
}

}  // namespace ospath
