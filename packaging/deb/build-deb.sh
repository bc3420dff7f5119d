#!/usr/bin/env bash
# Builds the Debian package trelvo_VERSION_ARCH.deb in OUT_DIR.  The program
# is built for it in OUT_DIR/deb-build with Debian's build flags and linked
# against the shared libraries, as a distribution links it: a static program
# would carry its own copy of ncurses and of the C library, which no
# security update of theirs reaches.  From a staged install (prefix /usr)
# the package takes the stripped program, the manual page and the changelog
# compressed as Debian does, the copyright file and the bash completion.
# Depends comes from the shared libraries the program needs; a static
# program (TRELVO_STATIC=ON in PKG_CMAKE_FLAGS) needs none, and Built-Using
# then names the sources of the libraries it holds.
# Usage: build-deb.sh SOURCE_DIR OUT_DIR
set -euo pipefail
src=$(cd "$1" && pwd)
mkdir -p "$2"
out=$(cd "$2" && pwd)
here=$src/packaging/deb
maintainer=${TRELVO_MAINTAINER:-"Trelvo maintainers <maintainers@users.noreply.c-seed-d603e6ae.example>"}
jobs=${JOBS:-$(nproc 2>/dev/null || echo 2)}

for tool in dpkg-deb dpkg-query strip gzip; do
  command -v "$tool" >/dev/null || { echo "build-deb.sh: $tool is needed to build the package" >&2; exit 1; }
done

# Debian's hardening flags where dpkg-buildflags is installed.
cxxflags="" ldflags=""
if command -v dpkg-buildflags >/dev/null; then
  export DEB_BUILD_MAINT_OPTIONS=${DEB_BUILD_MAINT_OPTIONS:-hardening=+all}
  cxxflags="$(cd "$src" && dpkg-buildflags --get CXXFLAGS) $(dpkg-buildflags --get CPPFLAGS)"
  ldflags=$(dpkg-buildflags --get LDFLAGS)
fi
build=$out/deb-build
# shellcheck disable=SC2086  # PKG_CMAKE_FLAGS holds several words
cmake -S "$src" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTRELVO_STATIC=OFF \
  -DTRELVO_BENCH=OFF -DBUILD_TESTING=OFF "-DCMAKE_CXX_FLAGS=$cxxflags" "-DCMAKE_C_FLAGS=$cxxflags" \
  "-DCMAKE_EXE_LINKER_FLAGS=$ldflags" ${PKG_CMAKE_FLAGS:-} >/dev/null
cmake --build "$build" -j "$jobs" --target trelmon >/dev/null

# The version is the first entry of the changelog: "trelvo (1.10-1) ...".
version=$(sed -n '1s/^trelvo (\([^)]*\)).*/\1/p' "$src/debian/changelog")
[ -n "$version" ] || { echo "build-deb.sh: no version in $here/changelog" >&2; exit 1; }
arch=$(dpkg-deb --version >/dev/null && dpkg --print-architecture)
# Every file of the package carries the changelog's date.
if [ -z "${SOURCE_DATE_EPOCH:-}" ]; then
  SOURCE_DATE_EPOCH=$(date -d "$(sed -n 's/^ -- .*>  //p' "$src/debian/changelog" | head -1)" +%s)
fi
export SOURCE_DATE_EPOCH

work=$out/deb
root=$work/root
rm -rf "$work"
mkdir -p "$root"
DESTDIR=$root cmake --install "$build" --prefix /usr >/dev/null

bin=$root/usr/bin/trelmon
# As dh_strip does: no debugging symbols, no build notes.
strip --strip-unneeded --remove-section=.comment --remove-section=.note "$bin"
gzip -n -9 "$root/usr/share/man/man1/trelmon.1"
doc=$root/usr/share/doc/trelvo
mkdir -p "$doc"
cp "$here/copyright" "$doc/copyright"
gzip -n -9 -c "$src/debian/changelog" >"$doc/changelog.Debian.gz"

# Relations.  A dynamic program depends on the packages of its libraries.
# A static one maps none: what it needs at run time is the terminfo
# database, whose common entries come with ncurses-base, an essential
# package that no package names.
relations=""
if readelf -d "$bin" 2>/dev/null | grep -q '(NEEDED)'; then
  command -v dpkg-shlibdeps >/dev/null || { echo "build-deb.sh: dpkg-shlibdeps is needed for a dynamic program" >&2; exit 1; }
  shl=$work/shlibdeps
  mkdir -p "$shl/debian"
  printf 'Source: trelvo\n\nPackage: trelvo\nArchitecture: any\n' >"$shl/debian/control"
  depends=$(cd "$shl" && dpkg-shlibdeps -O -e"$bin" 2>/dev/null | sed -n 's/^shlibs:Depends=//p')
  [ -n "$depends" ] || { echo "build-deb.sh: dpkg-shlibdeps found no packages for $bin" >&2; exit 1; }
  relations="Depends: $depends"$'\n'
else
  # The sources of the archives a static C++ program with ncurses holds.
  cxx=$(sed -n 's/^CMAKE_CXX_COMPILER:[A-Z]*=//p' "$build/CMakeCache.txt")
  built=()
  for archive in libc.a libstdc++.a libgcc.a libgcc_eh.a libncursesw.a libtinfo.a; do
    path=$(readlink -f "$("${cxx:-c++}" -print-file-name="$archive")")
    [ -f "$path" ] || continue
    owner=$(dpkg-query -S "$path" 2>/dev/null | head -1 | cut -d: -f1) || true
    [ -n "$owner" ] || continue
    built+=("$(dpkg-query -W -f='${source:Package} (= ${source:Version})' "$owner")")
  done
  if [ ${#built[@]} -gt 0 ]; then
    relations="Built-Using: $(printf '%s\n' "${built[@]}" | sort -u | paste -sd, - | sed 's/,/, /g')"$'\n'
  fi
fi
relations+="Suggests: bash-completion"$'\n'

# Modes as Debian ships them, whatever the umask was.
find "$root" -type d -exec chmod 0755 {} +
find "$root" -type f -exec chmod 0644 {} +
chmod 0755 "$bin"

# Installed-Size counts each file in KiB, rounded up, and 1 for each
# directory, as dpkg-gencontrol does.
size=$(cd "$root" && find . -mindepth 1 -printf '%y %s\n' |
  awk '$1 == "f" { n += int(($2 + 1023) / 1024); next } { n += 1 } END { print n }')

mkdir -p "$root/DEBIAN"
sed -e "s|@VERSION@|$version|" -e "s|@ARCH@|$arch|" -e "s|@MAINTAINER@|$maintainer|" \
  -e "s|@INSTALLED_SIZE@|$size|" "$here/control" |
  awk -v rel="$relations" '{ if (index($0, "@RELATIONS@") == 1) { printf "%s", rel; sub(/^@RELATIONS@/, "") } print }' \
  >"$root/DEBIAN/control"
(cd "$root" && find usr -type f -print0 | LC_ALL=C sort -z | xargs -0 md5sum) >"$root/DEBIAN/md5sums"
chmod 0644 "$root/DEBIAN/control" "$root/DEBIAN/md5sums"
find "$root" -exec touch -h -d "@$SOURCE_DATE_EPOCH" {} +

deb=$out/trelvo_${version}_${arch}.deb
dpkg-deb --root-owner-group -Zxz --build "$root" "$deb" >/dev/null
echo "$deb"
