#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# screen_e2e_test.sh - the monitor in GNU screen, read with screen's
# hardcopy: the layout (every text where it belongs, so nothing drawn
# pushed the rest aside), Ctrl-C's notice, ESC, the exit status and the
# screen the ending leaves, in a UTF-8 and in the C locale.
#
# hardcopy writes characters only, and not the alternate character set's:
# the line pieces and colours are read by the libvterm and xterm tests.
#
# Usage: screen_e2e_test.sh TRELMON
# Exit status 77 (skipped) where GNU screen is missing or cannot start.
set -u

trelmon=$(readlink -f "$1")
command -v screen >/dev/null 2>&1 || { echo "SKIP: GNU screen is not installed"; exit 77; }

work=$(mktemp -d /tmp/trelvo-screen-XXXXXX)
session=trelvo-e2e-$$
cleanup() {
    screen -S "$session" -X quit >/dev/null 2>&1
    rm -rf "$work"
}
trap cleanup EXIT
mkdir -p "$work/swap" "$work/spool"
truncate -s 3M "$work/swap/SWAPPER.DAT"
printf 'defutf8 on\nstartup_message off\n' >"$work/screenrc"
# screen keeps its sockets where it may write, not in a system directory
# that may not exist.
export SCREENDIR=$work/sockets
mkdir -m 700 "$SCREENDIR"

# shellcheck source=tests/e2e/emulator_steps.sh
. "$(dirname "$0")/emulator_steps.sh"
copy() {
    rm -f "$work/copy" "$work/copied"
    screen -S "$session" -X hardcopy "$work/copy" >/dev/null 2>&1
    # The file is there before all of it is written.  screen carries out its
    # commands one at a time: once a second hardcopy has begun, the first is
    # whole.
    screen -S "$session" -X hardcopy "$work/copied" >/dev/null 2>&1
    wait_for 100 test -e "$work/copied"
}
row() { sed -n "${1}p" "$work/copy"; }
# Text at row, column (from 1), as the user sees it.  Columns count
# characters: GNU screen 5 writes a line piece as its UTF-8 bytes, 4.9 as one
# byte, and cut counts bytes in every locale; each UTF-8 sequence becomes one
# "?" first (the texts looked for are ASCII).
columns() { LC_ALL=C sed 's/[\xc0-\xf7][\x80-\xbf]*/?/g'; }
at() { copy && [[ $(row "$1" | columns | cut -c"$2"-) == "$3"* ]]; }
# Each gauge's thread draws its own box, in its own time after the title:
# a text is waited for, up to 5 s.
expect_at() {
    wait_for 50 at "$1" "$2" "$3" || fail "'$3' not at $1,$2: '$(row "$1")'"
}

for locale in C.UTF-8 C; do
    case=$locale
    rm -f "$work/rc"
    # The shell between survives Ctrl-C (a trap, not an ignored signal, which
    # the program would inherit).
    screen -U -dmS "$session" -c "$work/screenrc" \
        sh -c "trap : INT; cd '$work' && TERM=screen LANG=$locale LC_ALL=$locale '$trelmon' swap spool; echo \$? > rc; exec sleep 60"
    if ! wait_for 150 at 3 27 "Written by Quenmoss"; then
        if ! screen -ls "$session" >/dev/null 2>&1; then
            echo "SKIP: GNU screen does not start here"
            exit 77
        fi
        fail "no title: $(cat "$work/copy" 2>/dev/null | head -5)"
        screen -S "$session" -X quit >/dev/null 2>&1
        continue
    fi
    expect_at 2 27 " Trelvo V1.10"
    expect_at 6 5 "Total CPU usage     0...10...20...30...40...50...60...70...80...90..100"
    expect_at 10 5 "Largest contiguous  >......640.....512.....384.....256.....128........0"
    expect_at 14 5 "Swap file size      0....1024....2048....3072....4096....5120....6144.>"
    expect_at 15 5 "increase in KB"
    expect_at 23 5 "spool files in KB"

    screen -S "$session" -X stuff $'\003'
    wait_for 150 at 4 3 "Ctrl-Break or Ctrl-C user intervention received - Process terminated." ||
        fail "no notice after Ctrl-C: '$(row 4)'"
    expect_at 6 3 "Press ESC key to continue."
    screen -S "$session" -X stuff $'\033'
    if wait_for 150 test -s "$work/rc"; then
        [[ $(cat "$work/rc") == 255 ]] || fail "exit status $(cat "$work/rc")"
        copy
        [[ -z $(tr -d ' \n' <"$work/copy") ]] || fail "the ending left text behind: $(head -3 "$work/copy")"
    else
        fail "still running after ESC"
    fi
    screen -S "$session" -X quit >/dev/null 2>&1
    wait_for 30 sh -c "! screen -ls '$session' >/dev/null 2>&1"
done

if ((failures > 0)); then
    echo "$failures failures"
    exit 1
fi
echo "screen: 2 locales passed"
