// SPDX-License-Identifier: MIT
// segments.cpp - segments and selectors: DosAllocSeg and the table of
// segment bases.
//
// A segment is an anonymous mapping with one inaccessible guard page
// directly beneath its base, so that a stack running off its bottom traps.
// Selectors are small multiples of 8 (8, 16, 24, ...) indexing a table of
// bases; PlatformSelectorBase turns one back into an address.
#include "internal.h"

#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <type_traits>

namespace plat {
namespace kern {

namespace {

constexpr size_t kMaxSegments = 8192;  // selectors up to 65528

// Threads may still use these while the process exits: nothing here has a
// destructor that could run under them.
static_assert(std::is_trivially_destructible<Lock>::value, "the segment table's lock outlives every thread");

std::atomic<PBYTE> gSegBase[kMaxSegments];
size_t gSegSize[kMaxSegments];
Lock gSegM;
size_t gSegNext = 1;

// The host's page size.
size_t PageSize() {
    static const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    return page;
}

}  // namespace

// The segment that holds p (its last byte included): base and size.
bool FindSegment(PBYTE p, PBYTE* base, size_t* size) {
    std::lock_guard<Lock> g(gSegM);
    for (size_t i = 1; i < gSegNext; ++i) {
        PBYTE b = gSegBase[i].load();
        if (b && p >= b && p <= b + gSegSize[i]) {
            *base = b;
            *size = gSegSize[i];
            return true;
        }
    }
    return false;
}

// Registers a segment; its selector, 0 when the table is full.
SEL RegisterSegment(PBYTE base, size_t size) {
    std::lock_guard<Lock> g(gSegM);
    if (gSegNext >= kMaxSegments) return 0;
    const size_t i = gSegNext++;
    gSegSize[i] = size;
    gSegBase[i].store(base);
    return static_cast<SEL>(i * 8);
}

}  // namespace kern
}  // namespace plat

using namespace plat;
using namespace plat::kern;

// The base address of a selector's segment (nullptr for an unknown one);
// the low three bits, as in a hardware selector, do not count.
PBYTE PlatformSelectorBase(SEL sel) {
    const size_t i = sel >> 3;
    if (i == 0 || i >= kMaxSegments) return nullptr;
    return gSegBase[i].load(std::memory_order_acquire);
}

// A segment of size bytes (0: 65536) with a guard page beneath it.
static USHORT DosAllocSegBody(plat::InService, USHORT size, PSEL psel, USHORT /*flags*/) {
    if (!psel) return ERROR_INVALID_PARAMETER;
    const size_t bytes = size ? size : 65536;
    const size_t page = PageSize();
    const size_t len = page + (bytes + page - 1) / page * page;
    void* map = mmap(nullptr, len, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (map == MAP_FAILED) return ERROR_NOT_ENOUGH_MEMORY;
    if (mprotect(map, page, PROT_NONE) != 0) {
        munmap(map, len);
        return ERROR_NOT_ENOUGH_MEMORY;
    }
    PBYTE base = static_cast<PBYTE>(map) + page;
    const SEL sel = RegisterSegment(base, bytes);
    if (!sel) {
        munmap(map, len);
        return ERROR_NOT_ENOUGH_MEMORY;
    }
    *psel = sel;
    return NO_ERROR;
}

USHORT DosAllocSeg(USHORT size, PSEL psel, USHORT flags) {
    return plat::Service("DosAllocSeg", DosAllocSegBody, size, psel, flags);
}
