// SPDX-License-Identifier: MIT
// notifier.cpp - the test devices' notifier: the host's inotify wrapped,
// with the faults a test may inject - an overflow that loses the notices
// queued, watches that cannot be added, a watch the kernel drops, a file
// system whose changes the kernel cannot see, no notifier at all.
#include "files/private.h"
#include "testdev.h"
#include "testdev/private.h"

#include <sys/inotify.h>
#include <sys/stat.h>

#include <cerrno>
#include <map>
#include <mutex>
#include <utility>

namespace plat {

namespace {

struct TestNotifier {
    std::mutex m;
    bool overflow = false;
    int refuseErr = 0;
    unsigned refuseLeft = 0;  // 0 with refuseErr set: every watch
    uint64_t fsType = 0;
    int openErr = 0;
    std::map<std::pair<dev_t, ino_t>, int> watches;  // directory -> its watch
};

TestNotifier& T() {
    static TestNotifier* t = new TestNotifier;
    return *t;
}

bool TestOpen() {
    {
        std::lock_guard<std::mutex> g(T().m);
        if (T().openErr != 0) {
            errno = T().openErr;
            return false;
        }
    }
    return kHostNotifier.open();
}

void TestClose() {
    {
        std::lock_guard<std::mutex> g(T().m);
        T().watches.clear();
    }
    kHostNotifier.close();
}

int TestAddWatch(int dirFd) {
    {
        std::lock_guard<std::mutex> g(T().m);
        if (T().refuseErr != 0) {
            errno = T().refuseErr;
            if (T().refuseLeft > 0 && --T().refuseLeft == 0) T().refuseErr = 0;
            return -1;
        }
    }
    const int wd = kHostNotifier.addWatch(dirFd);
    struct stat st;
    if (wd >= 0 && fstat(dirFd, &st) == 0) {
        std::lock_guard<std::mutex> g(T().m);
        T().watches[{st.st_dev, st.st_ino}] = wd;
    }
    return wd;
}

void TestRemoveWatch(int wd) {
    {
        std::lock_guard<std::mutex> g(T().m);
        for (auto it = T().watches.begin(); it != T().watches.end(); ++it)
            if (it->second == wd) {
                T().watches.erase(it);
                break;
            }
    }
    kHostNotifier.removeWatch(wd);
}

bool TestTake(std::vector<Notice>* out) {
    bool overflow, unseen;
    {
        std::lock_guard<std::mutex> g(T().m);
        overflow = T().overflow;
        T().overflow = false;
        unseen = T().fsType != 0;
    }
    if (!overflow && !unseen) return kHostNotifier.take(out);
    // The notices queued so far are lost in the overflow; on a file system
    // whose changes the kernel cannot see there are none.
    std::vector<Notice> lost;
    const bool ok = kHostNotifier.take(&lost);
    if (overflow) out->push_back(Notice{-1, IN_Q_OVERFLOW, std::string()});
    return ok;
}

bool TestFsType(int dirFd, uint64_t* type) {
    {
        std::lock_guard<std::mutex> g(T().m);
        if (T().fsType != 0) {
            *type = T().fsType;
            return true;
        }
    }
    return kHostNotifier.fsType(dirFd, type);
}

const Notifier kTestNotifier = {TestOpen, TestClose, TestAddWatch, TestRemoveWatch, TestTake, TestFsType};

}  // namespace

// The directory search's counts, read by the tests.
SearchCounts gTestSearchCounts;

void UseTestNotifier() {
    InstallNotifier(&kTestNotifier);
    gSearchCounts.store(&gTestSearchCounts, std::memory_order_release);
}

void NotifierTestReset() {
    std::lock_guard<std::mutex> g(T().m);
    T().overflow = false;
    T().refuseErr = 0;
    T().refuseLeft = 0;
    T().fsType = 0;
    T().openErr = 0;
}

}  // namespace plat

namespace testdev {

unsigned long SearchHostCalls() { return plat::gTestSearchCounts.hostCalls.load(); }
unsigned long SearchListings() { return plat::gTestSearchCounts.listings.load(); }
unsigned long SearchWalks() { return plat::gTestSearchCounts.walks.load(); }

void NotifierOverflow() {
    std::lock_guard<std::mutex> g(plat::T().m);
    plat::T().overflow = true;
}

void NotifierRefuseWatches(int err, unsigned times) {
    std::lock_guard<std::mutex> g(plat::T().m);
    plat::T().refuseErr = err;
    plat::T().refuseLeft = times;
}

bool NotifierDropWatch(const std::string& dir) {
    struct stat st;
    if (stat(dir.c_str(), &st) != 0) return false;
    int wd = -1;
    {
        std::lock_guard<std::mutex> g(plat::T().m);
        auto it = plat::T().watches.find({st.st_dev, st.st_ino});
        if (it == plat::T().watches.end()) return false;
        wd = it->second;
        plat::T().watches.erase(it);
    }
    // The kernel tells of it with IN_IGNORED, as when it drops a watch.
    plat::kHostNotifier.removeWatch(wd);
    return true;
}

void NotifierFsType(uint64_t type) {
    std::lock_guard<std::mutex> g(plat::T().m);
    plat::T().fsType = type;
}

void NotifierUnavailable(int err) {
    std::lock_guard<std::mutex> g(plat::T().m);
    plat::T().openErr = err;
}

}  // namespace testdev
