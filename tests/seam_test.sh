#!/bin/sh
# SPDX-License-Identifier: MIT
# The test devices stay out of the shipped program: no symbol that an object
# of the test devices' library defines is in the program, and no host file of
# platform/ names one of their routines or tables.  And the families keep to
# their own: a host file includes of another family only its public headers
# (and the process family the kernel's private one: it is built on the
# kernel's records), and no file of the kernel includes another family's
# header or internal.h (what it has them do goes through its table,
# kKernelCalls).
#   seam_test.sh SOURCE_DIR PROGRAM TESTDEV_ARCHIVE OTHER_ARCHIVE...
set -eu
src=$1 program=$2 testdev=$3
shift 3
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

# Routines and data (global or file-local) that the objects define; weak and
# inline definitions are anyone's.
defined() { nm --defined-only "$@" 2>/dev/null | awk 'NF == 3 && $2 ~ /^[TtDdBbRr]$/ { print $3 }' | sort -u; }

defined "$testdev" > "$tmp/testdev"
defined "$@" > "$tmp/others"
# A file-local name that a host object defines too (a shared constant, a
# clone of a library template) says nothing about where it came from.
comm -23 "$tmp/testdev" "$tmp/others" > "$tmp/own"
[ -s "$tmp/own" ] || { echo "no symbols read from $testdev"; exit 1; }
nm "$program" | awk '{ print $NF }' | sort -u > "$tmp/program"
comm -12 "$tmp/own" "$tmp/program" > "$tmp/leaked"
if [ -s "$tmp/leaked" ]; then
    echo "the program holds symbols of the test devices:"
    c++filt < "$tmp/leaked"
    exit 1
fi

# The platform's names among them (the testdev:: API is the tests'), as the
# host files would spell them.
nm --defined-only -C "$testdev" | awk 'NF >= 3 && $2 ~ /^[TDBR]$/ { $1 = ""; $2 = ""; print }' |
    sed -n 's/^ *plat::\(.*::\)\{0,1\}\([A-Za-z_][A-Za-z0-9_]*\)\((.*\)\{0,1\}$/\2/p' | sort -u > "$tmp/names"
[ -s "$tmp/names" ] || { echo "no platform names read from $testdev"; exit 1; }
found=0
for f in $(cd "$src/platform" && find . -name '*.cpp' -o -name '*.h' | grep -v '^\./testdev' | grep -v '^\./testdev\.h$'); do
    if hit=$(grep -nwF -f "$tmp/names" "$src/platform/$f"); then
        echo "platform/${f#./} names the test devices:"
        echo "$hit"
        found=1
    fi
done

families="kernel process video kbd files memory"
for fam in $families; do
    for f in $(cd "$src/platform" && find "$fam" -name '*.cpp' -o -name '*.h'); do
        for other in $families; do
            [ "$other" = "$fam" ] && continue
            case $other in
                kernel) public='kernel\.h|cgroup\.h' ;;
                files) public='' ;;
                *) public="$other\.h" ;;
            esac
            [ "$fam/$other" = process/kernel ] && public="$public|private\.h"
            if hit=$(grep -n "^#include \"$other/" "$src/platform/$f" | grep -vE "\"$other/($public)\""); then
                echo "platform/$f includes a header of $other/ that is not its public one:"
                echo "$hit"
                found=1
            fi
        done
        [ "$fam" = kernel ] || continue
        if hit=$(grep -nE '^#include "((process|video|kbd|files|memory)/[^"]*|internal\.h)"' "$src/platform/$f"); then
            echo "platform/$f, of the kernel, includes another family's header:"
            echo "$hit"
            found=1
        fi
    done
done
exit $found
