// spoolbench.cpp - the directory search as the spool gauge uses it: one pass
// over a directory of 10,000 spool files, and the descriptors left open after
// 100,000 searches on the system handle.
//
// Usage: spoolbench DIR   (DIR is made and filled if it holds no spool files)
// Prints "key value" lines for the benchmark driver.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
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
    return 0;
}
