// SPDX-License-Identifier: MIT
// memory.cpp - the test devices' memory figure: DosMemAvail's answer, set by
// the test and 16 MiB after each reset.
#include "internal.h"
#include "memory/private.h"
#include "numbers.h"
#include "testdev.h"
#include "testdev/private.h"

#include <atomic>
#include <cstdint>

namespace plat {

namespace {

constexpr uint64_t kTestDefault = 16u * 1024 * 1024;

std::atomic<uint64_t> gTestFigure{kTestDefault};

USHORT TestMemAvail(PULONG pcbFree) {
    *pcbFree = Saturate32(gTestFigure.load(std::memory_order_relaxed));
    return NO_ERROR;
}

const MemorySource kTestMemorySource = {TestMemAvail};

}  // namespace

void UseTestMemorySource() { InstallMemorySource(&kTestMemorySource); }

// Test devices: the figure goes back to 16 MiB.
void MemoryTestReset() { gTestFigure.store(kTestDefault, std::memory_order_relaxed); }

}  // namespace plat

namespace testdev {

// DosMemAvail's answer on the test devices.
void SetMemAvail(uint64_t bytes) { plat::gTestFigure.store(bytes, std::memory_order_relaxed); }

}  // namespace testdev
