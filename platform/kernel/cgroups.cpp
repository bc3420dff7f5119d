// SPDX-License-Identifier: MIT
// cgroups.cpp - where the program's control groups are: /proc/self/cgroup
// and the cgroup mounts of /proc/self/mountinfo, the directories of one
// controller (the group's, then each ancestor the program can see), the
// host switch, and the numbers the group files hold.
//
// A controller is looked for on a v1 hierarchy of its own first (a line of
// /proc/self/cgroup that names it, and a cgroup mount whose options name
// it), else on the v2 hierarchy ("0::" and the cgroup2 mount); a group
// whose path lies outside the mount's root (another container's, or
// "/.." under a cgroup namespace) is not seen.
#include "kernel/cgroup.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace plat {
namespace cg {

namespace {

// Splits s at each sep.
std::vector<std::string> Split(const std::string& s, char sep) {
    std::vector<std::string> out;
    size_t from = 0;
    for (;;) {
        const size_t at = s.find(sep, from);
        out.push_back(s.substr(from, at == std::string::npos ? std::string::npos : at - from));
        if (at == std::string::npos) return out;
        from = at + 1;
    }
}

// mountinfo writes a blank, a tab, a newline and a backslash in a path as
// \040, \011, \012 and \134.
std::string Unescape(const std::string& s) {
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '\\' && i + 3 < s.size() && s[i + 1] >= '0' && s[i + 1] <= '3' && s[i + 2] >= '0' &&
            s[i + 2] <= '7' && s[i + 3] >= '0' && s[i + 3] <= '7') {
            out += static_cast<char>((s[i + 1] - '0') * 64 + (s[i + 2] - '0') * 8 + (s[i + 3] - '0'));
            i += 3;
        } else {
            out += s[i];
        }
    }
    return out;
}

bool Has(const std::vector<std::string>& list, const char* name) {
    for (const std::string& s : list)
        if (s == name) return true;
    return false;
}

// The path of the group below the mount's root, or false when the group
// lies outside it.
bool Below(const std::string& path, const std::string& root, std::string* rest) {
    if (path.find("/..") != std::string::npos || path.empty() || path[0] != '/') return false;
    if (root == "/") {
        *rest = path == "/" ? "" : path;
        return true;
    }
    if (path == root) {
        rest->clear();
        return true;
    }
    if (path.compare(0, root.size(), root) == 0 && path[root.size()] == '/') {
        *rest = path.substr(root.size());
        return true;
    }
    return false;
}

}  // namespace

bool ParseSelfCgroup(const std::string& text, std::vector<SelfLine>* lines) {
    lines->clear();
    for (const std::string& line : Split(text, '\n')) {
        if (line.empty()) continue;
        const size_t a = line.find(':');
        const size_t b = a == std::string::npos ? a : line.find(':', a + 1);
        if (b == std::string::npos) return false;
        SelfLine l;
        const std::string id = line.substr(0, a), list = line.substr(a + 1, b - a - 1);
        l.path = line.substr(b + 1);
        l.v2 = id == "0" && list.empty();
        if (!list.empty()) l.controllers = Split(list, ',');
        lines->push_back(l);
    }
    return true;
}

void ParseMountinfo(const std::string& text, std::vector<GroupMount>* mounts) {
    mounts->clear();
    for (const std::string& line : Split(text, '\n')) {
        // id parent major:minor root point options [optional...] - type source super
        const size_t dash = line.find(" - ");
        if (dash == std::string::npos) continue;
        const std::vector<std::string> head = Split(line.substr(0, dash), ' ');
        const std::vector<std::string> tail = Split(line.substr(dash + 3), ' ');
        if (head.size() < 6 || tail.size() < 3) continue;
        GroupMount m;
        if (tail[0] == "cgroup2") {
            m.v2 = true;
        } else if (tail[0] == "cgroup") {
            m.controllers = Split(tail[2], ',');
        } else {
            continue;
        }
        m.root = Unescape(head[3]);
        m.point = Unescape(head[4]);
        mounts->push_back(m);
    }
}

Place FindPlace(const std::vector<SelfLine>& self, const std::vector<GroupMount>& mounts,
                const char* controller) {
    Place place;
    const SelfLine* line = nullptr;
    for (const SelfLine& l : self)
        if (!l.v2 && Has(l.controllers, controller)) line = &l;
    const bool v2 = line == nullptr;
    if (v2)
        for (const SelfLine& l : self)
            if (l.v2) line = &l;
    if (line == nullptr) return place;
    for (const GroupMount& m : mounts) {
        if (m.v2 != v2 || (!v2 && !Has(m.controllers, controller))) continue;
        std::string rest;
        if (!Below(line->path, m.root, &rest)) continue;
        place.v2 = v2;
        // The group's directory, then each ancestor up to the mount point.
        for (;;) {
            place.dirs.push_back(m.point + rest);
            if (rest.empty()) break;
            rest.erase(rest.rfind('/'));
        }
        return place;
    }
    return place;
}

// Reads /proc/self/cgroup (and the mounts the first time); a new
// generation when its text changed.  m_ held.
void Discovery::LookNow() {
    if (!mountsRead_) {
        KeptFile f;
        f.Point("/proc/self/mountinfo");
        std::string text;
        ok_ = f.ReadAll(&text) == 0;
        if (!ok_) return;
        ParseMountinfo(text, &mounts_);
        mountsRead_ = true;
        self_.Point("/proc/self/cgroup");
    }
    // Most looks find the same text: compared in a buffer on the stack,
    // parsed only when it changed.
    char buf[2048];
    const ssize_t n = self_.Read(buf, sizeof buf);
    ok_ = n >= 0;
    if (!ok_) return;
    if (static_cast<size_t>(n) < sizeof buf - 1 && selfText_.size() == static_cast<size_t>(n) &&
        selfText_.compare(0, selfText_.size(), buf, static_cast<size_t>(n)) == 0)
        return;
    std::string text;
    ok_ = self_.ReadAll(&text) == 0 && ParseSelfCgroup(text, &lines_);
    if (!ok_) {
        selfText_.clear();
        return;
    }
    selfText_ = text;
    ++gen_;
}

bool Discovery::Look(int64_t now, unsigned* seen, std::vector<SelfLine>* lines,
                     std::vector<GroupMount>* mounts, bool* ok) {
    std::lock_guard<Lock> g(m_);
    if (!looked_ || now >= next_) {
        LookNow();
        looked_ = true;
        next_ = now + kGroupShareNs;
    }
    *ok = ok_;
    if (!ok_ || *seen == gen_) return false;
    *seen = gen_;
    *lines = lines_;
    *mounts = mounts_;
    return true;
}

Discovery& HostDiscovery() {
    static Discovery* d = new Discovery;
    return *d;
}

bool HostFiguresAsked() {
    const char* v = std::getenv("TAVHOST");
    return v != nullptr && *v != 0;
}

bool ParseLimit(const char* text, uint64_t* value, bool* max) {
    *max = false;
    if (std::strncmp(text, "max", 3) == 0 && (text[3] == '\n' || text[3] == 0)) {
        *max = true;
        *value = UINT64_MAX;
        return true;
    }
    if (*text < '0' || *text > '9') return false;
    char* end;
    errno = 0;
    const unsigned long long v = std::strtoull(text, &end, 10);
    if (errno == ERANGE || (*end != '\n' && *end != 0)) return false;
    *value = v;
    return true;
}

bool ParseCpuMax(const char* text, uint64_t* quota, uint64_t* period) {
    const char* blank = std::strchr(text, ' ');
    if (blank == nullptr) return false;
    bool max;
    if (!ParseLimit(blank + 1, period, &max) || max || *period == 0) return false;
    const std::string first(text, static_cast<size_t>(blank - text));
    if (first == "max") {
        *quota = 0;
        return true;
    }
    return ParseLimit(first.c_str(), quota, &max) && !max && *quota > 0;
}

bool ParseKeyed(const char* text, const char* key, uint64_t* value) {
    const size_t keyLen = std::strlen(key);
    for (const char* line = text; *line;) {
        if (std::strncmp(line, key, keyLen) == 0 && line[keyLen] == ' ') {
            const char* s = line + keyLen + 1;
            if (*s < '0' || *s > '9') return false;
            char* end;
            errno = 0;
            *value = std::strtoull(s, &end, 10);
            return errno != ERANGE && (*end == '\n' || *end == 0);
        }
        const char* eol = std::strchr(line, '\n');
        if (eol == nullptr) break;
        line = eol + 1;
    }
    return false;
}

bool ParseCpuList(const char* text, std::vector<std::pair<unsigned, unsigned>>* ranges) {
    ranges->clear();
    const char* s = text;
    if (*s == '\n' || *s == 0) return true;  // an empty set
    for (;;) {
        if (*s < '0' || *s > '9') return false;
        char* end;
        const unsigned long a = std::strtoul(s, &end, 10);
        unsigned long b = a;
        s = end;
        if (*s == '-') {
            ++s;
            if (*s < '0' || *s > '9') return false;
            b = std::strtoul(s, &end, 10);
            s = end;
            if (b < a) return false;
        }
        if (b > 1u << 16) return false;  // beyond any kernel's CPUs
        ranges->emplace_back(static_cast<unsigned>(a), static_cast<unsigned>(b));
        if (*s == ',') {
            ++s;
            continue;
        }
        return *s == '\n' || *s == 0;
    }
}

unsigned CountShared(const std::vector<std::pair<unsigned, unsigned>>& a,
                     const std::vector<std::pair<unsigned, unsigned>>& b) {
    // The lists hold a few ranges; a CPU listed twice in one counts once.
    unsigned n = 0;
    for (size_t i = 0; i < a.size(); ++i)
        for (unsigned cpu = a[i].first; cpu <= a[i].second; ++cpu) {
            bool before = false;
            for (size_t j = 0; j < i && !before; ++j) before = cpu >= a[j].first && cpu <= a[j].second;
            if (before) continue;
            for (const auto& r : b)
                if (cpu >= r.first && cpu <= r.second) {
                    ++n;
                    break;
                }
        }
    return n;
}

}  // namespace cg
}  // namespace plat
