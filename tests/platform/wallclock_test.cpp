// SPDX-License-Identifier: MIT
// The host's cheap wall clock, which the information segment is kept by:
// never ahead of the exact clock, and never further behind it than the
// segment may be.
#include <gtest/gtest.h>

#include <cstdint>

#include "kernel/private.h"

namespace {

TEST(HostWallClock, CoarseStaysWithinItsBoundOfTheExactClock) {
    const plat::kern::KernelDevices& host = plat::kern::kHostKernelDevices;
    const auto ExactMs = host.wallMs;
    const int64_t bound = plat::kern::kCoarseWallMaxNs / 1000000;
    int64_t steps = 0, last = INT64_MIN;
    const int64_t end = ExactMs() + 200;
    while (ExactMs() < end) {
        const int64_t before = ExactMs();
        const int64_t coarse = host.wallMsCoarse();
        const int64_t after = ExactMs();
        ASSERT_LE(coarse, after) << "the cheap clock ran ahead of the exact one";
        ASSERT_GE(coarse, before - bound) << "the cheap clock fell more than " << bound << " ms behind";
        ASSERT_GE(coarse, last) << "the cheap clock went back";
        if (coarse != last) ++steps;
        last = coarse;
    }
    EXPECT_GE(steps, 200 / bound) << "the cheap clock stood still";
}

}  // namespace
