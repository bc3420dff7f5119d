// SPDX-License-Identifier: MIT
// watched.cpp - the kept directories: the search paths whose walk the
// kernel's notices can vouch for, the watched directories with their kept
// listings, and what each notice changes in them.
//
// A search path is kept, with the directory it reached, while no notice
// names a component it looked up (in any case: a name as typed may appear,
// a better case may come) and no directory on its way is removed, moved,
// unwatched or changed in its own attributes; its listings are kept while
// notices name their entries one by one.  An overflow of the notices
// forgets everything kept; a mount that comes or goes forgets the paths
// through its mount point and the entry it covers.  Where the notices cannot
// vouch for a path (a file system whose changes the kernel does not see, a
// watch that cannot be added, a symbolic link on the way, an unsettled
// case-blind choice, no notifier at all) the search looks at the host as it
// always has, with every rule of the remembered choices, and the path is
// tried again after kRetryNs.
//
// Every routine here runs with the directory search's lock held.  Nothing
// here counts rows or columns.
#include "files/private.h"
#include "kernel/kernel.h"
#include "numbers.h"

#include <fcntl.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace plat {

namespace {

// How long a path that could not be kept, or a notifier that could not be
// opened, is searched on the host before it is tried again.
constexpr int64_t kRetryNs = 10 * kSecNs;
// Limits that keep what is kept small whatever a program searches: past
// them everything is forgotten, or a listing is not kept.
constexpr size_t kMaxPaths = 64;
constexpr size_t kMaxListingsPerDir = 16;
constexpr size_t kMaxKeptEntries = 200000;

// A search path's directory as the walk reached it.
struct KeptPath {
    std::string host;
    std::vector<ospath::WalkTrace::Step> steps;
    int finalWd;
};

// A watched directory, where it is (its absolute host path when it was
// watched, for the mounts that come and go), and its kept listings.
struct Watched {
    std::string at;
    std::vector<std::unique_ptr<KeptListing>> listings;
};

struct State {
    bool open = false;
    int64_t openRetryNs = 0;
    std::map<std::string, KeptPath> paths;     // by PathKey
    std::map<std::string, int64_t> hostUntil;  // paths searched on the host until then
    std::map<int, Watched> dirs;               // by watch number
    std::vector<Notice> notices;
};

State& St() {
    static State* s = new State;  // never destroyed: threads may search at exit
    return *s;
}

// The kept paths' key: where the walk starts and its components as given.
std::string PathKey(const ospath::SplitPath& path) {
    std::string key = path.absolute ? "/" : ".";
    for (const std::string& d : path.dirs) {
        key += '\0';
        key += d;
    }
    return key;
}

bool DependsOn(const KeptPath& p, int wd) {
    if (p.finalWd == wd) return true;
    for (const auto& step : p.steps)
        if (step.wd == wd) return true;
    return false;
}

// Stops watching every directory that no kept path reaches any more.
void DropUnreached() {
    State& s = St();
    std::set<int> reached;
    for (const auto& p : s.paths) {
        reached.insert(p.second.finalWd);
        for (const auto& step : p.second.steps) reached.insert(step.wd);
    }
    for (auto it = s.dirs.begin(); it != s.dirs.end();) {
        if (reached.count(it->first) != 0) {
            ++it;
            continue;
        }
        NotifierInUse().removeWatch(it->first);
        it = s.dirs.erase(it);
    }
}

// Forgets the paths that go through or to the directory wd.
void ForgetPathsThrough(int wd) {
    State& s = St();
    for (auto it = s.paths.begin(); it != s.paths.end();) {
        if (DependsOn(it->second, wd))
            it = s.paths.erase(it);
        else
            ++it;
    }
}

// Everything kept may be out of date: forget it, keep the watches until
// the paths are walked again.
void ForgetEverything() {
    State& s = St();
    s.paths.clear();
    for (auto& d : s.dirs) d.second.listings.clear();
}

void Apply(const Notice& n);

// Whether path lies inside the directory dir (both absolute host paths).
bool Inside(const std::string& path, const std::string& dir) {
    if (dir == "/") return path.size() > 1 && path[0] == '/';
    return path.size() > dir.size() && path.compare(0, dir.size(), dir) == 0 && path[dir.size()] == '/';
}

// A mount came or went at point: a path that went through or to it may
// lead elsewhere now, and an entry of a watched directory may be another
// file.  What a directory itself holds does not change with it.
void MountChanged(const std::string& point) {
    State& s = St();
    std::vector<Notice> entries;
    for (auto& d : s.dirs) {
        if (d.second.at.empty()) continue;
        if (d.second.at == point || Inside(d.second.at, point)) ForgetPathsThrough(d.first);
        const size_t slash = point.rfind('/');
        if (slash != std::string::npos && Inside(point, d.second.at) &&
            point.find('/', d.second.at.size() + 1) == std::string::npos)
            entries.push_back(Notice{d.first, IN_CREATE, point.substr(slash + 1)});
    }
    for (const Notice& n : entries) Apply(n);
}

// What one notice changes.
void Apply(const Notice& n) {
    State& s = St();
    if (n.wd == kMountNotice) {
        MountChanged(n.name);
        return;
    }
    if (n.wd < 0 || (n.mask & IN_Q_OVERFLOW)) {
        ForgetEverything();
        return;
    }
    if (n.mask & (IN_IGNORED | IN_DELETE_SELF | IN_MOVE_SELF | IN_UNMOUNT)) {
        // The directory is gone from where the paths found it, or no
        // longer watched.
        ForgetPathsThrough(n.wd);
        auto it = s.dirs.find(n.wd);
        if (it != s.dirs.end()) {
            if (!(n.mask & IN_IGNORED)) NotifierInUse().removeWatch(n.wd);
            s.dirs.erase(it);
        }
        return;
    }
    auto dir = s.dirs.find(n.wd);
    if (n.name.empty()) {
        // The directory's own attributes: who may search or list it.
        if (n.mask & IN_ATTRIB) {
            ForgetPathsThrough(n.wd);
            if (dir != s.dirs.end()) dir->second.listings.clear();
        }
        return;
    }
    if (n.mask & (IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_ATTRIB)) {
        for (auto it = s.paths.begin(); it != s.paths.end();) {
            bool named = false;
            for (const auto& step : it->second.steps)
                named |= step.wd == n.wd && ospath::SameNoCase(step.component.c_str(), n.name.c_str());
            if (named)
                it = s.paths.erase(it);
            else
                ++it;
        }
    }
    if (dir != s.dirs.end())
        for (auto& listing : dir->second.listings)
            listing->Touch(n.name, (n.mask & (IN_DELETE | IN_MOVED_FROM)) != 0);
}

// Takes the notices queued and applies them; false when the notifier
// stopped working (then it is closed, and everything kept forgotten).
bool TakeNotices() {
    State& s = St();
    s.notices.clear();
    if (!NotifierInUse().take(&s.notices)) {
        ForgetKept();
        s.openRetryNs = NowNs() + kRetryNs;
        return false;
    }
    for (const Notice& n : s.notices) Apply(n);
    return true;
}

// The watch a traced walk asks for: a directory on a file system whose
// changes the kernel sees, watched.
int WatchDir(int dirFd) {
    uint64_t type = 0;
    if (!NotifierInUse().fsType(dirFd, &type) || !KernelSeesChanges(type)) return -1;
    const int wd = NotifierInUse().addWatch(dirFd);
    if (wd < 0) return wd;
    Watched& dir = St().dirs[wd];
    if (dir.at.empty()) {
        // Where the directory is, as the kernel names it: the walk's host
        // path may be relative, or go through links.
        char link[48], at[4096];
        std::snprintf(link, sizeof link, "/proc/self/fd/%d", dirFd);
        const ssize_t len = readlink(link, at, sizeof at - 1);
        if (len <= 0 || at[0] != '/') {
            // Without it a mount over the way could not be told.
            NotifierInUse().removeWatch(wd);
            St().dirs.erase(wd);
            return -1;
        }
        dir.at.assign(at, static_cast<size_t>(len));
    }
    return wd;
}

// A path descriptor of a kept path's directory, opened afresh.
int OpenKept(const KeptPath& p) {
    CountSearch(&SearchCounts::hostCalls);
    return open(p.host.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
}

}  // namespace

void ForgetKept() {
    State& s = St();
    s.paths.clear();
    s.hostUntil.clear();
    s.dirs.clear();
    s.notices.clear();
    if (s.open) NotifierInUse().close();
    s.open = false;
    s.openRetryNs = 0;
}

Kept FindKept(const ospath::SplitPath& path, USHORT attr, USHORT* rc,
              std::shared_ptr<const std::vector<FILEFINDBUF>>* found, int* dirFd) {
    State& s = St();
    *dirFd = -1;
    const int64_t now = NowNs();
    if (!s.open) {
        if (now < s.openRetryNs) return Kept::kNotKept;
        if (!NotifierInUse().open()) {
            s.openRetryNs = now + kRetryNs;
            return Kept::kNotKept;
        }
        s.open = true;
    }
    if (!TakeNotices()) return Kept::kNotKept;

    const std::string key = PathKey(path);
    auto held = s.hostUntil.find(key);
    if (held != s.hostUntil.end()) {
        if (now < held->second) return Kept::kNotKept;
        s.hostUntil.erase(held);
    }
    int fd = -1;
    auto kept = s.paths.find(key);
    if (kept == s.paths.end()) {
        ospath::WalkTrace trace;
        const USHORT walked = ospath::ResolveTraced(path, &fd, &trace, WatchDir);
        if (walked != NO_ERROR || !trace.keepable) {
            if (walked == NO_ERROR && s.hostUntil.size() < kMaxPaths) s.hostUntil[key] = now + kRetryNs;
            DropUnreached();
            if (walked != NO_ERROR) {
                *rc = walked;
                found->reset();
                return Kept::kAnswered;
            }
            *dirFd = fd;
            return Kept::kHostDirectory;
        }
        if (s.paths.size() >= kMaxPaths) s.paths.clear();
        kept = s.paths.emplace(key, KeptPath{trace.host, trace.steps, trace.finalWd}).first;
        DropUnreached();
    }
    const KeptPath& p = kept->second;
    Watched& dir = s.dirs[p.finalWd];
    KeptListing* listing = nullptr;
    for (auto& l : dir.listings)
        if (l->Attr() == attr && l->Last() == path.last) listing = l.get();
    if (listing == nullptr || listing->NeedsHost()) {
        if (fd < 0) fd = OpenKept(p);
        if (fd < 0) {
            // The path stood a moment ago; walk it again next time.
            s.paths.erase(kept);
            return Kept::kNotKept;
        }
    }
    if (listing == nullptr) {
        if (dir.listings.size() >= kMaxListingsPerDir) dir.listings.clear();
        std::unique_ptr<KeptListing> fresh(new KeptListing(path.last, attr));
        if (!fresh->Build(fd) || fresh->Size() > kMaxKeptEntries) {
            // Not listed (a directory that may be searched but not read),
            // or too big to keep: the host answers, for a while.
            if (s.hostUntil.size() < kMaxPaths) s.hostUntil[key] = now + kRetryNs;
            s.paths.erase(kept);
            *dirFd = fd;
            return Kept::kHostDirectory;
        }
        dir.listings.push_back(std::move(fresh));
        listing = dir.listings.back().get();
    }
    if (listing->NeedsHost()) listing->Refresh(fd);
    if (fd >= 0) close(fd);
    *found = listing->Found();
    *rc = (*found)->empty() ? ERROR_NO_MORE_FILES : NO_ERROR;
    return Kept::kAnswered;
}

}  // namespace plat
