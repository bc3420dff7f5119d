# SPDX-License-Identifier: MIT
# emulator_steps.sh - sourced by the tests that drive a real terminal
# emulator (xterm_e2e_test.sh, screen_e2e_test.sh): counting failures and
# waiting for what the emulator shows.

failures=0
fail() {
    echo "FAIL [$case]: $*"
    failures=$((failures + 1))
}

# Waits up to $1 tenths of a second for the command after it to succeed.
wait_for() {
    local n=$1
    shift
    for _ in $(seq "$n"); do "$@" && return 0; sleep 0.1; done
    return 1
}
