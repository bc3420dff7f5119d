// SPDX-License-Identifier: MIT
// trelsoak.cpp - the monitor left running while everything around it moves:
// spool files come, grow and go, the swap file is resized, the terminal is
// resized (down to 20 x 5 and back), and CPU load comes and goes.
//
// After every change, once the terminal is back at 80 x 25, the screen must
// show the frames and the bars that the directories call for.  At the end the
// open descriptors and threads must be what they were at the start.
// Screen rows and columns count from 1.
//
// Usage: trelsoak TRELMON WORKDIR   (SOAK_SECONDS, default 600)
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "bars.h"
#include "probes.h"
#include "vtdriver.h"

namespace {

using Clock = std::chrono::steady_clock;
using e2e::BarCells;
using e2e::FdList;
using e2e::OpenDescriptors;
using e2e::ProcFile;
using e2e::Threads;

// A figure of the status file in KiB ("VmRSS:"), -1 if there is none.
long StatusKiB(pid_t pid, const char* key) { return e2e::StatusField(ProcFile(pid, "status"), key, -1); }

struct Snapshot {
    long rssKiB = 0, peakKiB = 0;
    int fds = 0, threads = 0;
    std::string fdList;                              // what the descriptors are, for a report
    std::vector<std::pair<std::string, long>> maps;  // resident KiB by mapping
};

// Resident KiB of every mapping, named by its address range and file, so
// that growth can be put down to the heap, a stack or a library.
std::vector<std::pair<std::string, long>> Mappings(pid_t pid) {
    std::vector<std::pair<std::string, long>> out;
    std::istringstream in(ProcFile(pid, "smaps"));
    std::string line, name;
    while (std::getline(in, line)) {
        if (line.compare(0, 4, "Rss:") == 0) {
            out.emplace_back(name, std::atol(line.c_str() + 4));
        } else if (!line.empty() && std::isxdigit(static_cast<unsigned char>(line[0])) &&
                   line.find(':') > line.find(' ')) {
            std::istringstream f(line);
            std::string range, perms, off, dev, inode, file;
            f >> range >> perms >> off >> dev >> inode >> file;
            name = range.substr(0, range.find('-')) + " " + perms + " " + file;
        }
    }
    return out;
}

// The fewest descriptors and threads seen over a second: a directory search
// holds one descriptor while it is under way.
Snapshot Take(e2e::Terminal& t) {
    Snapshot s;
    s.fds = 1 << 30;
    s.threads = 1 << 30;
    for (int i = 0; i < 10; ++i) {
        int fds = OpenDescriptors(t.Pid());
        if (fds < s.fds) s.fdList = FdList(t.Pid());
        s.fds = std::min(s.fds, fds);
        s.threads = std::min(s.threads, Threads(t.Pid()));
        t.PumpFor(100);
    }
    s.rssKiB = StatusKiB(t.Pid(), "VmRSS:");
    s.maps = Mappings(t.Pid());
    return s;
}

// The bars the directories call for, as the gauges compute them.
struct Expected {
    int swap, count, size;
};

Expected Compute(unsigned long long swapSize, const std::vector<unsigned long long>& spool) {
    Expected e;
    if (swapSize >= 7208960ULL)
        e.swap = 51;
    else if (swapSize < 655360ULL)
        e.swap = 1;
    else
        e.swap = static_cast<int>((swapSize - 655360ULL) / 131072ULL) + 1;
    e.count = spool.size() >= 47 ? 51 : static_cast<int>(spool.size()) + 1;
    unsigned long long total = 0;
    for (unsigned long long s : spool) total += s;
    e.size = total >= 204800ULL ? 51 : static_cast<int>(total / 4096) + 1;
    return e;
}

bool FramesRight(const e2e::Terminal& t) {
    return t.HasText(2, 27, " Trelvo V1.10") && t.HasText(3, 27, "Written by Quenmoss") &&
           t.HasText(6, 5, "Total CPU usage") && t.HasText(10, 5, "Largest contiguous") &&
           t.HasText(14, 5, "Swap file size") && t.HasText(18, 5, "Total number of") &&
           t.HasText(22, 5, "Total size of all") &&
           t.HasText(22, 25, "0..16..32......64......96.....128.....160.....192.>") && BarCells(t, 7) >= 1 &&
           BarCells(t, 11) >= 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: trelsoak TRELMON WORKDIR\n");
        return 2;
    }
    const std::string trelmon = argv[1], work = argv[2];
    int seconds = 600;
    if (const char* s = std::getenv("SOAK_SECONDS")) seconds = std::max(5, std::atoi(s));
    mkdir(work.c_str(), 0755);
    const std::string swapDir = work + "/swap", spoolDir = work + "/spool";
    std::system(("rm -rf '" + swapDir + "' '" + spoolDir + "'").c_str());
    mkdir(swapDir.c_str(), 0755);
    mkdir(spoolDir.c_str(), 0755);
    const std::string swapFile = swapDir + "/SWAPPER.DAT";
    unsigned long long swapSize = 3ULL << 20;
    int fd = open(swapFile.c_str(), O_WRONLY | O_CREAT, 0644);
    if (fd < 0 || ftruncate(fd, static_cast<off_t>(swapSize)) != 0) {
        std::perror("trelsoak: swap file");
        return 1;
    }
    close(fd);

    std::vector<std::string> spoolNames;
    std::vector<unsigned long long> spoolSizes;
    int nextName = 0;
    std::mt19937 rng(12345);

    e2e::Terminal t;
    e2e::Options o;
    o.argv = {trelmon, swapDir, spoolDir};
    o.env = {{"TERM", "xterm-256color"},
             {"LANG", "C.UTF-8"},
             {"LC_ALL", "C.UTF-8"},
             {"TAVCOLOR", e2e::unsetValue}};
    if (!t.Start(o) || !t.WaitFor([&] { return FramesRight(t) && BarCells(t, 23) >= 1; }, 10000)) {
        std::fprintf(stderr, "trelsoak: the monitor did not come up\n%s", t.Dump().c_str());
        return 1;
    }
    // Warm-up: the largest and the smallest terminal of the run once, so that
    // the screen buffers have their final size before the first snapshot.
    const int maxRows = 45, maxCols = 140;
    t.Resize(maxRows, maxCols);
    t.PumpFor(500);
    const long warmPeak = StatusKiB(t.Pid(), "VmRSS:");
    t.Resize(5, 20);
    t.PumpFor(500);
    t.Resize(25, 80);
    if (!t.WaitFor([&] { return FramesRight(t); }, 5000)) {
        std::fprintf(stderr, "trelsoak: no repaint after the warm-up\n%s", t.Dump().c_str());
        return 1;
    }
    t.PumpFor(1000);
    Snapshot start = Take(t);
    start.peakKiB = std::max(warmPeak, start.rssKiB);
    long peak = start.rssKiB;

    e2e::Spinners load;
    int checks = 0, failures = 0, resizes = 0, spoolChanges = 0, swapChanges = 0, loadChanges = 0;
    auto t0 = Clock::now();
    auto elapsed = [&] { return std::chrono::duration<double>(Clock::now() - t0).count(); };
    // SOAK_ONLY=spool|swap|resize|load keeps to one kind of change, to tell
    // which one a growth comes with.
    const char* only = std::getenv("SOAK_ONLY");
    const std::string onlyKind = only ? only : "";
    while (elapsed() < seconds && t.Running()) {
        int action = static_cast<int>(rng() % 10);
        if (onlyKind == "spool")
            action = 0;
        else if (onlyKind == "swap")
            action = 4;
        else if (onlyKind == "resize")
            action = 6;
        else if (onlyKind == "load")
            action = 8;
        if (action < 4) {  // spool files: create, grow, remove
            int what = static_cast<int>(rng() % 3);
            if (what == 0 || spoolNames.empty()) {
                char name[32];
                std::snprintf(name, sizeof name, "/SPL%05d.SL1", nextName++);
                spoolNames.push_back(spoolDir + name);
                spoolSizes.push_back(rng() % 20000);
            } else if (what == 1) {
                spoolSizes[rng() % spoolSizes.size()] += rng() % 30000;
            } else {
                size_t i = rng() % spoolNames.size();
                unlink(spoolNames[i].c_str());
                spoolNames.erase(spoolNames.begin() + static_cast<long>(i));
                spoolSizes.erase(spoolSizes.begin() + static_cast<long>(i));
            }
            for (size_t i = 0; i < spoolNames.size(); ++i) {
                int f = open(spoolNames[i].c_str(), O_WRONLY | O_CREAT, 0644);
                if (f >= 0) {
                    if (ftruncate(f, static_cast<off_t>(spoolSizes[i])) != 0) std::perror("trelsoak");
                    close(f);
                }
            }
            ++spoolChanges;
        } else if (action < 6) {  // the swap file grows or shrinks
            swapSize = 640ULL * 1024 + (rng() % 8000) * 1024ULL;
            if (truncate(swapFile.c_str(), static_cast<off_t>(swapSize)) != 0) std::perror("trelsoak");
            ++swapChanges;
        } else if (action < 8) {  // the terminal is resized and comes back
            int rows = 5 + static_cast<int>(rng() % (maxRows - 4));
            int cols = 20 + static_cast<int>(rng() % (maxCols - 19));
            if (rng() % 4 == 0) rows = 5, cols = 20;
            t.Resize(rows, cols);
            t.PumpFor(300 + static_cast<int>(rng() % 700));
            peak = std::max(peak, StatusKiB(t.Pid(), "VmRSS:"));
            t.Resize(25, 80);
            ++resizes;
        } else {  // CPU load comes or goes
            if (!load.Running())
                load.Start(1 + static_cast<int>(rng() % sysconf(_SC_NPROCESSORS_ONLN)));
            else
                load.Stop();
            ++loadChanges;
        }
        // The screen must catch up within a few redraws.
        Expected e = Compute(swapSize, spoolSizes);
        ++checks;
        bool ok = t.WaitFor(
            [&] {
                return FramesRight(t) && BarCells(t, 15) == e.swap && BarCells(t, 19) == e.count &&
                       BarCells(t, 23) == e.size;
            },
            3000);
        if (!ok) {
            ++failures;
            std::fprintf(stderr,
                         "trelsoak: at %.0f s the screen is wrong (swap %d, count %d, size %d "
                         "expected)\n%s",
                         elapsed(), e.swap, e.count, e.size, t.Dump().c_str());
        }
        peak = std::max(peak, StatusKiB(t.Pid(), "VmRSS:"));

        t.PumpFor(static_cast<int>(rng() % 500));
    }
    load.Stop();
    bool alive = t.Running();
    t.PumpFor(1000);
    Snapshot end = alive ? Take(t) : Snapshot{};
    end.peakKiB = peak;

    std::printf("soak: %d s, %d spool changes, %d swap resizes, %d terminal resizes, %d load changes\n",
                seconds, spoolChanges, swapChanges, resizes, loadChanges);
    std::printf("soak: screen checks %d, wrong %d\n", checks, failures);
    std::printf("| figure | start | end |\n|---|---|---|\n");
    std::printf("| resident KiB | %ld | %ld |\n", start.rssKiB, end.rssKiB);
    std::printf("| peak resident KiB | %ld | %ld |\n", start.peakKiB, end.peakKiB);
    std::printf("| open descriptors | %d | %d |\n", start.fds, end.fds);
    std::printf("| threads | %d | %d |\n", start.threads, end.threads);
    // Resident memory is read once the screen has settled: at 80 x 25 for
    // the start and the end, and after every change in between.  The peak
    // at the start is the warm-up's, at the largest terminal of the run, so
    // no later moment may need more; the peak at the end is the largest
    // seen over the run.  Resident memory moves by a few pages as the
    // allocator works; growth beyond that is a leak.
    const long slackKiB = 64;
    bool pass = alive && failures == 0 && start.fds == end.fds && start.threads == end.threads &&
                end.rssKiB <= start.rssKiB + slackKiB && end.peakKiB <= start.peakKiB + slackKiB;
    if (!alive) std::printf("soak: the monitor ended during the run\n");
    for (const auto& m : end.maps) {
        long before = 0;
        for (const auto& b : start.maps)
            if (b.first == m.first) before = b.second;
        if (m.second != before)
            std::printf("soak: mapping %s: %ld -> %ld KiB\n", m.first.c_str(), before, m.second);
    }
    std::printf("soak: descriptors: %s\n", start.fdList.c_str());
    if (start.fds != end.fds)
        std::printf("soak: descriptors at the start: %s\nsoak: at the end: %s\n", start.fdList.c_str(),
                    end.fdList.c_str());
    t.Send("\x03");
    t.WaitText(4, 3, "Ctrl-Break or Ctrl-C", 3000);
    t.Send("\x1b");
    e2e::ExitStatus st = t.WaitExit(3000);
    std::printf("soak: ended with exit code %d after Ctrl-C and ESC\n", st.code);
    if (!st.exited || st.code != 255) pass = false;
    std::printf("soak: %s\n", pass ? "PASS" : "FAIL");
    return pass ? 0 : 1;
}
