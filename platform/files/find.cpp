// SPDX-License-Identifier: MIT
// find.cpp - directory search: DosFindFirst, DosFindNext, DosFindClose.
//
// Owns the table of search handles.  Handle 1 is the system search handle;
// HDIR_CREATE hands out 2, 3, ... (the smallest free number).  A search keeps
// its directory stream open only while entries may remain: the stream is
// closed when the search reaches its end, when a new DosFindFirst replaces it
// and at DosFindClose, so no search holds a descriptor for long.
//
// A failed DosFindFirst allocates nothing for HDIR_CREATE; on handle 1 or a
// handle already open it leaves that handle open with nothing more to find.
//
// A search is answered first from the kept directories (files/watched.cpp):
// where the kernel's notices vouch for a path and its directory, the
// records come from a kept listing (files/keptlist.cpp) and the host is not
// asked; elsewhere each entry found becomes a record in files/record.cpp,
// the names follow the rules of files/names.cpp, and the path's directory
// is reached by the walk of files/casewalk.cpp.  Nothing here counts rows
// or columns.
#include "files/private.h"
#include "internal.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace {

// More open handles than this answer ERROR_NO_SEARCH_HANDLES, so that a
// program that never closes its searches cannot hold descriptors without end.
constexpr size_t kMaxHandles = 256;

struct Search {
    std::unique_ptr<plat::DirStream> dir;  // the directory stream while entries may remain
    std::string pattern;                   // the last component of the search path
    USHORT attr = 0;
    // A search the kept directories answered: the records it finds, and how
    // many of them were handed out.
    std::shared_ptr<const std::vector<FILEFINDBUF>> kept;
    size_t next = 0;
};

plat::Lock gMutex;
std::map<HDIR, Search> gSearches;

// Closes the stream of a search, if it still has one, and lets go of its
// kept records.
void CloseStream(Search& search) {
    search.dir.reset();
    search.kept.reset();
}

// Reads on in the search's stream until want records are filled or the
// directory ends; at its end the stream is closed.
USHORT ReadEntries(Search& search, PFILEFINDBUF buf, USHORT want, PUSHORT found) {
    USHORT count = 0;
    if (search.kept) {
        const std::vector<FILEFINDBUF>& records = *search.kept;
        while (count < want && search.next < records.size()) buf[count++] = records[search.next++];
        if (search.next >= records.size()) search.kept.reset();
        *found = count;
        return count > 0 ? NO_ERROR : ERROR_NO_MORE_FILES;
    }
    while (count < want && search.dir != nullptr) {
        const char* name = search.dir->Next();
        if (name == nullptr) {
            CloseStream(search);
            break;
        }
        // The name first: only a matching name costs a status call.
        if (!ospath::WildMatch(search.pattern.c_str(), name)) continue;
        if (plat::FillEntry(search.dir->Fd(), name, search.attr, &buf[count])) ++count;
    }
    *found = count;
    return count > 0 ? NO_ERROR : ERROR_NO_MORE_FILES;
}

// Opens a directory (a path descriptor) for reading its entries.
USHORT OpenForListing(int dirFd, plat::DirStream& dir) {
    if (dir.Open(dirFd)) return NO_ERROR;
    return errno == EACCES || errno == EPERM ? ERROR_ACCESS_DENIED : ERROR_PATH_NOT_FOUND;
}

// A name without wildcards finds one entry: the name as typed if the
// attribute admits it, otherwise the first in byte order of the admitted
// names that equal it without regard to case.  dirFd is the directory
// (a path descriptor); it is listed only when the name as typed is not
// taken.
USHORT FindSingle(int dirFd, const std::string& name, USHORT attr, PFILEFINDBUF buf, PUSHORT found) {
    *found = 0;
    if (name.empty()) return ERROR_NO_MORE_FILES;
    if (plat::FillEntry(dirFd, name.c_str(), attr, buf)) {
        *found = 1;
        return NO_ERROR;
    }
    plat::DirStream dir;
    if (USHORT rc = OpenForListing(dirFd, dir)) return rc;
    std::string best;
    FILEFINDBUF record;
    bool any = false;
    while (const char* entry = dir.Next()) {
        if (!ospath::SameNoCase(entry, name.c_str())) continue;
        if (!ospath::BetterCandidate(name.c_str(), entry, any ? best.c_str() : nullptr)) continue;
        if (!plat::FillEntry(dir.Fd(), entry, attr, &record)) continue;
        best = entry;
        *buf = record;
        any = true;
    }
    if (!any) return ERROR_NO_MORE_FILES;
    *found = 1;
    return NO_ERROR;
}

// How many records a call fills: as many as asked for, as many as the
// buffer holds at most.
USHORT RecordsWanted(USHORT asked, USHORT cbBuf) {
    const USHORT fit = static_cast<USHORT>(cbBuf / sizeof(FILEFINDBUF));
    return asked < fit ? asked : fit;
}

// The smallest free handle from 2 on, or 0 when the table is full.
HDIR FreeHandle() {
    if (gSearches.size() >= kMaxHandles) return 0;
    HDIR handle = 2;
    for (auto it = gSearches.lower_bound(2); it != gSearches.end() && it->first == handle; ++it) ++handle;
    return handle;
}

}  // namespace

// Starts a search; *pcSearch in: records wanted, out: records filled.
static USHORT DosFindFirstBody(plat::InService, PSZ searchPath, PHDIR phdir, USHORT attr, PFILEFINDBUF buf,
                               USHORT cbBuf, PUSHORT pcSearch) {
    if (cbBuf < sizeof(FILEFINDBUF)) return ERROR_BUFFER_OVERFLOW;
    if (*pcSearch == 0) return ERROR_INVALID_PARAMETER;
    const USHORT want = RecordsWanted(*pcSearch, cbBuf);

    std::lock_guard<plat::Lock> guard(gMutex);
    HDIR handle = *phdir;
    bool create = handle == HDIR_CREATE;
    if (create) {
        handle = FreeHandle();
        if (handle == 0) return ERROR_NO_SEARCH_HANDLES;
    } else if (handle != HDIR_SYSTEM && gSearches.find(handle) == gSearches.end()) {
        return ERROR_INVALID_HANDLE;
    }
    // The search that this one replaces ends here, whatever becomes of it.
    auto old = gSearches.find(handle);
    if (old != gSearches.end()) CloseStream(old->second);

    ospath::SplitPath path;
    int dirFd = -1;
    USHORT rc = ospath::SplitSearchPath(searchPath, &path);
    Search search;
    search.pattern = path.last;
    search.attr = attr;
    USHORT found = 0;
    plat::Kept how = plat::Kept::kNotKept;
    if (rc == NO_ERROR) how = plat::FindKept(path, attr, &rc, &search.kept, &dirFd);
    if (how == plat::Kept::kAnswered) {
        if (rc == NO_ERROR) rc = ReadEntries(search, buf, want, &found);
        dirFd = -1;
    } else if (how == plat::Kept::kNotKept && rc == NO_ERROR) {
        rc = ospath::ResolveDirectory(path, &dirFd);
    }
    if (rc == NO_ERROR && dirFd >= 0) {
        if (ospath::HasWild(path.last.c_str())) {
            search.dir.reset(new plat::DirStream);
            rc = OpenForListing(dirFd, *search.dir);
            if (rc == NO_ERROR)
                rc = ReadEntries(search, buf, want, &found);
            else
                CloseStream(search);
        } else {
            rc = FindSingle(dirFd, path.last, attr, buf, &found);
        }
        close(dirFd);
    }
    *pcSearch = found;
    if (rc != NO_ERROR && create) {
        CloseStream(search);
        return rc;
    }
    gSearches[handle] = std::move(search);
    if (create) *phdir = handle;
    return rc;
}

extern "C" USHORT DosFindFirst(PSZ searchPath, PHDIR phdir, USHORT attr, PFILEFINDBUF buf, USHORT cbBuf,
                               PUSHORT pcSearch, ULONG /*reserved*/) {
    return plat::Service("DosFindFirst", DosFindFirstBody, searchPath, phdir, attr, buf, cbBuf, pcSearch);
}

// Goes on with a search; 18 once nothing more matches.
static USHORT DosFindNextBody(plat::InService, HDIR hdir, PFILEFINDBUF buf, USHORT cbBuf, PUSHORT pcSearch) {
    if (cbBuf < sizeof(FILEFINDBUF)) return ERROR_BUFFER_OVERFLOW;
    if (*pcSearch == 0) return ERROR_INVALID_PARAMETER;
    const USHORT want = RecordsWanted(*pcSearch, cbBuf);

    std::lock_guard<plat::Lock> guard(gMutex);
    auto it = gSearches.find(hdir);
    if (it == gSearches.end()) return ERROR_INVALID_HANDLE;
    return ReadEntries(it->second, buf, want, pcSearch);
}

extern "C" USHORT DosFindNext(HDIR hdir, PFILEFINDBUF buf, USHORT cbBuf, PUSHORT pcSearch) {
    return plat::Service("DosFindNext", DosFindNextBody, hdir, buf, cbBuf, pcSearch);
}

// Ends a search and frees its handle.
static USHORT DosFindCloseBody(plat::InService, HDIR hdir) {
    std::lock_guard<plat::Lock> guard(gMutex);
    auto it = gSearches.find(hdir);
    if (it == gSearches.end()) return ERROR_INVALID_HANDLE;
    CloseStream(it->second);
    gSearches.erase(it);
    return NO_ERROR;
}

extern "C" USHORT DosFindClose(HDIR hdir) { return plat::Service("DosFindClose", DosFindCloseBody, hdir); }

namespace plat {

// Test devices: no search open.
void FilesTestReset() {
    std::lock_guard<plat::Lock> guard(gMutex);
    for (auto& entry : gSearches) CloseStream(entry.second);
    gSearches.clear();
    ForgetKept();
}

}  // namespace plat
