#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# make deb's package (dpkg-buildpackage on debian/): built into a scratch
# directory, listed with dpkg-deb -c, its control fields and relations
# checked, unpacked with dpkg-deb -x and the unpacked trelmon run there, the
# autopkgtests of debian/tests included; lintian where installed.
# Skipped (77) where dpkg-deb is missing.  Usage: package_test.sh SOURCE_DIR
set -uo pipefail
src=$(cd "$1" && pwd)
command -v dpkg-deb >/dev/null || { echo "dpkg-deb not installed: skipped"; exit 77; }
tmp=$(mktemp -d)
trap 'exec 3>&- 2>/dev/null; rm -rf "$tmp"' EXIT
fail=0
bad() { echo "FAIL $*"; fail=1; }

make -s -C "$src" deb BUILD="$tmp/out" JOBS=4 >"$tmp/build.log" 2>&1 ||
  { cat "$tmp/build.log"; echo "FAIL the package did not build"; exit 1; }
deb=$(tail -1 "$tmp/build.log")
arch=$(dpkg --print-architecture)
[ "$deb" = "$tmp/out/trelvo_1.10-1_$arch.deb" ] || bad "package file $deb"
[ -f "$deb" ] || { echo "FAIL no package at $deb"; exit 1; }

# The listing: exactly these paths, owned by root, with Debian's modes.
listing=$(dpkg-deb -c "$deb") || bad "dpkg-deb -c"
got=$(awk '{ print $1, $2, $6 }' <<<"$listing" | LC_ALL=C sort)
want=$(LC_ALL=C sort <<'LIST'
drwxr-xr-x root/root ./
drwxr-xr-x root/root ./usr/
drwxr-xr-x root/root ./usr/bin/
-rwxr-xr-x root/root ./usr/bin/trelmon
drwxr-xr-x root/root ./usr/share/
drwxr-xr-x root/root ./usr/share/bash-completion/
drwxr-xr-x root/root ./usr/share/bash-completion/completions/
-rw-r--r-- root/root ./usr/share/bash-completion/completions/trelmon
drwxr-xr-x root/root ./usr/share/doc/
drwxr-xr-x root/root ./usr/share/doc/trelvo/
-rw-r--r-- root/root ./usr/share/doc/trelvo/changelog.Debian.gz
-rw-r--r-- root/root ./usr/share/doc/trelvo/changelog.gz
-rw-r--r-- root/root ./usr/share/doc/trelvo/copyright
drwxr-xr-x root/root ./usr/share/man/
drwxr-xr-x root/root ./usr/share/man/man1/
-rw-r--r-- root/root ./usr/share/man/man1/trelmon.1.gz
LIST
)
[ "$got" = "$want" ] || bad "listing:"$'\n'"$got"$'\n'"expected:"$'\n'"$want"
# Every file carries the time of the last commit (SOURCE_DATE_EPOCH), not
# the time of the build.
epoch=$("$src/scripts/source-date-epoch" "$src")
times=$(dpkg-deb --fsys-tarfile "$deb" | TZ=UTC tar -tv --full-time | awk '{ print $4 " " $5 }' | sort -u)
[ "$times" = "$(TZ=UTC date -d "@$epoch" '+%Y-%m-%d %H:%M:%S')" ] || bad "file times $times, not those of the last commit"

field() { dpkg-deb -f "$deb" "$1"; }
[ "$(field Package)" = trelvo ] || bad "Package $(field Package)"
[ "$(field Version)" = 1.10-1 ] || bad "Version $(field Version)"
[ "$(field Architecture)" = "$arch" ] || bad "Architecture $(field Architecture)"
[ "$(field Section)" = utils ] || bad "Section $(field Section)"
[ -n "$(field Maintainer)" ] || bad "no Maintainer"
desc=$(field Description)
[ "$(wc -l <<<"$desc")" -ge 3 ] || bad "no long description: $desc"

x=$tmp/x
dpkg-deb -x "$deb" "$x" || bad "dpkg-deb -x"
bin=$x/usr/bin/trelmon

# Depends names the package of every shared library the program needs.
depends=$(field Depends)
needed=$(readelf -d "$bin" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p')
[ -n "$needed" ] || bad "the packaged program needs no shared library: is it static?"
IFS=',' read -ra named <<<"$(sed 's/ *([^)]*)//g; s/ //g' <<<"$depends")"
for lib in $needed; do
  # ldd names the dynamic loader by its path alone, without "=>".
  path=$(ldd "$bin" | awk -v l="$lib" '$1 == l && $2 == "=>" { print $3; exit }
    $1 ~ /^\// && $2 ~ /^\(/ { n = split($1, a, "/"); if (a[n] == l) { print $1; exit } }')
  owner=""
  for p in "$path" "$(readlink -f "$path")"; do
    # A path that dpkg diverts (the merged /usr moved the loader) is first
    # named in "diversion by PACKAGE from/to: PATH" lines; the owner's line
    # is "PACKAGE[:ARCH]: PATH".
    [ -n "$owner" ] || owner=$(dpkg-query -S "$p" 2>/dev/null | grep -v '^diversion by ' | head -1 | cut -d: -f1)
  done
  [ -n "$owner" ] || { bad "$lib: no package holds '$path'"; continue; }
  found=0
  for n in "${named[@]}"; do [ "$n" = "$owner" ] && found=1; done
  [ "$found" -eq 1 ] || bad "$lib from $owner, not in Depends: $depends"
done
readelf -S "$bin" | grep -q '\.debug_info' && bad "the program is not stripped"

# The unpacked program: the host options on standard output, status 0.
out=$("$bin" --version 2>&1); rc=$?
[ "$rc" -eq 0 ] && [ "$out" = "trelmon (Trelvo) 1.10" ] || bad "--version: status $rc, '$out'"
out=$("$bin" -h 2>/dev/null); rc=$?
[ "$rc" -eq 0 ] && [ "$(head -1 <<<"$out")" = "Usage: trelmon [swappath|NULL] [spoolpath|NULL]" ] ||
  bad "-h: status $rc, '$(head -1 <<<"$out")'"
# Without a terminal the usage report has no screen: status 255, nothing on
# standard output, and one line on standard error that says why.
"$bin" </dev/null >"$tmp/stdout" 2>"$tmp/stderr"; rc=$?
[ "$rc" -eq 255 ] || bad "no arguments without a terminal: status $rc"
[ ! -s "$tmp/stdout" ] || bad "no arguments without a terminal wrote on standard output: $(cat "$tmp/stdout")"
[ "$(cat "$tmp/stderr")" = "trelmon: standard output is not a terminal: nothing can be drawn" ] ||
  bad "no arguments without a terminal said: '$(cat "$tmp/stderr")'"
# On a terminal (script gives it one): the usage report until ESC, 255.
if command -v script >/dev/null; then
  mkfifo "$tmp/keys"
  TERM=xterm LANG=C.UTF-8 script -qec "stty rows 25 cols 80; exec '$bin'" /dev/null \
    <"$tmp/keys" >"$tmp/screen" 2>&1 &
  pid=$!
  exec 3>"$tmp/keys"
  usage='Command syntax error - Usage: TRELMON [swappath|NULL] [spoolpath|NULL]'
  for _ in $(seq 100); do
    grep -qF "$usage" "$tmp/screen" && break
    sleep 0.1
  done
  grep -qF "$usage" "$tmp/screen" || bad "no usage report on the terminal within 10 s"
  printf '\033' >&3
  exec 3>&-
  wait "$pid"; rc=$?
  [ "$rc" -eq 255 ] || bad "usage report on a terminal: status $rc after ESC"
fi

# Manual page and changelog compressed as Debian does (gzip -n: no name, no
# time stamp in the header); the page renders without warnings.
for gz in "$x/usr/share/man/man1/trelmon.1.gz" "$x/usr/share/doc/trelvo/changelog.Debian.gz" \
  "$x/usr/share/doc/trelvo/changelog.gz"; do
  gzip -t "$gz" || bad "$gz is not gzip"
  header=$(od -An -tx1 -N8 "$gz" | tr -d ' \n')
  [ "${header:6:10}" = 0000000000 ] || bad "$gz has a name or time stamp: $header"
done
warnings=$(zcat "$x/usr/share/man/man1/trelmon.1.gz" | groff -ww -z -man 2>&1)
[ -z "$warnings" ] || bad "manual page: $warnings"
zcat "$x/usr/share/doc/trelvo/changelog.Debian.gz" | head -1 | grep -q '^trelvo (1.10-1) ' ||
  bad "changelog does not start with 1.10-1"
head -1 "$x/usr/share/doc/trelvo/copyright" |
  grep -qx 'Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/' ||
  bad "copyright is not machine-readable"
grep -qx 'License: Expat' "$x/usr/share/doc/trelvo/copyright" || bad "copyright does not name the Expat licence"
# The upstream changelog is CHANGELOG.md.
cmp -s <(zcat "$x/usr/share/doc/trelvo/changelog.gz") "$src/CHANGELOG.md" || bad "changelog.gz is not CHANGELOG.md"
reg=$(bash --norc --noprofile -c 'source "$1" && complete -p trelmon' _ \
  "$x/usr/share/bash-completion/completions/trelmon" 2>&1)
[ "$reg" = "complete -F _trelmon trelmon" ] || bad "completion: $reg"

# The package's autopkgtests on the unpacked program: --version, and a run
# in a pseudo-terminal ended by Ctrl-C and ESC.
for t in version pty-run; do
  (cd "$src" && TRELMON=$bin "debian/tests/$t") >"$tmp/$t.log" 2>&1 || { cat "$tmp/$t.log"; bad "debian/tests/$t"; }
done

# lintian: no error, and no warning but the one a package outside Debian
# cannot help (its first changelog entry closes no bug).
if command -v lintian >/dev/null; then
  report=$(lintian --allow-root "$deb" 2>&1 | grep -v 'root privileges')
  echo "lintian: ${report:-clean}"
  grep -E '^[EW]: ' <<<"$report" | grep -v ' initial-upload-closes-no-bugs ' && bad "lintian"
else
  echo "lintian not installed: not run"
fi

[ "$fail" -eq 0 ] && echo "package $(basename "$deb"): built, listed, unpacked and run"
exit "$fail"
