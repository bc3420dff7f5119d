// SPDX-License-Identifier: MIT
/*
 * options.cpp - --help and --version as GNU programs answer them: the text
 * on standard output, exit status 0, and a write error reported as one.
 */
#include "options.h"
#include "version.h"

#include <errno.h>
#include <string.h>

// The compiler joins the adjacent literals, so TRELVO_VERSION has to expand to a string literal.
// The closing newline is needed because fputs adds none.
const char TrelmonVersionText[] = "trelmon (Trelvo) " TRELVO_VERSION "\n";

// Written with fputs and not as a printf format, so a percent sign here would stand for itself.
const char TrelmonHelpText[] =
    "Usage: trelmon [swappath|NULL] [spoolpath|NULL]\n"
    "  or:  trelmon --help | --version\n"
    "Full-screen monitor of machine load: CPU usage, free memory, the growth of\n"
    "the swap file, and the number and size of the spool files, in five gauges.\n"
    "\n"
    "  swappath    directory that holds SWAPPER.DAT; NULL leaves out its gauge\n"
    "  spoolpath   directory of the spool files SPL*.SL1; NULL leaves out both\n"
    "              spool gauges.  NULL may be written in any case.\n"
    "  -h, --help     show this help and exit\n"
    "  -V, --version  show the version and exit\n"
    "Any other number of arguments shows the usage report on an error pop-up.\n"
    "\n"
    "Environment:\n"
    "  TAVCOLOR   colours of the screen's attribute letters, for example\n"
    "             TAVCOLOR='-nyellow/black -Nwhite/black'\n"
    "  NO_COLOR   set and not empty: draw without colours, unless TAVCOLOR is set\n"
    "  TAVHOST    set and not empty: the whole machine's CPU and memory figures,\n"
    "             not those of the container or control group the monitor runs in\n"
    "\n"
    "Keys and signals:\n"
    "  Ctrl-C (SIGINT), Ctrl-\\ (SIGQUIT), SIGTERM\n"
    "             end the monitor with a notice; ESC closes it\n"
    "  SIGUSR1, SIGUSR2, SIGRTMIN\n"
    "             process flags A, B and C: a notice, then the end\n"
    "  SIGHUP     the terminal went away: the monitor ends at once\n"
    "  ESC        closes the error pop-up and every notice; other keys beep\n"
    "\n"
    "Exit status: 0 after --help and --version; 255 after a failure, the usage\n"
    "report or a signal.\n"
    "Full documentation: man trelmon\n";

/* Writes text to out and makes sure it got there; 0, or 1 after a report. */
static int Answer(const char *text, FILE *out, FILE *err) {
    int failed;

    // Cleared first so that a value left by an earlier call is not reported as the cause of this
    // failure.
    errno = 0;
    failed = fputs(text, out) == EOF;
    // A short text may only reach the buffer in fputs, so a full disk can first show up here. The
    // |= runs the flush even when fputs has failed, where || would skip it.
    failed |= fflush(out) == EOF;
    // Also catches an error flag already set on the stream; errno may then still be 0, which is
    // reported as "unknown".
    failed |= ferror(out) != 0;
    if (failed) {
        fprintf(err, "trelmon: write error: %s\n", errno != 0 ? strerror(errno) : "unknown");
        return 1;
    }
    return 0;
}

/* The options, only as the whole command line. */
int TrelmonHostOption(int argc, char **argv, FILE *out, FILE *err) {
    // argc includes the program name: "trelmon --help x" gives 3, so it returns -1 and main passes
    // it to TrelmonMain.
    if (argc != 2) return -1;
    if (strcmp(argv[1], "--help") == 0 || strcmp(argv[1], "-h") == 0)
        return Answer(TrelmonHelpText, out, err);
    if (strcmp(argv[1], "--version") == 0 || strcmp(argv[1], "-V") == 0)
        return Answer(TrelmonVersionText, out, err);
    // A lone argument that is no option, such as a swap path, ends here. The negative value stays
    // apart from Answer's 0 and 1, which main returns as the exit status.
    return -1;
}
