// SPDX-License-Identifier: MIT
// probes.cpp - /proc read for processor time, threads and descriptors, and
// the spinning processes that make load.
#include "probes.h"

#include <dirent.h>
#include <sched.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

namespace e2e {

std::string ReadFile(const std::string& path) {
    std::ifstream in(path);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

std::string ProcFile(pid_t pid, const std::string& name) {
    return ReadFile("/proc/" + std::to_string(pid) + "/" + name);
}

long StatusField(const std::string& status, const char* key, long absent) {
    const size_t at = status.find(key);
    return at == std::string::npos ? absent : std::atol(status.c_str() + at + std::strlen(key));
}

std::string StatField(const std::string& stat, int n) {
    // The command ends at the line's last ')'; field 3 follows a blank.
    const size_t close = stat.rfind(')');
    if (close == std::string::npos || close + 2 > stat.size()) return "";
    std::istringstream fields(stat.substr(close + 2));
    std::string f;
    for (int i = 3; i <= n; ++i)
        if (!(fields >> f)) return "";
    return f;
}

namespace {

// The names in a directory other than those that start with '.'.
std::vector<std::string> Entries(const std::string& dir) {
    std::vector<std::string> out;
    if (DIR* d = opendir(dir.c_str())) {
        while (struct dirent* e = readdir(d))
            if (e->d_name[0] != '.') out.push_back(e->d_name);
        closedir(d);
    }
    return out;
}

}  // namespace

std::vector<std::string> Tasks(pid_t pid) {
    const std::string dir = "/proc/" + std::to_string(pid) + "/task";
    std::vector<std::string> out;
    for (const std::string& tid : Entries(dir)) out.push_back(dir + "/" + tid);
    return out;
}

int Threads(pid_t pid) { return static_cast<int>(Tasks(pid).size()); }

int OpenDescriptors(pid_t pid) {
    const int n = static_cast<int>(Entries("/proc/" + std::to_string(pid) + "/fd").size());
    // The listing of this process's own descriptors is one of them.
    return pid == getpid() ? n - 1 : n;
}

std::string FdList(pid_t pid) {
    const std::string dir = "/proc/" + std::to_string(pid) + "/fd";
    std::string out;
    for (const std::string& fd : Entries(dir)) {
        char target[256] = {0};
        const ssize_t n = readlink((dir + "/" + fd).c_str(), target, sizeof target - 1);
        out += fd + "=" + (n > 0 ? target : "?") + " ";
    }
    return out;
}

pid_t FirstChild(pid_t pid) {
    const std::string p = std::to_string(pid);
    std::ifstream in("/proc/" + p + "/task/" + p + "/children");
    pid_t child = -1;
    in >> child;
    return child;
}

void CpuTimes(double* busy, double* total) {
    std::istringstream in(ReadFile("/proc/stat"));
    std::string cpu;
    in >> cpu;
    // user nice system idle iowait irq softirq steal (guest and guest_nice
    // are counted in user and nice already).
    double v[8] = {0};
    for (double& x : v) in >> x;
    *total = 0;
    for (double x : v) *total += x;
    *busy = *total - v[3] - v[4];
}

int UsableProcessors() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0) return CPU_COUNT(&set);
    return static_cast<int>(sysconf(_SC_NPROCESSORS_ONLN));
}

void Spinners::Start(int k) {
    for (int i = 0; i < k; ++i) {
        const pid_t p = fork();
        if (p < 0) break;
        if (p == 0) {
            volatile unsigned long x = 0;
            for (;;) x = x + 1;
        }
        pids_.push_back(p);
    }
}

void Spinners::Stop() {
    for (pid_t p : pids_) kill(p, SIGKILL);
    for (pid_t p : pids_) waitpid(p, nullptr, 0);
    pids_.clear();
}

}  // namespace e2e
