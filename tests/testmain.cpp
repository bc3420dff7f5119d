// SPDX-License-Identifier: MIT
// Every unit and scenario test runs on the test devices.
#include <gtest/gtest.h>

#include "testdev.h"

int main(int argc, char** argv) {
    testdev::Use();
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
