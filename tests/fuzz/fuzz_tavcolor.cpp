// SPDX-License-Identifier: MIT
// Fuzzes the scan of a TAVCOLOR value.  Before initialisation the error
// pop-up only beeps and returns, so every malformed value comes back here:
// the scan must stop, never read past the value's NUL, and never loop.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "tavvio.h"
#include "testdev.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    testdev::Use();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // An allocation of exactly the value and its NUL, so that a read past
    // the end is caught.
    char* value = static_cast<char*>(std::malloc(size + 1));
    std::memcpy(value, data, size);
    value[size] = '\0';
    TavVioSetColors(value);
    std::free(value);
    return 0;
}
