// SPDX-License-Identifier: MIT
// Fuzzes the main routine's handling of its command line: the input is split
// at NUL bytes into the arguments.  The thread stacks are refused, so every
// run ends in a report (usage, a path too long, or the refused stack) that
// the scripted ESC closes; nothing may overrun the path buffers.
#include <cstdint>
#include <string>
#include <vector>

#include "testdev.h"
#include "trelmon.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    testdev::Use();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<std::string> args{"trelmon"};
    std::string cur;
    for (size_t i = 0; i < size && args.size() < 5; ++i) {
        if (data[i] == 0) {
            args.push_back(cur);
            cur.clear();
        } else {
            cur.push_back(static_cast<char>(data[i]));
        }
    }
    if (args.size() < 5) args.push_back(cur);
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(&a[0]);
    argv.push_back(nullptr);

    testdev::Reset();
    testdev::Fail("DosAllocSeg", ERROR_NOT_ENOUGH_MEMORY);
    for (uint32_t t = 100; t <= 1000; t += 100) testdev::PushKey(27, 0, 1, t);
    int code = testdev::Run([&] { TrelmonMain(static_cast<int>(argv.size() - 1), argv.data()); }, 3000);
    if (code != 255) __builtin_trap();
    return 0;
}
