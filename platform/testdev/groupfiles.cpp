// SPDX-License-Identifier: MIT
// groupfiles.cpp - the test devices' tree of group files: paths and their
// texts in memory, for the readers of the program's control groups.  A
// descriptor names its path, so a file set again reads anew through it.
#include "kernel/cgroup.h"
#include "testdev.h"
#include "testdev/private.h"

#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace plat {
namespace {

struct Entry {
    std::string text;
    int openErr = 0, readErr = 0;
};

struct Tree {
    std::mutex m;
    std::map<std::string, Entry> files;
    std::vector<std::string> open;  // descriptor - 3: its path, "" when closed
    unsigned opens = 0;
};

Tree& TheTree() {
    static Tree* t = new Tree;
    return *t;
}

int TestOpen(const char* path) {
    Tree& t = TheTree();
    std::lock_guard<std::mutex> g(t.m);
    auto it = t.files.find(path);
    if (it == t.files.end()) return -ENOENT;
    if (it->second.openErr) return -it->second.openErr;
    ++t.opens;
    t.open.push_back(path);
    return static_cast<int>(t.open.size()) + 2;
}

ssize_t TestRead(int fd, char* buf, size_t len, off_t offset) {
    Tree& t = TheTree();
    std::lock_guard<std::mutex> g(t.m);
    const size_t i = static_cast<size_t>(fd - 3);
    if (fd < 3 || i >= t.open.size() || t.open[i].empty()) return -EBADF;
    auto it = t.files.find(t.open[i]);
    // Gone since it was opened: a group removed reads as ENODEV.
    if (it == t.files.end()) return -ENODEV;
    if (it->second.readErr) return -it->second.readErr;
    const std::string& text = it->second.text;
    const size_t at = static_cast<size_t>(offset);
    if (at >= text.size()) return 0;
    const size_t n = std::min(len, text.size() - at);
    std::memcpy(buf, text.data() + at, n);
    return static_cast<ssize_t>(n);
}

void TestClose(int fd) {
    Tree& t = TheTree();
    std::lock_guard<std::mutex> g(t.m);
    const size_t i = static_cast<size_t>(fd - 3);
    if (fd >= 3 && i < t.open.size()) t.open[i].clear();
}

const cg::GroupFiles kTestGroupFiles = {TestOpen, TestRead, TestClose};

}  // namespace

void UseTestGroupFiles() { cg::InstallGroupFiles(&kTestGroupFiles); }

// Test devices: no group files; descriptors given out before stay closed.
void GroupFilesTestReset() {
    Tree& t = TheTree();
    std::lock_guard<std::mutex> g(t.m);
    t.files.clear();
    t.opens = 0;
}

}  // namespace plat

namespace testdev {

void SetGroupFile(const std::string& path, const std::string& text) {
    plat::Tree& t = plat::TheTree();
    std::lock_guard<std::mutex> g(t.m);
    t.files[path] = plat::Entry{text, 0, 0};
}

void FailGroupFile(const std::string& path, int err, bool atOpen) {
    plat::Tree& t = plat::TheTree();
    std::lock_guard<std::mutex> g(t.m);
    plat::Entry& e = t.files[path];
    (atOpen ? e.openErr : e.readErr) = err;
}

unsigned GroupFileOpens() {
    plat::Tree& t = plat::TheTree();
    std::lock_guard<std::mutex> g(t.m);
    return t.opens;
}

}  // namespace testdev
