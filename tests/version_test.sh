#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# One version everywhere: the version of project() in CMakeLists.txt (given
# by CMake) is the one the program's --version prints, the configured manual
# page's header and its quote of --version, the name of make dist's tarball,
# the package's version in debian/changelog (before the Debian revision), the
# newest release of CHANGELOG.md and the title screen's text.
# Usage: version_test.sh SOURCE_DIR VERSION TRELMON MANUAL_PAGE
set -uo pipefail
src=$1 version=$2 trelmon=$3 man=$4
fail=0
bad() { echo "FAIL $*"; fail=1; }

[[ $version =~ ^[0-9]+\.[0-9]+$ ]] || bad "CMake's project version '$version' is not MAJOR.MINOR"
# CMake read the version from the file this test reads it from.
written=$(sed -n 's/^project(trelvo VERSION \([^ )]*\).*/\1/p' "$src/CMakeLists.txt")
[ "$written" = "$version" ] || bad "CMakeLists.txt says '$written', the build was configured with '$version' (configure again)"

out=$("$trelmon" --version </dev/null 2>&1); rc=$?
[ "$rc" -eq 0 ] && [ "$out" = "trelmon (Trelvo) $version" ] || bad "--version: status $rc, '$out'"

th=$(grep -m1 '^\.TH ' "$man")
[ "$th" = ".TH TRELMON 1 \"$(sed -n 's/^.TH TRELMON 1 "\([^"]*\)".*/\1/p' "$man")\" \"Trelvo $version\" \"User Commands\"" ] ||
  bad "manual page header: $th"
grep -qx "\"trelmon (Trelvo) $version\"" "$man" || bad "the manual page does not quote 'trelmon (Trelvo) $version'"
grep -q '@[A-Z_]*@' "$man" && bad "the manual page has a placeholder left: $(grep '@[A-Z_]*@' "$man")"

dist=$(make -s -C "$src" dist-name) || bad "make dist-name"
[ "$dist" = "trelvo-$version" ] || bad "make dist names the tarball $dist.tar.gz"

deb=$(sed -n '1s/^trelvo (\([^)]*\)).*/\1/p' "$src/debian/changelog")
[ "${deb%-*}" = "$version" ] && [ "$deb" != "${deb%-*}" ] || bad "debian/changelog's first entry is '$deb', not $version-REVISION"

newest=$(sed -n 's/^## \[\([^]]*\)\].*/\1/p' "$src/CHANGELOG.md" | grep -vx Unreleased | head -1)
[ "$newest" = "$version" ] || bad "CHANGELOG.md's newest release is '$newest'"

grep -qF "\"Trelvo V$version - Written by Quenmoss\"" "$src/monitor/trelmon.cpp" ||
  bad "the title screen (monitor/trelmon.cpp) does not say Trelvo V$version"

[ "$fail" -eq 0 ] && echo "version $version: CMake, --version, manual page, make dist, debian/changelog, CHANGELOG.md, title"
exit "$fail"
