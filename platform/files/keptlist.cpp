// SPDX-License-Identifier: MIT
// keptlist.cpp - a kept listing: the entries of one watched directory that a
// search's last component names, with their records, read again only where
// a notice names them (or, for what notices cannot tell of, at every search).
//
// Nothing here counts rows or columns.
#include "files/private.h"

#include <cerrno>
#include <cstring>

namespace plat {

KeptListing::KeptListing(const std::string& last, USHORT attr)
    : last_(last), attr_(attr), wild_(ospath::HasWild(last.c_str())) {}

bool KeptListing::Names(const std::string& name) const {
    if (name == "." || name == "..") return false;
    return wild_ ? ospath::WildMatch(last_.c_str(), name.c_str())
                 : ospath::SameNoCase(last_.c_str(), name.c_str());
}

bool KeptListing::Read(int dirFd, const std::string& name) {
    Entry entry;
    bool steady = true;
    entry.admitted = FillEntryKept(dirFd, name.c_str(), attr_, &entry.record, &steady);
    if (steady)
        polled_.erase(name);
    else
        polled_.insert(name);
    auto it = entries_.find(name);
    if (!entry.admitted) {
        // Gone, or not a name the attribute takes in: kept only where it
        // must be read again (a link that leads nowhere yet).
        if (it == entries_.end()) {
            if (!steady) entries_.emplace(name, entry);
            return false;
        }
        const bool was = it->second.admitted;
        if (steady)
            entries_.erase(it);
        else
            it->second = entry;
        return was;
    }
    if (it == entries_.end()) {
        entries_.emplace(name, entry);
        return true;
    }
    const bool same =
        it->second.admitted && memcmp(&it->second.record, &entry.record, sizeof entry.record) == 0;
    it->second = entry;
    return !same;
}

bool KeptListing::Build(int dirFd) {
    entries_.clear();
    touched_.clear();
    polled_.clear();
    found_.reset();
    DirStream dir;
    if (!dir.Open(dirFd)) return false;
    while (const char* name = dir.Next()) {
        const std::string entry = name;
        if (Names(entry)) Read(dir.Fd(), entry);
    }
    return true;
}

void KeptListing::Touch(const std::string& name, bool gone) {
    if (Names(name)) touched_[name] = gone;
}

void KeptListing::Refresh(int dirFd) {
    bool changed = false;
    for (const auto& touched : touched_) {
        if (!touched.second) {
            changed |= Read(dirFd, touched.first);
            continue;
        }
        auto it = entries_.find(touched.first);
        if (it == entries_.end()) continue;
        changed |= it->second.admitted;
        entries_.erase(it);
        polled_.erase(touched.first);
    }
    touched_.clear();
    // Read may take a name out of the set: go over a copy.
    const std::set<std::string> polled = polled_;
    for (const std::string& name : polled) changed |= Read(dirFd, name);
    if (changed) found_.reset();
}

std::shared_ptr<const std::vector<FILEFINDBUF>> KeptListing::Found() {
    if (found_) return found_;
    auto found = std::make_shared<std::vector<FILEFINDBUF>>();
    if (wild_) {
        for (const auto& entry : entries_)
            if (entry.second.admitted) found->push_back(entry.second.record);
    } else {
        // The name as typed, else the first in byte order of the others.
        const std::string* best = nullptr;
        for (const auto& entry : entries_) {
            if (!entry.second.admitted) continue;
            if (ospath::BetterCandidate(last_.c_str(), entry.first.c_str(), best ? best->c_str() : nullptr))
                best = &entry.first;
        }
        if (best != nullptr) found->push_back(entries_.at(*best).record);
    }
    found_ = found;
    return found_;
}

}  // namespace plat
