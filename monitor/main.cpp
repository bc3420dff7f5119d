// SPDX-License-Identifier: MIT
// main.cpp - the program's entry: --help and --version are answered here,
// every other command line goes to the monitor's main routine.
#include <stdio.h>

#include "options.h"
#include "trelmon.h"

int main(int argc, char** argv) {
    const int status = TrelmonHostOption(argc, argv, stdout, stderr);
    if (status >= 0) return status;
    return TrelmonMain(argc, argv);
}
