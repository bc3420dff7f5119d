// SPDX-License-Identifier: MIT
// spoolbench.cpp - the directory search as the spool gauge uses it: one pass
// over a directory of 10,000 spool files, and the descriptors left open after
// 100,000 searches on the system handle; and the swap gauge's search of one
// file down an upper-cased absolute path, while its directories are new
// (every case-blind component listed) and once they have settled (the
// remembered choices).
//
// Usage: spoolbench DIR   (DIR is made and filled if it holds no spool files)
// Prints "key value" lines for the benchmark driver.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "os2.h"
#include "probes.h"

namespace {

// One pass as SpoolThread makes it: count and total size.
bool Pass(const std::string& spec, unsigned* count, unsigned long long* total) {
    HDIR handle = HDIR_SYSTEM;
    USHORT found = 1;
    FILEFINDBUF entry;
    *count = 0;
    *total = 0;
    USHORT rc = DosFindFirst(const_cast<PSZ>(spec.c_str()), &handle, 0, &entry, sizeof entry, &found, 0);
    while (rc == 0) {
        ++*count;
        *total += entry.cbFile;
        rc = DosFindNext(handle, &entry, sizeof entry, &found);
    }
    return rc == ERROR_NO_MORE_FILES;
}

// The floor under any pass: the host's own readdir and one statx a file,
// with no matching and no records.
double FloorMs(const std::string& dir, int passes) {
    auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < passes; ++i) {
        DIR* d = opendir(dir.c_str());
        if (d == nullptr) return -1;
        unsigned long long total = 0;
        while (struct dirent* e = readdir(d)) {
            struct statx st;
            if (e->d_name[0] != '.' && statx(dirfd(d), e->d_name, 0, STATX_TYPE | STATX_SIZE, &st) == 0)
                total += st.stx_size;
        }
        closedir(d);
        if (total == 0xFFFFFFFFFFFFull) std::puts("");  // keeps the loop's work
    }
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count() / passes;
}

// Microseconds a search for one file takes, over as many as fit in ms.
double SearchUs(const std::string& spec, int ms, int* searches) {
    auto t0 = std::chrono::steady_clock::now();
    int n = 0;
    double elapsed = 0;
    do {
        HDIR handle = HDIR_SYSTEM;
        USHORT found = 1;
        FILEFINDBUF entry;
        if (DosFindFirst(const_cast<PSZ>(spec.c_str()), &handle, 0, &entry, sizeof entry, &found, 0) != 0)
            return -1;
        ++n;
        elapsed = std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count();
    } while (elapsed < ms * 1000.0);
    *searches = n;
    return elapsed / n;
}

// The swap gauge's search in a tree made now under dir: upper-cased, as the
// monitor searches.  Directories younger than the file system's timestamp
// granularity are listed on every search; past it the choices are kept.
void PathSearch(const std::string& dir) {
    char real[4096];
    const std::string tree = dir + "-paths";
    std::string cmd = "rm -rf '" + tree + "' && mkdir -p '" + tree + "/swap'";
    if (std::system(cmd.c_str()) != 0 || realpath(tree.c_str(), real) == nullptr) return;
    const std::string swapDir = std::string(real) + "/swap";
    int fd = open((swapDir + "/SWAPPER.DAT").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    if (fd >= 0) close(fd);
    std::string spec = swapDir + "\\SWAPPER.DAT";
    int blind = 0;
    for (size_t i = 0; i < spec.size(); ++i) {
        if (spec[i] >= 'a' && spec[i] <= 'z') spec[i] = static_cast<char>(spec[i] - 'a' + 'A');
    }
    // Components whose upper-cased name is not the one on the host.
    for (size_t at = 1; at < swapDir.size();) {
        size_t end = swapDir.find('/', at);
        if (end == std::string::npos) end = swapDir.size();
        const std::string c = swapDir.substr(at, end - at);
        for (char ch : c)
            if (ch >= 'a' && ch <= 'z') {
                ++blind;
                break;
            }
        at = end + 1;
    }
    int n = 0;
    const double listed = SearchUs(spec, 500, &n);
    std::printf("path_case_blind_components %d\n", blind);
    std::printf("path_search_new_us %.1f\n", listed);
    sleep(3);
    const double kept = SearchUs(spec, 500, &n);
    std::printf("path_search_settled_us %.1f\n", kept);
    cmd = "rm -rf '" + tree + "'";
    if (std::system(cmd.c_str()) != 0) std::perror("spoolbench: cleanup");
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: spoolbench DIR\n");
        return 2;
    }
    const std::string dir = argv[1];
    mkdir(dir.c_str(), 0755);
    const int files = 10000;
    for (int i = 0; i < files; ++i) {
        char name[64];
        std::snprintf(name, sizeof name, "/SPL%05d.SL1", i);
        int fd = open((dir + name).c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
        if (fd < 0) {
            std::perror("spoolbench: create");
            return 1;
        }
        if (ftruncate(fd, i % 4096) != 0) std::perror("spoolbench: size");
        close(fd);
    }

    const std::string spec = dir + "\\SPL*.SL1";
    unsigned count = 0;
    unsigned long long total = 0;
    Pass(spec, &count, &total);  // warm the directory cache
    const int passes = 20;
    auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < passes; ++i) {
        if (!Pass(spec, &count, &total)) {
            std::fprintf(stderr, "spoolbench: search failed\n");
            return 1;
        }
    }
    double passMs =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count() / passes;
    std::printf("spool_files %u\n", count);
    std::printf("spool_pass_ms %.3f\n", passMs);
    std::printf("readdir_statx_floor_ms %.3f\n", FloorMs(dir, passes));

    int before = e2e::OpenDescriptors(getpid());
    const std::string one = dir + "\\SPL00001.SL1";
    for (int i = 0; i < 100000; ++i) {
        HDIR handle = HDIR_SYSTEM;
        USHORT found = 1;
        FILEFINDBUF entry;
        DosFindFirst(const_cast<PSZ>(one.c_str()), &handle, 0, &entry, sizeof entry, &found, 0);
    }
    int after = e2e::OpenDescriptors(getpid());
    std::printf("fds_before %d\n", before);
    std::printf("fds_after_100000 %d\n", after);
    PathSearch(dir);
    return 0;
}
