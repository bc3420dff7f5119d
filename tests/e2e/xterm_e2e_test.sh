#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# xterm_e2e_test.sh - the monitor in a real xterm on a virtual X display:
# the screen is read with xterm's print-immediate action (bound to F12, sent
# with xdotool), which writes every cell with its attributes and colours.
#
# Usage: xterm_e2e_test.sh TRELMON
# Exit status 77 (skipped) where Xvfb, xterm or xdotool are missing or the
# display does not start.
#
# Cases: UTF-8; the C locale (xterm's own line drawing, bars in reverse
# video); line pieces drawn two cells wide (-cjk_width); the alternate
# screen switched off (titeInhibit), where the ending must erase the
# program's cells in the terminal's own colours.
set -u

trelmon=$(readlink -f "$1")
for tool in Xvfb xterm xdotool; do
    command -v "$tool" >/dev/null 2>&1 || { echo "SKIP: $tool is not installed"; exit 77; }
done

work=$(mktemp -d /tmp/trelvo-xterm-XXXXXX)
xvfb=
term=
cleanup() {
    [[ -n $term ]] && kill "$term" 2>/dev/null
    [[ -n $xvfb ]] && kill "$xvfb" 2>/dev/null
    wait 2>/dev/null
    [[ -n ${KEEP:-} ]] && echo "kept $work" || rm -rf "$work"
}
trap cleanup EXIT

mkdir -p "$work/swap" "$work/spool"
truncate -s 3M "$work/swap/SWAPPER.DAT" # a swap bar of 20 cells

# The display: Xvfb picks a free number and writes it on descriptor 3.
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$work/display" 2>"$work/xvfb.log" &
xvfb=$!
for _ in $(seq 200); do [[ -s $work/display ]] && break; sleep 0.1; done
[[ -s $work/display ]] || { echo "SKIP: Xvfb did not start: $(head -3 "$work/xvfb.log")"; exit 77; }
export DISPLAY=:$(head -1 "$work/display")

# shellcheck source=tests/e2e/emulator_steps.sh
. "$(dirname "$0")/emulator_steps.sh"

# The screen now, into $work/shot: one line a row, each cell as its SGR
# parameters and character (a trailing run of blanks is left out).
shot() {
    rm -f "$work"/print*
    local try
    for try in 1 2 3; do
        xdotool key --window "$win" F12 2>/dev/null
        wait_for 10 compgen -G "$work/print*" >/dev/null && break
    done
    compgen -G "$work/print*" >/dev/null || { echo "[$case] print-immediate wrote nothing" >&2; return 1; }
    sleep 0.1
    cat "$work"/print* >"$work/shot"
}

# The SGR parameters and the character of a cell (row, column), tab between.
cell() {
    sed -n "${1}p" "$work/shot" |
        awk -v col="$2" 'BEGIN { RS = "\033\\[" } NR == col + 2 { sub(/\n$/, ""); i = index($0, "m"); print substr($0, 1, i - 1) "\t" substr($0, i + 1) }'
}
char() { cell "$1" "$2" | cut -f2; }
sgr() { cell "$1" "$2" | cut -f1; }

# The text of a row, attributes left out.
row() { sed -n "${1}p" "$work/shot" | sed 's/\x1b\[[0-9;]*m//g; s/\x1b#5//'; }

has_text() { shot && row "$1" | grep -qF "$2"; }
bar_up() { shot && [[ $(char 15 44) == "█" || $(sgr 15 44) == *\;7\;* ]]; }

expect_char() { # row col char what
    local got
    got=$(char "$1" "$2")
    [[ $got == "$3" ]] || fail "$4: cell $1,$2 is '$got', not '$3'"
}

# After the program, a dot in the last column of every row: xterm's print
# leaves out a row's trailing blanks whatever their colours, so the cells
# before the dots are printed, and checked, with their attributes.
ruler='i=1; while [ $i -le 25 ]; do printf "\033[%d;80H." $i; i=$((i + 1)); done;'

# Opens an xterm with the given xterm options that starts the monitor with
# the given environment half a second later, as a user would in one already
# up; the window stays after the program ends, so that the ending can be
# read.  The shell between survives Ctrl-C (a trap, not an ignored signal,
# which the program would inherit).  Succeeds when the window is there: a
# busy machine (ctest runs the suite in parallel) may take seconds to map a
# new window, and waiting up to 40 s while the xterm lives costs nothing
# when it comes at once.
open_window() { # "xterm options" "environment"
    local opts=$1 env=$2
    rm -f "$work/rc"
    : >"$work/xterm.log"
    # shellcheck disable=SC2086
    xterm -T "trelvo-$case" -geometry 80x25 -u8 $opts \
        -xrm 'XTerm*allowSendEvents: true' \
        -xrm 'XTerm*printModeImmediate: 2' \
        -xrm "XTerm*printFileImmediate: $work/print" \
        -xrm 'XTerm*VT100.translations: #override <Key>F12: print-immediate()' \
        -e sh -c "trap : INT; sleep 0.5; cd '$work' && env $env '$trelmon' swap spool; echo \$? > rc; $ruler exec sleep 60" \
        2>>"$work/xterm.log" &
    term=$!
    win=
    for _ in $(seq 400); do
        win=$(xdotool search --name "^trelvo-$case\$" 2>/dev/null | head -1)
        [[ -n $win ]] && return 0
        kill -0 "$term" 2>/dev/null || return 1
        sleep 0.1
    done
    return 1
}

# Why a window did not come: the xterm's state and what it and the X
# server said.
window_why() {
    if kill -0 "$term" 2>/dev/null; then
        printf 'the xterm still runs'
    else
        wait "$term"
        printf 'the xterm ended with status %s' "$?"
    fi
    printf '; xterm said: %s; Xvfb said: %s' \
        "$(tail -5 "$work/xterm.log" | tr '\n' ' ')" "$(tail -5 "$work/xvfb.log" | tr '\n' ' ')"
}

# Starts the monitor in a new xterm (see open_window) and waits for its
# first full screen.
windows=0 # the windows that came
start() { # "xterm options" "environment"
    local try
    # A new xterm is tried up to three times: its window, which comes before
    # the monitor starts, depends on the X server and the machine's load,
    # not on the program under test.
    for try in 1 2 3; do
        open_window "$@" && break
        echo "[$case] try $try: no xterm window; $(window_why)"
        stop
    done
    if [[ -z $win ]]; then
        # As with an X server that does not start, an xterm that never opens
        # a window here tells nothing of the program.
        ((windows > 0)) || { echo "SKIP: xterm opens no window here"; exit 77; }
        fail "no xterm window"
        return 1
    fi
    windows=$((windows + 1))
    wait_for 150 has_text 3 "Written by Quenmoss" || { fail "no title"; return 1; }
    # The swap bar's 20th cell, a block or a blank in reverse video.
    wait_for 150 bar_up || fail "no swap bar"
    sleep 0.3
    shot
}

stop() {
    kill "$term" 2>/dev/null
    wait "$term" 2>/dev/null
    term=
}

# Ctrl-C, the notice, ESC: status 255, and the screen as found.
end_with_ctrl_c() {
    xdotool key --window "$win" ctrl+c 2>/dev/null
    wait_for 150 has_text 4 "Ctrl-Break or Ctrl-C user intervention received" || fail "no notice after Ctrl-C"
    expect_char 3 1 "$(piece ├)" "notice"
    expect_char 3 80 "$(piece ┤)" "notice"
    xdotool key --window "$win" Escape 2>/dev/null
    wait_for 150 test -s "$work/rc" || { fail "still running after ESC"; return; }
    [[ $(cat "$work/rc") == 255 ]] || fail "exit status $(cat "$work/rc")"
    wait_for 30 has_text 25 "." || fail "no ruler after the ending"
    # Nothing drawn, nothing coloured: every cell before the ruler's dots is
    # a blank in the terminal's defaults.
    local left
    left=$(sed 's/\r//g; s/\x1b#5//; s/\x1b\[0m//g; s/\.$//' "$work/shot" | tr -d ' \n')
    [[ -z $left ]] || fail "the ending left cells behind: $(printf '%q' "${left:0:120}")"
}

# A line piece as the case draws it: the line characters (xterm prints its
# own line drawing as them too), or their ASCII look-alikes.
lines=unicode
piece() {
    if [[ $lines == unicode ]]; then
        printf '%s' "$1"
    else
        case $1 in ─) printf '-' ;; │) printf '|' ;; *) printf '+' ;; esac
    fi
}

# The boxes and the swap bar; $1 is how a bar cell shows: "block" or
# "reverse".
expect_monitor() {
    expect_char 1 25 "$(piece ┌)" "title"
    expect_char 1 51 "$(piece ┐)" "title"
    expect_char 2 25 "$(piece │)" "title"
    expect_char 2 51 "$(piece │)" "title"
    expect_char 4 51 "$(piece ┘)" "title"
    expect_char 5 3 "$(piece ┌)" "gauge"
    expect_char 8 77 "$(piece ┘)" "gauge"
    row 2 | grep -qF "Trelvo V1.10" || fail "no title text"
    [[ $(sgr 2 28) == *44* ]] || fail "the title is not on blue: $(sgr 2 28)"
    for col in 25 44; do
        if [[ $1 == block ]]; then
            expect_char 15 "$col" "█" "swap bar"
        else
            [[ $(char 15 "$col") == " " && $(sgr 15 "$col") == *\;7\;* ]] || fail "swap bar cell $col: $(cell 15 "$col")"
        fi
    done
    [[ $(sgr 15 45) != *\;7\;* && $(char 15 45) == " " ]] || fail "swap bar too long: $(cell 15 45)"
}

case=utf8
if start "" "TERM=xterm LANG=C.UTF-8 LC_ALL=C.UTF-8"; then
    expect_monitor block
    end_with_ctrl_c
fi
stop

case=C
if start "" "TERM=xterm LANG=C LC_ALL=C"; then
    expect_monitor reverse
    end_with_ctrl_c
fi
stop

# Line pieces two cells wide, Unicode's and xterm's own alike: the monitor
# draws ASCII, so the layout keeps its 80 columns.
case=cjk
lines=ascii
if start "-cjk_width" "TERM=xterm LANG=C.UTF-8 LC_ALL=C.UTF-8"; then
    expect_monitor reverse
    end_with_ctrl_c
fi
stop
lines=unicode

# No alternate screen: the program draws on the main screen, which its
# ending must leave blank in the terminal's colours.
case=titeInhibit
if start "-xrm XTerm*titeInhibit:true" "TERM=xterm LANG=C LC_ALL=C"; then
    expect_monitor reverse
    end_with_ctrl_c
fi
stop

if ((failures > 0)); then
    echo "$failures failures"
    exit 1
fi
echo "xterm: 4 cases passed"
