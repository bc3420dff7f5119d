// SPDX-License-Identifier: MIT
// probes.h - what the tests, the bench and the soak read besides the
// screen: the machine's processor time, a process's threads and descriptors
// from /proc, and processes that keep processors busy.
//
// Every reading of /proc
// opens its file afresh and gives an empty or absent value where the file
// cannot be read (the process may have ended meanwhile).
#ifndef TRELVO_TESTS_E2E_PROBES_H
#define TRELVO_TESTS_E2E_PROBES_H

#include <sys/types.h>

#include <string>
#include <vector>

namespace e2e {

// ---- files and /proc -------------------------------------------------------------

// A whole file; empty where it cannot be read.
std::string ReadFile(const std::string& path);

// /proc/PID/NAME ("status", "stat", "smaps", ...).
std::string ProcFile(pid_t pid, const std::string& name);

// The number after key ("VmRSS:", "voluntary_ctxt_switches:") in the text
// of a status file; absent where the key is missing.
long StatusField(const std::string& status, const char* key, long absent = 0);

// Field n of a stat line, numbered as proc(5) does (3 the state, 19 nice,
// 41 the policy); empty where the line has no such field.  Only fields after
// the command, whose name may hold blanks and parentheses, can be asked for.
std::string StatField(const std::string& stat, int n);

// The directories of a process's threads, /proc/PID/task/TID.
std::vector<std::string> Tasks(pid_t pid);
int Threads(pid_t pid);

// The process's open descriptors (this process's: not counting the one its
// listing takes): how many, and each as "FD=TARGET " for a report.
int OpenDescriptors(pid_t pid);
std::string FdList(pid_t pid);

// The first child of a process (from its main thread's children list); 0 or
// less if it has none.
pid_t FirstChild(pid_t pid);

// Busy and total time of all processors so far, in jiffies (/proc/stat's
// first line; busy is all but idle and I/O wait).
void CpuTimes(double* busy, double* total);

// The processors this process may run on: its affinity mask, which taskset
// and containers narrow; the online count where the mask cannot be read.
int UsableProcessors();

// ---- load ------------------------------------------------------------------------

// Processes that spin until they are stopped: each keeps one processor busy.
// The destructor stops those still running, so none outlives its owner.
class Spinners {
  public:
    explicit Spinners(int k = 0) { Start(k); }
    ~Spinners() { Stop(); }
    Spinners(const Spinners&) = delete;
    Spinners& operator=(const Spinners&) = delete;

    // Starts k more; a fork that fails starts none.
    void Start(int k);
    // Kills and reaps all of them.
    void Stop();
    bool Running() const { return !pids_.empty(); }
    const std::vector<pid_t>& Pids() const { return pids_; }

  private:
    std::vector<pid_t> pids_;
};

}  // namespace e2e

#endif  // TRELVO_TESTS_E2E_PROBES_H
