// main.cpp - the program's entry; the monitor's main routine does the work.
#include "trelmon.h"

int main(int argc, char** argv) { return TrelmonMain(argc, argv); }
