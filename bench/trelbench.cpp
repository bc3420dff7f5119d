// SPDX-License-Identifier: MIT
// trelbench.cpp - what the monitor costs the machine it measures, side by
// side with the monitors installed here, and how well its CPU gauge reads.
//
// Each monitor runs alone in an 80 x 24 pseudo-terminal for BENCH_SECONDS
// (default 60).  The figures come from /proc: CPU time from every thread's
// schedstat, peak RSS from VmHWM, context switches of all threads, bytes the
// terminal received.  Screen rows and columns count from 1.
//
// BENCH_ACCURACY_SECONDS sets the CPU gauge's time at each load (default a
// quarter of BENCH_SECONDS, 2 to 8 s); TRELBENCH_BEFORE names another build
// of the monitor to measure in the same run.
//
// Usage: trelbench TRELMON SPOOLBENCH WORKDIR RESULTS.md
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bars.h"
#include "probes.h"
#include "vtdriver.h"

namespace {

using Clock = std::chrono::steady_clock;
using e2e::BarCells;
using e2e::CpuTimes;
using e2e::ProcFile;
using e2e::ReadFile;
using e2e::Spinners;
using e2e::StatField;
using e2e::StatusField;
using e2e::Tasks;
using e2e::Threads;

// Bars are read with the ASCII look-alike '#' counted as a block too.
constexpr e2e::BarReading kBlocksOrHashes{e2e::kBarColumn + e2e::kBarCells - 1, true};

double SecondsSince(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

// Nanoseconds on a processor, all threads.
double CpuNs(pid_t pid) {
    double sum = 0;
    for (const std::string& t : Tasks(pid)) sum += std::atof(ReadFile(t + "/schedstat").c_str());
    return sum;
}

// Context switches of one thread, from its status file.
long Switches(const std::string& status) {
    return StatusField(status, "voluntary_ctxt_switches:") +
           StatusField(status, "nonvoluntary_ctxt_switches:");
}

long ContextSwitches(pid_t pid) {
    long sum = 0;
    for (const std::string& t : Tasks(pid)) sum += Switches(ReadFile(t + "/status"));
    return sum;
}

long PeakRssKiB(pid_t pid) { return StatusField(ProcFile(pid, "status"), "VmHWM:"); }

// One thread's share of a run: context switches and time on a processor.
struct ThreadFigures {
    std::string role;
    double ctxPerSecond = 0, cpuUsPerSecond = 0;
};

// A thread's schedstat and switch counts at one moment.
struct ThreadSample {
    int tid = 0;
    double cpuNs = 0;
    long ctx = 0;
    int policy = 0, nice = 0;
};

std::vector<ThreadSample> SampleThreads(pid_t pid) {
    std::vector<ThreadSample> out;
    for (const std::string& t : Tasks(pid)) {
        ThreadSample s;
        s.tid = std::atoi(t.c_str() + t.rfind('/') + 1);
        s.cpuNs = std::atof(ReadFile(t + "/schedstat").c_str());
        s.ctx = Switches(ReadFile(t + "/status"));
        const std::string stat = ReadFile(t + "/stat");
        s.nice = std::atoi(StatField(stat, 19).c_str());
        s.policy = std::atoi(StatField(stat, 41).c_str());
        out.push_back(s);
    }
    std::sort(out.begin(), out.end(),
              [](const ThreadSample& a, const ThreadSample& b) { return a.tid < b.tid; });
    return out;
}

// The monitor's threads by what they do: the idle-time thread runs as
// SCHED_IDLE; the time-critical ones (the lowest nice) were started in the
// order counting, memory, swap, spool; the rest are the main thread and
// the platform's own.
std::vector<ThreadFigures> PerThread(const std::vector<ThreadSample>& a, const std::vector<ThreadSample>& b,
                                     double window) {
    std::vector<ThreadFigures> out;
    int lowest = 0;
    for (const ThreadSample& s : b) lowest = std::min(lowest, s.nice);
    static const char* kCritical[] = {"counting (time-critical 31)", "memory gauge", "swap gauge",
                                      "spool gauges"};
    int critical = 0, other = 0;
    for (const ThreadSample& s : b) {
        const ThreadSample* before = nullptr;
        for (const ThreadSample& t : a)
            if (t.tid == s.tid) before = &t;
        ThreadFigures f;
        if (s.policy == 5) {
            f.role = "idle-time (SCHED_IDLE)";
        } else if (lowest < 0 && s.nice == lowest && critical < 4) {
            f.role = kCritical[critical++];
        } else {
            f.role = other++ == 0 ? "main" : "platform " + std::to_string(other - 1);
        }
        f.ctxPerSecond = (s.ctx - (before ? before->ctx : 0)) / window;
        f.cpuUsPerSecond = (s.cpuNs - (before ? before->cpuNs : 0)) / 1e3 / window;
        out.push_back(f);
    }
    return out;
}

struct Figures {
    std::string name;
    bool ran = false;
    std::vector<ThreadFigures> threadFigures;
    double cpuSeconds = 0, cpuPercent = 0, ctxPerSecond = 0, steadyBytesPerSecond = 0;
    long peakRss = 0;
    uint64_t firstPaintBytes = 0;
    double firstScreenMs = -1;
    int threads = 0;
    int checked = -1;  // the check after the work: 1 passed, 0 failed, -1 none
};

bool TrelmonComplete(const e2e::Terminal& t) {
    return t.HasText(2, 27, " Trelvo V1.10") && BarCells(t, 7, kBlocksOrHashes) > 0 &&
           BarCells(t, 11, kBlocksOrHashes) > 0 && BarCells(t, 15, kBlocksOrHashes) > 0 &&
           BarCells(t, 19, kBlocksOrHashes) > 0 && BarCells(t, 23, kBlocksOrHashes) > 0;
}

std::vector<std::pair<std::string, std::string>> Env() {
    return {{"TERM", "xterm-256color"},
            {"LANG", "C.UTF-8"},
            {"LC_ALL", "C.UTF-8"},
            {"TAVCOLOR", e2e::unsetValue},
            {"HOME", "/tmp"}};
}

// Work another process does while a monitor is measured (started when the
// window opens, stopped when it closes), and a check of the screen after it.
struct During {
    std::function<void(std::atomic<bool>* stop)> work;
    std::function<bool(e2e::Terminal& t)> after;
};

Figures Measure(const std::string& name, const std::vector<std::string>& argv, bool isTrelmon, int seconds,
                const std::vector<std::pair<std::string, std::string>>& extraEnv = {},
                const During* during = nullptr) {
    Figures f;
    f.name = name;
    e2e::Terminal t;
    e2e::Options o;
    o.argv = argv;
    o.env = Env();
    for (const auto& e : extraEnv) o.env.push_back(e);
    o.rows = 24;
    o.cols = 80;
    auto t0 = Clock::now();
    if (!t.Start(o)) {
        std::fprintf(stderr, "trelbench: %s: %s\n", name.c_str(), t.Error().c_str());
        return f;
    }
    // First paint: for the monitor, until its screen is complete; for the
    // others, until their output pauses for 300 ms after the first bytes.
    if (isTrelmon) {
        if (t.WaitFor([&] { return TrelmonComplete(t); }, 10000)) f.firstScreenMs = SecondsSince(t0) * 1000;
    } else {
        t.WaitFor([&] { return t.BytesReceived() > 0; }, 5000);
        uint64_t last = t.BytesReceived();
        for (;;) {
            t.Pump(300);
            if (t.BytesReceived() == last) break;
            last = t.BytesReceived();
        }
    }
    f.firstPaintBytes = t.BytesReceived();
    // Steady state after a short settling time.
    t.PumpFor(isTrelmon ? 2000 : 1000);
    double cpu0 = CpuNs(t.Pid());
    long ctx0 = ContextSwitches(t.Pid());
    const std::vector<ThreadSample> threads0 = SampleThreads(t.Pid());
    uint64_t bytes0 = t.BytesReceived();
    std::atomic<bool> stop{false};
    std::thread worker;
    if (during != nullptr && during->work) worker = std::thread([&] { during->work(&stop); });
    auto w0 = Clock::now();
    while (SecondsSince(w0) < seconds) t.Pump(200);
    double window = SecondsSince(w0);
    stop = true;
    if (worker.joinable()) worker.join();
    if (isTrelmon) f.threadFigures = PerThread(threads0, SampleThreads(t.Pid()), window);
    f.cpuSeconds = (CpuNs(t.Pid()) - cpu0) / 1e9;
    f.cpuPercent = 100.0 * f.cpuSeconds / window;
    f.ctxPerSecond = (ContextSwitches(t.Pid()) - ctx0) / window;
    f.steadyBytesPerSecond = (t.BytesReceived() - bytes0) / window;
    f.peakRss = PeakRssKiB(t.Pid());
    f.threads = Threads(t.Pid());
    f.ran = true;
    if (during != nullptr && during->after) f.checked = during->after(t) ? 1 : 0;
    t.Kill();
    return f;
}

bool Installed(const char* path) { return access(path, X_OK) == 0; }

// What a process costs that only does what a child body does; the body
// never returns.
struct Floor {
    double cpuPercent = 0, ctxPerSecond = 0;
    int wakeups = 0;
};

template <typename Body>
Floor MeasureChild(int seconds, int wakeups, Body body) {
    Floor f;
    f.wakeups = wakeups;
    pid_t child = fork();
    if (child < 0) return f;
    if (child == 0) {
        body();
        _exit(0);
    }
    usleep(1000000);
    const double cpu0 = CpuNs(child);
    const long ctx0 = ContextSwitches(child);
    const auto t0 = Clock::now();
    usleep(static_cast<useconds_t>(seconds) * 1000000);
    const double dt = SecondsSince(t0);
    f.cpuPercent = (CpuNs(child) - cpu0) / 1e9 / dt * 100;
    f.ctxPerSecond = double(ContextSwitches(child) - ctx0) / dt;
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
    return f;
}

// Sleeps to the next multiple of step on the monotonic clock from t.
void SleepStep(struct timespec* t, long step) {
    t->tv_nsec += step;
    while (t->tv_nsec >= 1000000000L) {
        t->tv_nsec -= 1000000000L;
        ++t->tv_sec;
    }
    clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, t, nullptr);
}

// What the wake-ups alone cost on this machine: a process whose threads
// sleep as the monitor's did before its rounds were gathered at the idle
// clock's checks (two at 16 rounds a second, three at 4) and do nothing
// else.
Floor MeasureFloor(int seconds) {
    static const long kPeriodsNs[] = {62500000L, 62500000L, 250000000L, 250000000L, 250000000L};
    int wakeups = 0;
    for (long ns : kPeriodsNs) wakeups += static_cast<int>(1000000000L / ns);
    return MeasureChild(seconds, wakeups, [] {
        for (long step : kPeriodsNs) {
            std::thread([step] {
                struct timespec t;
                clock_gettime(CLOCK_MONOTONIC, &t);
                for (;;) SleepStep(&t, step);
            }).detach();
        }
        for (;;) pause();
    });
}

// The root control group's cpu.stat where the unified hierarchy's root is
// there to read (the busy time of all processors, a candidate source of the
// idle clock), else "".
std::string RootCpuStat() {
    for (const char* dir : {"/sys/fs/cgroup", "/sys/fs/cgroup/unified"}) {
        const std::string d(dir);
        if (access((d + "/cgroup.controllers").c_str(), F_OK) == 0 &&
            access((d + "/cgroup.type").c_str(), F_OK) != 0 &&
            ReadFile(d + "/cpu.stat").rfind("usage_usec ", 0) == 0)
            return d + "/cpu.stat";
    }
    return "";
}

// What one source of the idle clock costs as the monitor reads it: one
// thread that wakes four times a second and reads path (nothing when
// empty) through a kept descriptor.
Floor MeasureIdleSource(int seconds, const std::string& path) {
    return MeasureChild(seconds, 4, [&] {
        const int fd = path.empty() ? -1 : open(path.c_str(), O_RDONLY | O_CLOEXEC);
        char text[512];
        // /proc/stat as the idle clock reads it: its aggregate line only.
        const size_t want = path == "/proc/stat" ? 255 : sizeof text - 1;
        struct timespec t;
        clock_gettime(CLOCK_MONOTONIC, &t);
        for (;;) {
            SleepStep(&t, 250000000L);
            if (fd >= 0 && pread(fd, text, want, 0) <= 0) _exit(1);
        }
    });
}

// What the readings alone cost at the rates the gauges keep: one thread
// that wakes four times a second and each time reads what the monitor must
// read in a quarter - the machine's idle time (/proc/stat), the memory
// figure (/proc/meminfo), the swap file's size and every spool file's size -
// with descriptors kept open, no drawing and no other thread.  No monitor
// that reads as often can cost less.
Floor MeasureReadings(int seconds, const std::string& swapFile, const std::string& spoolDir) {
    return MeasureChild(seconds, 4, [&] {
        const int statFd = open("/proc/stat", O_RDONLY | O_CLOEXEC);
        const int meminfoFd = open("/proc/meminfo", O_RDONLY | O_CLOEXEC);
        char text[1024];
        struct timespec t;
        clock_gettime(CLOCK_MONOTONIC, &t);
        for (;;) {
            SleepStep(&t, 250000000L);
            if (pread(statFd, text, 255, 0) < 0 || pread(meminfoFd, text, sizeof text, 0) < 0) _exit(1);
            struct stat st;
            if (stat(swapFile.c_str(), &st) != 0) _exit(1);
            DIR* dir = opendir(spoolDir.c_str());
            if (dir == nullptr) _exit(1);
            while (struct dirent* e = readdir(dir))
                if (e->d_name[0] != '.') fstatat(dirfd(dir), e->d_name, &st, 0);
            closedir(dir);
        }
    });
}

struct Accuracy {
    int busy = 0;
    double gauge = 0, actual = 0;
};

// K processors kept busy by child processes; the gauge against /proc/stat.
// *stepMs: from an idle machine to every processor busy, how long until the
// gauge shows 94 % or more (-1: not within 5 s).
std::vector<Accuracy> MeasureAccuracy(const std::string& trelmon, int seconds, double* stepMs) {
    *stepMs = -1;
    std::vector<Accuracy> out;
    int n = static_cast<int>(sysconf(_SC_NPROCESSORS_ONLN));
    std::vector<int> levels;
    for (double share : {0.0, 0.25, 0.5, 0.75, 1.0}) {
        int k = static_cast<int>(std::lround(share * n));
        if (levels.empty() || levels.back() != k) levels.push_back(k);
    }
    e2e::Terminal t;
    e2e::Options o;
    o.argv = {trelmon, "NULL", "NULL"};
    o.env = Env();
    if (!t.Start(o) || !t.WaitFor([&] { return BarCells(t, 7, kBlocksOrHashes) > 0; }, 10000)) return out;
    for (int k : levels) {
        Spinners busy(k);
        t.PumpFor(3000);  // the gauge shows the last second: let it settle
        double b0, tot0, b1, tot1;
        CpuTimes(&b0, &tot0);
        double gaugeSum = 0;
        int samples = 0;
        auto w0 = Clock::now();
        while (SecondsSince(w0) < seconds) {
            t.PumpFor(1000);
            int cells = BarCells(t, 7, kBlocksOrHashes);
            // A bar of c cells shows 2c - 2 to 2c - 1 percent; 51 cells 100.
            gaugeSum += cells >= 51 ? 100.0 : 2.0 * cells - 1.5;
            ++samples;
        }
        CpuTimes(&b1, &tot1);
        busy.Stop();
        Accuracy a;
        a.busy = k;
        a.gauge = samples ? gaugeSum / samples : 0;
        a.actual = tot1 > tot0 ? 100.0 * (b1 - b0) / (tot1 - tot0) : 0;
        out.push_back(a);
    }
    // The step: idle for 3 s, then every processor busy.
    t.PumpFor(3000);
    {
        Spinners busy(n);
        const auto s0 = Clock::now();
        if (t.WaitFor([&] { return BarCells(t, 7, kBlocksOrHashes) >= 48; }, 5000))
            *stepMs = SecondsSince(s0) * 1000;
    }
    t.Kill();
    return out;
}

// A spool directory of `spool` spool files of 100 bytes and `others` other
// files, made once (kept for the next run when it already holds them).
bool MakeDirectory(const std::string& dir, int spool, int others) {
    const std::string mark = dir + "/.made-" + std::to_string(spool) + "-" + std::to_string(others);
    if (access(mark.c_str(), F_OK) == 0) return true;
    std::string cmd = "rm -rf '" + dir + "'";
    if (std::system(cmd.c_str()) != 0 || mkdir(dir.c_str(), 0755) != 0) return false;
    char name[64];
    for (int i = 0; i < spool + others; ++i) {
        std::snprintf(name, sizeof name, i < spool ? "/SPL%06d.SL1" : "/OTHER%06d.DAT", i);
        int fd = open((dir + name).c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
        if (fd < 0) return false;
        if (i < spool && ftruncate(fd, 100) != 0) std::perror("trelbench: size");
        close(fd);
    }
    int fd = open(mark.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    close(fd);
    return true;
}

// 100 spool files a second created, each grown once after it came and
// deleted ten steps later, until stop; the files it made are gone after.
void Churn(const std::string& dir, std::atomic<bool>* stop) {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    auto path = [&](int i) {
        char name[64];
        std::snprintf(name, sizeof name, "/SPLC%06d.SL1", i);
        return dir + name;
    };
    static const char kBytes[100] = {};
    int i = 0;
    for (; !stop->load(); ++i) {
        int fd = open(path(i).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (fd >= 0) {
            if (write(fd, kBytes, sizeof kBytes) < 0) std::perror("trelbench: churn");
            close(fd);
        }
        if (i >= 1) {
            fd = open(path(i - 1).c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
            if (fd >= 0) {
                if (write(fd, kBytes, sizeof kBytes) < 0) std::perror("trelbench: churn");
                close(fd);
            }
        }
        if (i >= 10) unlink(path(i - 10).c_str());
        SleepStep(&t, 10000000L);
    }
    for (int k = std::max(0, i - 10); k < i; ++k) unlink(path(k).c_str());
}

// The spool gauges show the directory as it is: count and size bars.
bool SpoolBarsRight(e2e::Terminal& t, const std::string& dir) {
    unsigned long count = 0, total = 0;
    if (DIR* d = opendir(dir.c_str())) {
        while (struct dirent* e = readdir(d)) {
            const std::string name = e->d_name;
            struct stat st;
            if (name.size() >= 8 && name.compare(0, 3, "SPL") == 0 &&
                name.compare(name.size() - 4, 4, ".SL1") == 0 && fstatat(dirfd(d), e->d_name, &st, 0) == 0 &&
                S_ISREG(st.st_mode)) {
                ++count;
                total += static_cast<unsigned long>(st.st_size);
            }
        }
        closedir(d);
    }
    const int countCells = count >= 47 ? 51 : static_cast<int>(count) + 1;
    const int sizeCells = total >= 204800 ? 51 : static_cast<int>(total / 4096) + 1;
    return t.WaitFor(
        [&] {
            return BarCells(t, 19, kBlocksOrHashes) == countCells &&
                   BarCells(t, 23, kBlocksOrHashes) == sizeCells;
        },
        2000);
}

// The machine with no monitor: its busy share of all processors over the
// same window, as a share of one core.
double IdleMachinePercent(int seconds) {
    double b0, t0, b1, t1;
    CpuTimes(&b0, &t0);
    usleep(static_cast<useconds_t>(seconds) * 1000000);
    CpuTimes(&b1, &t1);
    const long n = sysconf(_SC_NPROCESSORS_ONLN);
    return t1 > t0 ? 100.0 * n * (b1 - b0) / (t1 - t0) : 0;
}

std::string Run(const std::string& command) {
    std::string out;
    if (FILE* p = popen(command.c_str(), "r")) {
        char buf[256];
        while (fgets(buf, sizeof buf, p)) out += buf;
        pclose(p);
    }
    return out;
}

std::string Value(const std::string& lines, const std::string& key) {
    size_t at = lines.find(key + " ");
    if (at == std::string::npos) return "?";
    size_t end = lines.find('\n', at);
    return lines.substr(at + key.size() + 1, end - at - key.size() - 1);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 5) {
        std::fprintf(stderr, "usage: trelbench TRELMON SPOOLBENCH WORKDIR RESULTS.md\n");
        return 2;
    }
    const std::string trelmon = argv[1], spoolbench = argv[2], work = argv[3], results = argv[4];
    int seconds = 60;
    if (const char* s = std::getenv("BENCH_SECONDS")) seconds = std::max(1, std::atoi(s));
    int accuracySeconds = std::max(2, std::min(8, seconds / 4));
    if (const char* s = std::getenv("BENCH_ACCURACY_SECONDS")) accuracySeconds = std::max(1, std::atoi(s));

    // The demo directories, as `make run` makes them.
    mkdir(work.c_str(), 0755);
    const std::string swap = work + "/swap", spool = work + "/spool";
    mkdir(swap.c_str(), 0755);
    mkdir(spool.c_str(), 0755);
    if (truncate((swap + "/SWAPPER.DAT").c_str(), 3 << 20) != 0) {
        int fd = open((swap + "/SWAPPER.DAT").c_str(), O_WRONLY | O_CREAT, 0644);
        if (fd >= 0 && ftruncate(fd, 3 << 20) == 0) close(fd);
    }
    for (int i = 1; i <= 5; ++i) {
        int fd = open((spool + "/SPL0000" + std::to_string(i) + ".SL1").c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                      0644);
        if (fd >= 0) {
            if (ftruncate(fd, i * 9000) != 0) std::perror("trelbench");
            close(fd);
        }
    }

    std::vector<Figures> all;
    std::fprintf(stderr, "trelbench: Trelvo for %d s...\n", seconds);
    all.push_back(Measure("trelmon", {trelmon, swap, spool}, true, seconds));
    // TRELBENCH_BEFORE: another build of the monitor, measured in the same
    // run for a comparison.
    if (const char* before = std::getenv("TRELBENCH_BEFORE")) {
        if (Installed(before)) {
            std::fprintf(stderr, "trelbench: %s for %d s...\n", before, seconds);
            all.push_back(Measure("trelmon (before)", {before, swap, spool}, true, seconds));
        }
    }
    if (Installed("/usr/bin/htop")) {
        std::fprintf(stderr, "trelbench: htop for %d s...\n", seconds);
        all.push_back(Measure("htop", {"/usr/bin/htop"}, false, seconds));
    }
    if (Installed("/usr/bin/top")) {
        std::fprintf(stderr, "trelbench: top for %d s...\n", seconds);
        all.push_back(Measure("top", {"/usr/bin/top"}, false, seconds));
    }
    if (Installed("/usr/bin/nmon")) {
        // CPU and memory shown, once a second and at its default of 2 s.
        std::fprintf(stderr, "trelbench: nmon -s 1 for %d s...\n", seconds);
        all.push_back(Measure("nmon -s 1", {"/usr/bin/nmon", "-s", "1"}, false, seconds, {{"NMON", "cm"}}));
        std::fprintf(stderr, "trelbench: nmon for %d s...\n", seconds);
        all.push_back(Measure("nmon", {"/usr/bin/nmon"}, false, seconds, {{"NMON", "cm"}}));
    }
    std::fprintf(stderr, "trelbench: bare wake-ups for %d s...\n", seconds);
    const Floor floor = MeasureFloor(seconds);
    std::fprintf(stderr, "trelbench: bare readings for %d s...\n", seconds);
    const Floor readings = MeasureReadings(seconds, swap + "/SWAPPER.DAT", spool);
    // The idle clock's sources, each read as the monitor reads it, against a
    // thread that only wakes.
    const int sourceSeconds = std::min(seconds, 20);
    const std::string rootStat = RootCpuStat();
    std::fprintf(stderr, "trelbench: the idle clock's sources, %d s each...\n", sourceSeconds);
    const Floor sourceNone = MeasureIdleSource(sourceSeconds, "");
    const Floor sourceStat = MeasureIdleSource(sourceSeconds, "/proc/stat");
    const Floor sourceRoot = rootStat.empty() ? Floor() : MeasureIdleSource(sourceSeconds, rootStat);
    std::fprintf(stderr, "trelbench: CPU gauge accuracy...\n");
    double stepMs = -1, stepBeforeMs = -1;
    std::vector<Accuracy> acc = MeasureAccuracy(trelmon, accuracySeconds, &stepMs);
    std::vector<Accuracy> accBefore;
    const char* before = std::getenv("TRELBENCH_BEFORE");
    if (before && Installed(before)) {
        std::fprintf(stderr, "trelbench: CPU gauge accuracy of %s...\n", before);
        accBefore = MeasureAccuracy(before, accuracySeconds, &stepBeforeMs);
    }
    // The scaling table: what the monitor costs as what it watches grows,
    // nothing changing, and with 100 spool files a second created, grown and
    // deleted; in one run, with the idle machine and nmon -s 1 beside it.
    int scaleSeconds = std::min(seconds, 20);
    if (const char* s = std::getenv("BENCH_SCALE_SECONDS")) scaleSeconds = std::max(1, std::atoi(s));
    struct ScaleCase {
        std::string what, spool;
        bool churn;
        Figures now, before;
    };
    std::vector<ScaleCase> scale = {
        {"demo directory (5 spool files)", spool, false, {}, {}},
        {"100,000 entries, 40 of them spool files, nothing changing", work + "/big100000", false, {}, {}},
        {"65,600 spool files, nothing changing", work + "/spool65600", false, {}, {}},
        {"100 spool files a second created, grown and deleted", work + "/churn", true, {}, {}},
    };
    std::fprintf(stderr, "trelbench: scaling directories...\n");
    const bool made = MakeDirectory(scale[1].spool, 40, 99960) && MakeDirectory(scale[2].spool, 65600, 0) &&
                      MakeDirectory(scale[3].spool, 3, 0);
    double idlePercent = -1;
    Figures nmonScale;
    if (made) {
        std::fprintf(stderr, "trelbench: idle machine for %d s...\n", scaleSeconds);
        idlePercent = IdleMachinePercent(scaleSeconds);
        const char* beforeBuild = std::getenv("TRELBENCH_BEFORE");
        const bool withBefore = beforeBuild && Installed(beforeBuild);
        const bool withNmon = Installed("/usr/bin/nmon");
        // Other work on a shared machine comes and goes: the cases take
        // turns, in rounds, and each figure is the median of its rounds.
        const int rounds = scaleSeconds >= 8 ? 4 : 1;
        const int roundSeconds = std::max(1, scaleSeconds / rounds);
        std::vector<std::vector<Figures>> now(scale.size()), was(scale.size());
        std::vector<Figures> nmonRuns;
        for (int r = 0; r < rounds; ++r) {
            for (size_t i = 0; i < scale.size(); ++i) {
                const ScaleCase& c = scale[i];
                During churn;
                const std::string dir = c.spool;
                if (c.churn) churn.work = [dir](std::atomic<bool>* stop) { Churn(dir, stop); };
                churn.after = [dir](e2e::Terminal& t) { return SpoolBarsRight(t, dir); };
                std::fprintf(stderr, "trelbench: round %d, %s for %d s...\n", r + 1, c.what.c_str(),
                             roundSeconds);
                now[i].push_back(
                    Measure("trelmon", {trelmon, swap, c.spool}, true, roundSeconds, {}, &churn));
                if (withBefore)
                    was[i].push_back(Measure("trelmon (before)", {beforeBuild, swap, c.spool}, true,
                                             roundSeconds, {}, &churn));
            }
            if (withNmon) {
                std::fprintf(stderr, "trelbench: round %d, nmon -s 1 for %d s...\n", r + 1, roundSeconds);
                nmonRuns.push_back(Measure("nmon -s 1", {"/usr/bin/nmon", "-s", "1"}, false, roundSeconds,
                                           {{"NMON", "cm"}}));
            }
        }
        // The round of median cost stands for the case; its bars must have
        // been right in every round.
        auto median = [](std::vector<Figures> runs) {
            Figures f;
            runs.erase(std::remove_if(runs.begin(), runs.end(), [](const Figures& x) { return !x.ran; }),
                       runs.end());
            if (runs.empty()) return f;
            int checked = runs[0].checked;
            for (const Figures& x : runs)
                if (x.checked == 0) checked = 0;
            std::sort(runs.begin(), runs.end(),
                      [](const Figures& a, const Figures& b) { return a.cpuPercent < b.cpuPercent; });
            f = runs[runs.size() / 2];
            f.checked = checked;
            return f;
        };
        for (size_t i = 0; i < scale.size(); ++i) {
            scale[i].now = median(now[i]);
            if (withBefore) scale[i].before = median(was[i]);
        }
        nmonScale = median(nmonRuns);
    }

    std::fprintf(stderr, "trelbench: spool pass...\n");
    std::string sb = Run(spoolbench + " " + work + "/spool10000");

    char date[32];
    std::time_t now = std::time(nullptr);
    std::strftime(date, sizeof date, "%Y-%m-%d", std::localtime(&now));
    std::ostringstream md;
    md << "# Benchmark results\n\n";
    md << "Measured " << date << " on a machine with " << sysconf(_SC_NPROCESSORS_ONLN)
       << " processors; each monitor alone in an 80 x 24 pseudo-terminal, " << seconds
       << " s of steady state, built-in defaults.\n\n";
    md << "| Monitor | CPU s | CPU, % of one core | peak RSS KiB | threads | context switches / s "
          "| first paint bytes | steady bytes / s | first complete screen ms |\n";
    md << "|---|---|---|---|---|---|---|---|---|\n";
    char line[512];
    for (const Figures& f : all) {
        if (!f.ran) continue;
        std::snprintf(line, sizeof line, "| %s | %.3f | %.3f | %ld | %d | %.1f | %llu | %.1f | %s |\n",
                      f.name.c_str(), f.cpuSeconds, f.cpuPercent, f.peakRss, f.threads, f.ctxPerSecond,
                      static_cast<unsigned long long>(f.firstPaintBytes), f.steadyBytesPerSecond,
                      f.firstScreenMs >= 0 ? std::to_string(static_cast<int>(f.firstScreenMs)).c_str() : "-");
        md << line;
    }
    std::snprintf(line, sizeof line,
                  "\nThe floor, over the same %d s: a process that only sleeps as the monitor's "
                  "threads do (%d timed wake-ups a second, no work) costs %.3f %% of one core "
                  "and %.1f context switches a second.\n",
                  seconds, floor.wakeups, floor.cpuPercent, floor.ctxPerSecond);
    md << line;
    if (all[0].ran && floor.cpuPercent > 0) {
        std::snprintf(line, sizeof line, "The monitor costs %.2f times that floor.\n",
                      all[0].cpuPercent / floor.cpuPercent);
        md << line;
    }
    std::snprintf(line, sizeof line,
                  "\nThe readings' floor, over the same %d s: one thread that wakes four times a second "
                  "and each time reads /proc/stat, /proc/meminfo, the swap file's size and the five "
                  "spool files' sizes (descriptors kept open, nothing drawn) costs %.3f %% of one core "
                  "and %.1f context switches a second.\n",
                  seconds, readings.cpuPercent, readings.ctxPerSecond);
    md << line;
    if (all[0].ran && readings.cpuPercent > 0) {
        std::snprintf(line, sizeof line, "The monitor costs %.2f times the readings' floor.\n",
                      all[0].cpuPercent / readings.cpuPercent);
        md << line;
    }
    {
        // Microseconds on a processor a wake-up, four wake-ups a second.
        auto perWake = [](const Floor& f) { return f.cpuPercent / 100 * 1e6 / 4; };
        md << "\nThe idle clock's sources, each read through a kept descriptor by a thread that wakes "
              "four times a second, "
           << sourceSeconds
           << " s each:\n\n| source | us a wake-up | above a bare wake-up, us |\n|---|---|---|\n";
        std::snprintf(line, sizeof line, "| nothing read | %.1f | - |\n", perWake(sourceNone));
        md << line;
        std::snprintf(line, sizeof line, "| /proc/stat | %.1f | %.1f |\n", perWake(sourceStat),
                      perWake(sourceStat) - perWake(sourceNone));
        md << line;
        if (!rootStat.empty()) {
            std::snprintf(line, sizeof line, "| %s | %.1f | %.1f |\n", rootStat.c_str(), perWake(sourceRoot),
                          perWake(sourceRoot) - perWake(sourceNone));
            md << line;
        } else {
            md << "| the root group's cpu.stat | not here | - |\n";
        }
    }
    for (const Figures& f : all) {
        if (!f.ran || f.threadFigures.empty()) continue;
        md << "\nPer thread, " << f.name << " (context switches are its threads' wake-ups):\n\n";
        md << "| thread | context switches / s | time on a processor, us / s | us a switch |\n";
        md << "|---|---|---|---|\n";
        double ctx = 0, cpu = 0;
        for (const ThreadFigures& t : f.threadFigures) {
            std::snprintf(
                line, sizeof line, "| %s | %.1f | %.0f | %s |\n", t.role.c_str(), t.ctxPerSecond,
                t.cpuUsPerSecond,
                t.ctxPerSecond > 0.5
                    ? std::to_string(static_cast<int>(std::lround(t.cpuUsPerSecond / t.ctxPerSecond))).c_str()
                    : "-");
            md << line;
            ctx += t.ctxPerSecond;
            cpu += t.cpuUsPerSecond;
        }
        std::snprintf(line, sizeof line, "| all | %.1f | %.0f | |\n", ctx, cpu);
        md << line;
    }
    if (all.size() > 1 && all[0].ran) {
        md << "\nTrelvo against each peer (Trelvo / peer):\n\n";
        md << "| Peer | CPU | peak RSS | context switches | steady bytes |\n|---|---|---|---|---|\n";
        auto ratio = [](double a, double b) {
            char buf[32];
            if (b <= 0) return std::string("-");
            std::snprintf(buf, sizeof buf, "%.2f", a / b);
            return std::string(buf);
        };
        for (size_t i = 1; i < all.size(); ++i) {
            if (!all[i].ran) continue;
            md << "| " << all[i].name << " | " << ratio(all[0].cpuPercent, all[i].cpuPercent) << " | "
               << ratio(all[0].peakRss, all[i].peakRss) << " | "
               << ratio(all[0].ctxPerSecond, all[i].ctxPerSecond) << " | "
               << ratio(all[0].steadyBytesPerSecond, all[i].steadyBytesPerSecond) << " |\n";
        }
    }
    auto accuracyTable = [&](const char* name, const std::vector<Accuracy>& rows, double step) {
        md << "\nCPU gauge of " << name << " against the machine's busy share (/proc/stat) over the same "
           << accuracySeconds << " s, " << sysconf(_SC_NPROCESSORS_ONLN) << " processors:\n\n";
        md << "| busy processors | gauge % | /proc/stat % | error |\n|---|---|---|---|\n";
        double errSum = 0, errMax = 0;
        for (const Accuracy& a : rows) {
            double e = std::fabs(a.gauge - a.actual);
            errSum += e;
            errMax = std::max(errMax, e);
            std::snprintf(line, sizeof line, "| %d | %.1f | %.1f | %.1f |\n", a.busy, a.gauge, a.actual, e);
            md << line;
        }
        if (!rows.empty()) {
            std::snprintf(line, sizeof line, "\nMean error %.1f points, largest %.1f points.\n",
                          errSum / rows.size(), errMax);
            md << line;
        }
        if (step >= 0)
            std::snprintf(
                line, sizeof line,
                "From idle to every processor busy, the gauge showed 94 %% or more after %.0f ms.\n", step);
        else
            std::snprintf(line, sizeof line,
                          "From idle to every processor busy, the gauge did not show 94 %% within 5 s.\n");
        md << line;
    };
    accuracyTable("trelmon", acc, stepMs);
    if (!accBefore.empty()) accuracyTable("trelmon (before)", accBefore, stepBeforeMs);
    if (made) {
        md << "\nWhat the monitor costs as its spool directory grows, in one run: " << scaleSeconds
           << " s a case, in rounds that take turns, the median round shown; the swap gauge on the demo "
              "directory (\"bars right\": both spool bars showed the directory as it was, after every "
              "round):\n\n";
        const bool withBefore = scale[0].before.ran;
        // The spool gauges' thread alone: what the directory costs, apart
        // from the CPU gauge, whose rounds follow the machine's idle share.
        auto spoolUs = [](const Figures& f) {
            for (const ThreadFigures& t : f.threadFigures)
                if (t.role == "spool gauges") return t.cpuUsPerSecond;
            return -1.0;
        };
        md << "| case | trelmon, % of one core | times the demo directory's | spool gauges' thread, us / s | "
              "context switches / s | bars right |"
           << (withBefore ? " the build before, % of one core | its spool gauges' thread, us / s |" : "")
           << "\n";
        md << "|---|---|---|---|---|---|" << (withBefore ? "---|---|" : "") << "\n";
        std::snprintf(
            line, sizeof line,
            "| the machine without a monitor (all processors' busy time, other work included) | %.3f | - "
            "| - | - | - |%s\n",
            idlePercent, withBefore ? " - | - |" : "");
        md << line;
        const double demo = scale[0].now.cpuPercent;
        for (const ScaleCase& c : scale) {
            if (!c.now.ran) continue;
            char beforeCells[96] = "";
            if (withBefore && c.before.ran)
                std::snprintf(beforeCells, sizeof beforeCells, " %.3f | %.0f |", c.before.cpuPercent,
                              spoolUs(c.before));
            std::snprintf(line, sizeof line, "| %s | %.3f | %.2f | %.0f | %.1f | %s |%s\n", c.what.c_str(),
                          c.now.cpuPercent, demo > 0 ? c.now.cpuPercent / demo : 0, spoolUs(c.now),
                          c.now.ctxPerSecond,
                          c.now.checked < 0 ? "-"
                          : c.now.checked   ? "yes"
                                            : "NO",
                          beforeCells);
            md << line;
        }
        if (nmonScale.ran) {
            std::snprintf(
                line, sizeof line,
                "| nmon -s 1 (CPU and memory, one refresh a second) | %.3f | %.2f | - | %.1f | - |%s\n",
                nmonScale.cpuPercent, demo > 0 ? nmonScale.cpuPercent / demo : 0, nmonScale.ctxPerSecond,
                withBefore ? " - | - |" : "");
            md << line;
        }
    }
    md << "\nDirectory search (the spool gauge's pass):\n\n";
    md << "| figure | value |\n|---|---|\n";
    md << "| spool files in the directory | " << Value(sb, "spool_files") << " |\n";
    md << "| one pass, ms | " << Value(sb, "spool_pass_ms") << " |\n";
    md << "| the host's bare readdir + statx over the same directory, ms | "
       << Value(sb, "readdir_statx_floor_ms") << " |\n";
    md << "| descriptors open before | " << Value(sb, "fds_before") << " |\n";
    md << "| descriptors open after 100,000 searches | " << Value(sb, "fds_after_100000") << " |\n";
    md << "\nPath search (the swap gauge's: one file down an upper-cased absolute path with "
       << Value(sb, "path_case_blind_components")
       << " case-blind components; the swap and spool gauges' microseconds a pass are in the per-thread "
          "tables above):\n\n";
    md << "| figure | value |\n|---|---|\n";
    md << "| directories new (within 2 s of their times: every case-blind component listed), us | "
       << Value(sb, "path_search_new_us") << " |\n";
    md << "| directories settled (remembered choices), us | " << Value(sb, "path_search_settled_us")
       << " |\n";

    std::string text = md.str();
    std::fputs(text.c_str(), stdout);
    std::ofstream(results) << text;
    return 0;
}
