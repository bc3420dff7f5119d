// SPDX-License-Identifier: MIT
/*
 * options.h - the two options every Linux program answers, --help and
 * --version, taken before the monitor proper sees its command line.
 */
#ifndef TRELVO_MONITOR_OPTIONS_H
#define TRELVO_MONITOR_OPTIONS_H

#include <stdio.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The version line, "trelmon (Trelvo) " and the release's version. */
extern const char TrelmonVersionText[];

/* The help text, from the usage line to the pointer at the manual page. */
extern const char TrelmonHelpText[];

/* Answers a command line that is exactly one of --help, -h, --version or -V
 * by writing to out, and returns the exit status: 0, or 1 if the text could
 * not be written (the reason then goes to err).  Returns -1 for every other
 * command line, which the monitor takes as it always has; so "trelmon --help
 * x" is a swap path and a spool path. */
int TrelmonHostOption(int argc, char **argv, FILE *out, FILE *err);

#ifdef __cplusplus
}
#endif

#endif
