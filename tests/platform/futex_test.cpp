// SPDX-License-Identifier: MIT
// The futex sleep of the kernel's waits keeps its deadline to the
// nanosecond, on every processor and with either width of time_t.
#include <gtest/gtest.h>

#include <time.h>

#include <atomic>
#include <cstdint>

#include "kernel/private.h"

namespace {

int64_t MonoNs() {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return int64_t(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

// A deadline given in the wrong layout reaches the kernel cut to its whole
// second (a 64-bit time_t read as 32-bit seconds and nanoseconds), so the
// sleep ends early; each deadline here lies well inside its second.
TEST(FutexWait, TimesOutNoEarlierThanItsDeadline) {
    std::atomic<uint32_t> word{7};
    for (int64_t into : {200000000, 500000000, 800000000}) {
        const int64_t now = MonoNs();
        int64_t until = (now / 1000000000 + 1) * 1000000000 + into;
        // A sleep of at most a second and a bit.
        if (until - now > 1300000000) until -= 1000000000;
        EXPECT_FALSE(plat::kern::FutexWait(&word, 7, until)) << "a wake-up without one";
        EXPECT_GE(MonoNs(), until) << "the sleep ended before its deadline (" << into / 1000000
                                   << " ms into a second)";
    }
}

// A word that no longer holds what the caller saw does not sleep at all.
TEST(FutexWait, ChangedWordReturnsAtOnce) {
    std::atomic<uint32_t> word{8};
    const int64_t until = MonoNs() + 5000000000;
    EXPECT_TRUE(plat::kern::FutexWait(&word, 7, until));
    EXPECT_LT(MonoNs(), until);
}

}  // namespace
