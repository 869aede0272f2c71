#!/usr/bin/env bash
# Builds the Debian package kestrune_<version>_<arch>.deb with cpack.
#
#   scripts/package-linux.sh [--build-dir DIR] [--out DIR]
#   scripts/package-linux.sh --debian-version VERSION   (prints VERSION in Debian's form)
#
# --build-dir: the build tree to package. By default build/package, a Release
#   tree without tests or benchmarks, configured here when it is missing.
#   Any other tree (./test.sh's build/debug) is packaged as it is: only the
#   program and its icons are brought up to date, nothing else is built, and
#   its tests and benchmarks are never part of the package.
# --out: where the .deb goes (default: the build tree).
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
say() { printf 'package-linux: %s\n' "$*"; }
die() { printf 'package-linux: %s\n' "$*" >&2; exit 1; }

# The program's version ("0.1.0", "0.1.0-12-gabc1234", "0.1.0-12-gabc1234-dirty")
# as a Debian version: no hyphen (there is no Debian revision), and a build
# after a release sorts after it: "0.1.0+git12.gabc1234", "…+git12.gabc1234.dirty".
debian_version() {
  local v
  v=$(printf '%s' "$1" | sed -E 's/^([0-9][0-9.]*)-([0-9]+)-g([0-9a-f]+)/\1+git\2.g\3/;
                                  s/^([0-9][0-9.]*)-g([0-9a-f]+)/\1+g\2/;
                                  s/^([0-9][0-9.]*)-dirty$/\1+dirty/;
                                  s/-dirty$/.dirty/')
  [[ $v =~ ^[0-9][A-Za-z0-9.+~]*$ ]] || die "cannot make a Debian version of '$1'"
  printf '%s\n' "$v"
}

build="$here/build/package"
out=""
while [ $# -gt 0 ]; do
  case $1 in
    --build-dir) [ $# -ge 2 ] || die "--build-dir needs a folder"; build=$2; shift 2 ;;
    --out) [ $# -ge 2 ] || die "--out needs a folder"; out=$2; shift 2 ;;
    --debian-version) [ $# -ge 2 ] || die "--debian-version needs a version"; debian_version "$2"; exit 0 ;;
    -h|--help) sed -n '2,13p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    *) die "unknown option '$1' (see --help)" ;;
  esac
done
build=$(realpath -m "$build")
out=$(realpath -m "${out:-$build}")

for tool in cmake cpack dpkg dpkg-shlibdeps gzip; do
  command -v "$tool" >/dev/null || die "$tool is missing: run scripts/setup.sh"
done

if [ ! -f "$build/CMakeCache.txt" ]; then
  [ "$build" = "$here/build/package" ] || die "$build is no build tree"
  say "configuring a Release tree in $build"
  cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DKESTRUNE_BUILD_TESTS=OFF -DKESTRUNE_BUILD_BENCH=OFF >/dev/null
fi
say "building the program in $build"
cmake --build "$build" -j"$(nproc)" --target kestrune kestrune_linux_icons kestrune_manual >/dev/null

program="$build/Kestrune.app/Contents/MacOS/kestrune"
version=$("$program" --version | awk 'NR == 1 { print $2 }')
[ -n "$version" ] || die "$program did not say its version"
deb_version=$(debian_version "$version")
arch=$(dpkg --print-architecture)

# Debian's changelog for this one build, dated by its commit when there is one.
files="$build/package-files"
mkdir -p "$files"
date=$(git -C "$here" log -1 --format=%aD 2>/dev/null || date -R)
maintainer=$(sed -n 's/^set(CPACK_PACKAGE_CONTACT "\(.*\)")$/\1/p' "$here/packaging/linux/CMakeLists.txt")
printf 'kestrune (%s) unstable; urgency=medium\n\n  * Kestrune %s.\n\n -- %s  %s\n' \
  "$deb_version" "$version" "$maintainer" "$date" | gzip -9n >"$files/changelog.gz"

say "packaging Kestrune $version as $deb_version ($arch)"
mkdir -p "$out"
rm -f "$out/kestrune_${deb_version}_${arch}.deb"
cpack --config "$build/CPackConfig.cmake" -B "$out" \
  -D CPACK_PACKAGE_VERSION="$deb_version" -D CPACK_DEBIAN_PACKAGE_VERSION="$deb_version" \
  -D CPACK_DEBIAN_PACKAGE_ARCHITECTURE="$arch" >"$files/cpack.log" 2>&1 \
  || { cat "$files/cpack.log" >&2; die "cpack failed"; }
deb="$out/kestrune_${deb_version}_${arch}.deb"
[ -f "$deb" ] || { cat "$files/cpack.log" >&2; die "cpack made no $deb"; }
rm -rf "$out/_CPack_Packages"
say "$deb"
