// SPDX-License-Identifier: MIT
// memavail.cpp - memory status: DosMemAvail, and the host's figure for it.
//
// Owns the descriptor of /proc/meminfo and the memory source in use.
// The host's answer is MemAvailable (kB) times 1024, or less inside a
// group with a memory limit (cgroupmem.cpp), saturated at 0xFFFFFFFF.
// The file stays open for the life of the process and is read with pread
// into a buffer on the stack, so a call allocates nothing and opens nothing.
// A file that cannot be read, or that has no MemAvailable line, answers
// ERROR_GEN_FAILURE: the device that reports the figure is not working.
// Nothing here counts rows or columns.
#include "internal.h"
#include "memory/private.h"
#include "numbers.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

namespace {

std::atomic<int> gMeminfoFd{-1};

// The descriptor of /proc/meminfo, opened on first use; -1 if it cannot be.
int MeminfoFd() {
    int fd = gMeminfoFd.load(std::memory_order_acquire);
    if (fd >= 0) return fd;
    int opened = plat::kern::OpenProcFile("/proc/meminfo");
    if (opened < 0) return -1;
    // Two threads may open it at once: one keeps its descriptor.
    int expected = -1;
    if (!gMeminfoFd.compare_exchange_strong(expected, opened, std::memory_order_acq_rel)) {
        close(opened);
        return expected;
    }
    return opened;
}

}  // namespace

namespace plat {

// Looks at the lines of /proc/meminfo only up to the MemAvailable line.
bool ParseMemAvailable(const char* text, size_t len, uint64_t* bytes) {
    static const char kKey[] = "MemAvailable:";
    const size_t keyLen = sizeof kKey - 1;
    size_t pos = 0;
    while (pos < len) {
        const char* line = text + pos;
        size_t rest = len - pos;
        const char* eol = static_cast<const char*>(memchr(line, '\n', rest));
        size_t lineLen = eol ? static_cast<size_t>(eol - line) : rest;
        if (lineLen >= keyLen && memcmp(line, kKey, keyLen) == 0) {
            size_t i = keyLen;
            while (i < lineLen && line[i] == ' ') ++i;
            if (i == lineLen || line[i] < '0' || line[i] > '9') return false;
            uint64_t kb = 0;
            for (; i < lineLen && line[i] >= '0' && line[i] <= '9'; ++i) {
                // Past 2^54 kB the product saturates anyway.
                if (kb < (1ull << 54)) kb = kb * 10 + static_cast<uint64_t>(line[i] - '0');
            }
            *bytes = kb * 1024;
            return true;
        }
        if (eol == nullptr) break;
        pos += lineLen + 1;
    }
    return false;
}

// The host's MemAvailable, read with one pread on the descriptor kept open.
USHORT HostMemAvail(PULONG pcbFree) {
    int fd = MeminfoFd();
    // No descriptor left is a shortage of this process, not a broken device.
    if (fd < 0) return errno == EMFILE || errno == ENFILE ? ERROR_TOO_MANY_OPEN_FILES : ERROR_GEN_FAILURE;
    // MemAvailable is the third line; 1 KiB holds it with room to spare.
    char text[1024];
    ssize_t got;
    do {
        got = pread(fd, text, sizeof text, 0);
    } while (got < 0 && errno == EINTR);
    if (got <= 0) return ERROR_GEN_FAILURE;
    size_t len = static_cast<size_t>(got);
    // A full buffer may end inside a line: parse whole lines only.
    if (len == sizeof text) {
        const char* lastEol = static_cast<const char*>(memrchr(text, '\n', len));
        len = lastEol ? static_cast<size_t>(lastEol - text) + 1 : 0;
    }
    uint64_t bytes = 0;
    if (!ParseMemAvailable(text, len, &bytes)) return ERROR_GEN_FAILURE;
    // Inside a group with a memory limit, no more than it may still take.
    uint64_t room;
    if (USHORT rc = HostMemoryGroup().Room(HostMonoNs(), &room)) return rc;
    if (room < bytes) bytes = room;
    *pcbFree = plat::Saturate32(bytes);
    return NO_ERROR;
}

const MemorySource kHostMemorySource = {HostMemAvail};

std::atomic<const MemorySource*> gMemorySource{&kHostMemorySource};

void InstallMemorySource(const MemorySource* source) {
    gMemorySource.store(source, std::memory_order_relaxed);
}

}  // namespace plat

// The memory available, in bytes: the host's figure or the test devices'.
static USHORT DosMemAvailBody(plat::InService, PULONG pcbFree) {
    return plat::MemorySourceInUse().avail(pcbFree);
}

extern "C" USHORT DosMemAvail(PULONG pcbFree) {
    return plat::Service("DosMemAvail", DosMemAvailBody, pcbFree);
}
