#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# make install into a scratch DESTDIR lays out exactly the program, its
# manual page and its bash completion, the page renders without warnings, and
# make uninstall takes them away again.  Usage: install_test.sh SOURCE_DIR BUILD_DIR
set -euo pipefail
src=$1 build=$2
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
make -s -C "$src" install BUILD="$build" DESTDIR="$tmp" PREFIX=/usr >/dev/null
files=$(cd "$tmp" && find . -type f | sort | tr '\n' ' ')
want="./usr/bin/trelmon ./usr/share/bash-completion/completions/trelmon ./usr/share/man/man1/trelmon.1 "
[ "$files" = "$want" ] || { echo "installed: $files, expected: $want"; exit 1; }
warnings=$(groff -ww -z -man "$tmp/usr/share/man/man1/trelmon.1" 2>&1)
[ -z "$warnings" ] || { echo "groff: $warnings"; exit 1; }
if command -v man >/dev/null; then
  out=$(MANWIDTH=80 man -l "$tmp/usr/share/man/man1/trelmon.1" 2>&1 >/dev/null)
  [ -z "$out" ] || { echo "man -l: $out"; exit 1; }
fi
make -s -C "$src" uninstall BUILD="$build" DESTDIR="$tmp" PREFIX=/usr >/dev/null
left=$(cd "$tmp" && find . -type f | wc -l)
[ "$left" -eq 0 ] || { echo "left after uninstall: $(cd "$tmp" && find . -type f)"; exit 1; }
echo "install and uninstall: 3 files laid out and removed"
