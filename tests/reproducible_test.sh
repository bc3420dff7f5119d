#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Reproducible builds: the program built from two copies of the tree at
# different paths, one after the other, under different TZ, LANG, umask and
# (when run as root) user, is the same file byte for byte; so are the
# dynamically linked one and, where debhelper is installed, make deb's
# package.  Both builds get the same SOURCE_DATE_EPOCH, from the last
# commit.  Only the program is built, not the tests.
# Usage: reproducible_test.sh SOURCE_DIR
set -uo pipefail
src=$(cd "$1" && pwd -P)
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
chmod 0755 "$tmp"
jobs=${JOBS:-2}
SOURCE_DATE_EPOCH=$("$src/scripts/source-date-epoch" "$src") || { echo "FAIL no SOURCE_DATE_EPOCH"; exit 1; }
export SOURCE_DATE_EPOCH

# The copies, as two clones would hold the tree.
one=$tmp/one/trelvo two=$tmp/second/a/much/longer/path/trelvo-copy
"$src/scripts/copy-tree" "$src" "$one" && "$src/scripts/copy-tree" "$src" "$two" ||
  { echo "FAIL the tree could not be copied"; exit 1; }

# The package too, where dpkg-buildpackage and debhelper are installed.
deb=
command -v dpkg-buildpackage >/dev/null && command -v dh >/dev/null && deb=1

# The second build as another user where this one may switch to it.
as_other=()
if [ "$(id -u)" -eq 0 ] && command -v setpriv >/dev/null && id nobody >/dev/null 2>&1; then
  chown -R nobody "$tmp/second"
  as_other=(setpriv --reuid=nobody --regid="$(id -g nobody)" --clear-groups)
fi

# build DIR UMASK TZ LANG [other]: the program static, then dynamic, and
# the package, into DIR/../out (outside the tree, so that make deb's copy
# of it holds only the tree).
build() {
  local dir=$1
  (
    cd "$dir" || exit 1
    umask "$2"
    # shellcheck disable=SC2086
    env -u LC_ALL -u LANGUAGE TZ="$3" LANG="$4" HOME="$dir/.." ${5:+"${as_other[@]}"} bash -ec '
      out=../out
      mkdir -p $out
      for static in ON OFF; do
        cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTRELVO_STATIC=$static \
          -DTRELVO_TESTS=OFF -DTRELVO_BENCH=OFF -DBUILD_TESTING=OFF >$out/build.log
        cmake --build build -j "$1" --target trelmon >>$out/build.log
        cp build/trelmon $out/trelmon-static-$static
      done
      if [ -n "$2" ]; then
        make -s deb BUILD=$out/deb JOBS="$1" >>$out/build.log 2>&1
        cp $out/deb/trelvo_*.deb $out/trelvo.deb
      fi' _ "$jobs" "$deb"
  ) || { echo "FAIL the build in $dir:"; tail -20 "$dir/../out/build.log"; exit 1; }
}
build "$one" 022 UTC C.UTF-8
sleep 2
build "$two" 077 Pacific/Chatham fr_FR.UTF-8 ${as_other:+other}

fail=0
for kind in static-ON static-OFF ${deb:+deb}; do
  case $kind in
    static-ON) name="static trelmon" file=trelmon-static-ON ;;
    static-OFF) name="dynamic trelmon" file=trelmon-static-OFF ;;
    deb) name="the package" file=trelvo.deb ;;
  esac
  a=$one/../out/$file b=$two/../out/$file
  if cmp -s "$a" "$b"; then
    echo "$name: the same bytes from both builds, sha256 $(sha256sum <"$a" | cut -d' ' -f1)"
  else
    echo "FAIL $name differs between the builds: $(cmp "$a" "$b")"
    fail=1
  fi
done
# Neither program names the directory it was built in.
for f in "$one"/../out/trelmon-* "$two"/../out/trelmon-*; do
  grep -qaF "$tmp" "$f" && { echo "FAIL $f names the build's path"; fail=1; }
done
[ -n "$deb" ] || echo "the package was not built: dpkg-buildpackage or debhelper is not installed"
echo "the second build: $( [ -n "${as_other[*]}" ] && echo "as nobody, ")2 s later, another path, TZ=Pacific/Chatham, LANG=fr_FR.UTF-8, umask 077"
exit "$fail"
