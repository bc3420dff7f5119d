#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The bash completion offers, for each of the two arguments, the directories
# and the word NULL, and the two options as the first word only.
# Usage: completion_test.sh COMPLETION_FILE
set -uo pipefail
file=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
[ -f "$file" ] || { echo "no completion file $1"; exit 1; }
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
cd "$tmp" || exit 1
mkdir alpha alpha/inner 'beta dir' nulldir
touch afile alpha/file
ln -s alpha linked

# Sourced the way bash-completion loads it: in a fresh bash, with nothing
# defined beforehand.
complete_words() {  # CWORD WORD...: COMPREPLY, sorted, joined with '|'
    bash --norc --noprofile -c '
        source "$1" || exit 2
        shift
        COMP_CWORD=$1; shift
        COMP_WORDS=("$@")
        COMP_LINE="$*"
        _trelmon || exit 3
        [ ${#COMPREPLY[@]} -eq 0 ] || printf "%s\n" "${COMPREPLY[@]}"' _ "$file" "$@"
}

fail=0
check() {  # TITLE EXPECTED CWORD WORD...
    local title=$1 want=$2
    shift 2
    local got rc
    got=$(complete_words "$@")
    rc=$?
    got=$(printf '%s' "$got" | LC_ALL=C sort | paste -sd '|' -)
    [ "$rc" -eq 0 ] || got="(exit status $rc) $got"
    if [ "$got" != "$want" ]; then
        echo "FAIL $title: got '$got', expected '$want'"
        fail=1
    fi
}

check "first argument" "NULL|alpha|beta dir|linked|nulldir" 1 trelmon ""
check "second argument" "NULL|alpha|beta dir|linked|nulldir" 2 trelmon alpha ""
check "second after NULL" "NULL|alpha|beta dir|linked|nulldir" 2 trelmon NULL ""
check "a prefix: directories only, no file" "alpha" 1 trelmon a
check "into a directory" "alpha/inner" 2 trelmon NULL alpha/
check "nu: the directory and NULL" "NULL|nulldir" 1 trelmon nu
check "NULL in any case" "NULL" 2 trelmon alpha nUl
check "no match" "" 1 trelmon zzz
check "options" "--help|--version" 1 trelmon -
check "long option prefix" "--version" 1 trelmon --v
check "-h is taken whole" "" 1 trelmon -hx
check "no option as the second word" "" 2 trelmon alpha -
check "nothing after an option" "" 2 trelmon --help ""
check "nothing after two arguments" "" 3 trelmon NULL NULL ""

registered=$(bash --norc --noprofile -c 'source "$1" && complete -p trelmon' _ "$file")
if [ "$registered" != "complete -F _trelmon trelmon" ]; then
    echo "FAIL registration: $registered"
    fail=1
fi
[ "$fail" -eq 0 ] && echo "bash completion: 15 checks passed"
exit "$fail"
