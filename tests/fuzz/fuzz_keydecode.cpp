// SPDX-License-Identifier: MIT
// Fuzzes the decoding of terminal input into key records: every call either
// waits for more bytes (only when more may come) or consumes at least one
// byte and no more than it was given.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "kbd/private.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    unsigned char* buf = static_cast<unsigned char*>(std::malloc(size ? size : 1));
    std::memcpy(buf, data, size);
    size_t at = 0;
    while (at < size) {
        KBDKEYINFO key;
        std::memset(&key, 0xA5, sizeof key);
        size_t used = plat::DecodeKey(buf + at, size - at, true, &key);
        if (used == 0) {
            used = plat::DecodeKey(buf + at, size - at, false, &key);
            if (used == 0) __builtin_trap();  // no progress: would loop for ever
        }
        if (used > size - at) __builtin_trap();
        if (key.fbStatus != 0 && key.fbStatus != KBDTRF_FINAL_CHAR_IN) __builtin_trap();
        at += used;
    }
    std::free(buf);
    return 0;
}
