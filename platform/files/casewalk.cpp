// SPDX-License-Identifier: MIT
// casewalk.cpp - the walk from the root or the current directory down a
// search path's directories: each component looked up as typed, else by a
// case-blind choice, which is remembered while its directory stands
// unchanged.
//
// Nothing here counts rows or columns.
#include "files/private.h"
#include "kernel/kernel.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <tuple>

namespace ospath {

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
// directory's stamp and the wall clock when the listing began.  While
// ChoiceStands no entry can have come or gone: the name as typed is looked
// up first on every search anyway, so what is left to trust is only that no
// better case of it has appeared and the chosen one is still the best.  The
// monitor searches the same upper-cased paths four times a second; this
// keeps each case-blind component of a settled directory to a failed
// look-up as typed and a status call of the directory, with no listing.
struct NoCaseKey {
    std::string dir;  // the host path of the directory, as the search reached it
    std::string wanted;
    bool operator<(const NoCaseKey& o) const { return std::tie(dir, wanted) < std::tie(o.dir, o.wanted); }
};
struct NoCaseChoice {
    DirStamp stamp;
    int64_t listedAtMs;
    std::string name;
};
constexpr size_t kMaxChoices = 64;

static plat::Lock& ChoicesLock() {
    static plat::Lock* m = new plat::Lock;  // never destroyed: threads may search at exit
    return *m;
}
static std::map<NoCaseKey, NoCaseChoice>& Choices() {
    static auto* choices = new std::map<NoCaseKey, NoCaseChoice>;
    return *choices;
}

static bool SameTime(const struct timespec& a, const struct timespec& b) {
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

// Nanoseconds since 1970 of a file time.
static int64_t TimeNs(const struct timespec& t) { return int64_t(t.tv_sec) * 1000000000 + t.tv_nsec; }

bool ChoiceStands(const DirStamp& then, int64_t listedAtMs, const DirStamp& now) {
    if (then.dev != now.dev || then.ino != now.ino || !SameTime(then.mtime, now.mtime) ||
        !SameTime(then.ctime, now.ctime))
        return false;
    const int64_t newest = std::max(TimeNs(then.mtime), TimeNs(then.ctime));
    return listedAtMs * 1000000 - newest > kStampGrainNs;
}

static DirStamp StampOf(const struct stat& st) {
    DirStamp d;
    d.dev = st.st_dev;
    d.ino = st.st_ino;
    d.mtime = st.st_mtim;
    d.ctime = st.st_ctim;
    return d;
}

// A host path one component further down.
static std::string Join(const std::string& dir, const std::string& name) {
    return dir.back() == '/' ? dir + name : dir + "/" + name;
}

// The name remembered for wanted in the directory at host path dir, if a
// choice stands for it as it is stamped now.
static bool StandingChoice(const std::string& dir, const std::string& wanted, const DirStamp& now,
                           std::string* name) {
    std::lock_guard<plat::Lock> g(ChoicesLock());
    auto it = Choices().find(NoCaseKey{dir, wanted});
    if (it == Choices().end() || !ChoiceStands(it->second.stamp, it->second.listedAtMs, now)) return false;
    *name = it->second.name;
    return true;
}

// Keeps a listing's choice where it can stand, and forgets any older one
// where it cannot.
static void Remember(const std::string& dir, const DirStamp& stamp, int64_t listedAtMs, bool settled,
                     const std::string& wanted, const std::string& name) {
    std::lock_guard<plat::Lock> g(ChoicesLock());
    const NoCaseKey key{dir, wanted};
    if (!settled || !ChoiceStands(stamp, listedAtMs, stamp)) {
        Choices().erase(key);
        return;
    }
    if (Choices().size() >= kMaxChoices) Choices().clear();
    Choices()[key] = NoCaseChoice{stamp, listedAtMs, name};
}

// Opens the directory of path by host paths alone, where every component is
// found as typed or by a choice that stands: a status call for each
// component as typed, one more for each directory whose choice is used,
// and one open.  False when a component needs a listing, or anything does
// not open so; the walk then decides, and reaches the same directory
// whenever this opens.
static bool OpenAsRemembered(const SplitPath& path, int* outFd) {
    std::string host = path.absolute ? "/" : ".";
    for (const std::string& component : path.dirs) {
        if (component == ".") continue;
        const std::string typed = Join(host, component);
        struct stat st;
        if (stat(typed.c_str(), &st) == 0) {
            if (!S_ISDIR(st.st_mode)) return false;
            host = typed;
            continue;
        }
        if (errno != ENOENT) return false;
        struct stat self;
        std::string remembered;
        if (stat(host.c_str(), &self) != 0 || !S_ISDIR(self.st_mode) ||
            !StandingChoice(host, component, StampOf(self), &remembered))
            return false;
        host = Join(host, remembered);
    }
    int fd = open(host.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
    *outFd = fd;
    return true;
}

// Looks for a directory in dirFd whose name equals wanted without regard to
// case; the exact-case name is known not to be one.  self is dirFd's status
// (known: it could be read).  Returns through *outFd a descriptor of the
// chosen directory.  A better-placed name that is a link but leads to no
// directory now may lead to one later with no change to this directory: a
// choice made past it is not kept, and *settled says so.
static USHORT OpenDirNoCase(int dirFd, const std::string& host, const struct stat& self, bool known,
                            const std::string& wanted, int* outFd, std::string* chosen, bool* settled) {
    const int64_t listedAtMs = plat::WallMs();
    plat::DirStream dir;
    if (!dir.Open(dirFd)) return PathError(errno);
    plat::CountSearch(&plat::SearchCounts::listings);
    std::string best, link;
    bool found = false, passedLink = false;
    while (const char* entry = dir.Next()) {
        if (!SameNoCase(entry, wanted.c_str())) continue;
        if (!BetterCandidate(wanted.c_str(), entry, found ? best.c_str() : nullptr)) continue;
        struct stat st;
        if (fstatat(dir.Fd(), entry, &st, 0) != 0 || !S_ISDIR(st.st_mode)) {
            struct stat ls;
            if (fstatat(dir.Fd(), entry, &ls, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(ls.st_mode) &&
                (!passedLink || BetterCandidate(wanted.c_str(), entry, link.c_str()))) {
                link = entry;
                passedLink = true;
            }
            continue;
        }
        best = entry;
        found = true;
    }
    USHORT rc = ERROR_PATH_NOT_FOUND;
    *settled = false;
    if (found) {
        int fd = openat(dir.Fd(), best.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        if (fd >= 0) {
            *outFd = fd;
            *chosen = best;
            rc = NO_ERROR;
            *settled = !passedLink || !BetterCandidate(wanted.c_str(), link.c_str(), best.c_str());
            if (known) Remember(host, StampOf(self), listedAtMs, *settled, wanted, best);
        } else {
            rc = PathError(errno);
        }
    }
    return rc;
}

// Whether the entry name of dirFd is a symbolic link: where it leads may
// change with no change to this directory.
static bool IsLink(int dirFd, const std::string& name) {
    struct stat ls;
    return fstatat(dirFd, name.c_str(), &ls, AT_SYMLINK_NOFOLLOW) != 0 || S_ISLNK(ls.st_mode);
}

// The walk down a path's components from the root or the current
// directory, each found as typed, else by a choice that still stands, else
// in a listing.  With a trace, each directory is given to watch before
// anything is looked up in it, and the trace tells whether the walk may be
// kept while no notice names what it looked up.
static USHORT Walk(const SplitPath& path, int* outFd, WalkTrace* trace, int (*watch)(int dirFd)) {
    plat::CountSearch(&plat::SearchCounts::walks);
    std::string host = path.absolute ? "/" : ".";
    int cur = open(host.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (cur < 0) return PathError(errno);
    // Gives the directory cur to the watch, as the walk is about to look up
    // component in it.
    auto watchStep = [&](const std::string& component) {
        if (trace == nullptr || !trace->keepable) return;
        const int wd = watch(cur);
        if (wd < 0) {
            trace->keepable = false;
            return;
        }
        trace->steps.push_back(WalkTrace::Step{wd, component});
    };
    for (const std::string& component : path.dirs) {
        if (component == ".") continue;
        watchStep(component);
        std::string name = component;
        int next = openat(cur, component.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        if (next < 0) {
            int err = errno;
            USHORT rc = PathError(err);
            // Missing as typed, or a file as typed: another case may still
            // name a directory.  ".." always exists, so it never gets here.
            if (err == ENOENT || err == ENOTDIR) {
                struct stat self = {};
                const bool known = fstat(cur, &self) == 0;
                std::string remembered;
                if (known && StandingChoice(host, component, StampOf(self), &remembered)) {
                    next = openat(cur, remembered.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
                    if (next >= 0) {
                        name = remembered;
                        rc = NO_ERROR;
                    }
                }
                bool settled = true;
                if (next < 0) rc = OpenDirNoCase(cur, host, self, known, component, &next, &name, &settled);
                if (trace != nullptr && !settled) trace->keepable = false;
            }
            if (rc != NO_ERROR) {
                close(cur);
                return rc;
            }
        }
        if (trace != nullptr && trace->keepable && component != ".." && IsLink(cur, name))
            trace->keepable = false;
        close(cur);
        cur = next;
        host = Join(host, name);
    }
    if (trace != nullptr) {
        trace->host = host;
        trace->finalWd = -1;
        if (trace->keepable) {
            trace->finalWd = watch(cur);
            if (trace->finalWd < 0) trace->keepable = false;
        }
    }
    *outFd = cur;
    return NO_ERROR;
}

// Opens the directory of a search path: by host paths where every
// component is as typed or remembered, else by the walk.
USHORT ResolveDirectory(const SplitPath& path, int* outFd) {
    plat::CountSearch(&plat::SearchCounts::hostCalls);
    if (OpenAsRemembered(path, outFd)) return NO_ERROR;
    return Walk(path, outFd, nullptr, nullptr);
}

USHORT ResolveTraced(const SplitPath& path, int* outFd, WalkTrace* trace, int (*watch)(int dirFd)) {
    plat::CountSearch(&plat::SearchCounts::hostCalls);
    *trace = WalkTrace();
    return Walk(path, outFd, trace, watch);
}

}  // namespace ospath
