// SPDX-License-Identifier: MIT
// numbers.h - the units of time and the saturation that every service family
// shares.
#ifndef TRELVO_PLATFORM_NUMBERS_H
#define TRELVO_PLATFORM_NUMBERS_H

#include "os2.h"

#include <cstdint>

namespace plat {

constexpr int64_t kMsNs = 1000000;                   // a millisecond in nanoseconds
constexpr int64_t kSecNs = 1000 * kMsNs;             // a second
constexpr int64_t kDayNs = int64_t(86400) * kSecNs;  // a day

// A host count in the 32 bits of an OS/2 field: larger values read as the
// largest the field holds.
inline ULONG Saturate32(uint64_t value) {
    return value > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<ULONG>(value);
}

}  // namespace plat

#endif  // TRELVO_PLATFORM_NUMBERS_H
