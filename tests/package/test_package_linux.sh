#!/usr/bin/env bash
# The Debian package as a user gets it: built by scripts/package-linux.sh from
# an already built tree (no second build of the program), checked by lintian,
# desktop-file-validate and appstreamcli, unpacked with dpkg-deb -x and started
# from there offscreen in a private HOME with an rclone alias remote. As root
# with dpkg free, it is also installed with dpkg -i, started from /usr/bin,
# and removed, leaving nothing under /opt/kestrune.
#
#   tests/package/test_package_linux.sh <build tree>
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
build=$(realpath "${1:?the build tree to package}")
work=$(mktemp -d "${TMPDIR:-/tmp}/kestrune-package.XXXXXX")
program_pid=""
installed_here=""
cleanup() {
  [ -n "$program_pid" ] && kill -9 "$program_pid" 2>/dev/null
  [ -n "$installed_here" ] && dpkg -r kestrune >/dev/null 2>&1
  rm -rf "$work"
}
trap cleanup EXIT

failures=0
passes=0
pass() { printf 'ok     %s\n' "$*"; passes=$((passes + 1)); }
fail() { printf 'FAILED %s\n' "$*"; failures=$((failures + 1)); }
# check WHAT COMMAND...: one command, so a test of several parts is a function.
check() { local what=$1; shift; if "$@"; then pass "$what"; else fail "$what"; fi; }
# No file and no link, not even a dangling one.
gone() { [ ! -e "$1" ] && [ ! -L "$1" ]; }
started=$(date +%s)

# The version in Debian's form: a build after a release sorts after it, and
# nothing but a Debian version comes out.
while read -r given expected; do
  got=$("$here/scripts/package-linux.sh" --debian-version "$given" 2>/dev/null || echo refused)
  check "Debian version of $given is $expected" [ "$got" = "$expected" ]
done <<'TABLE'
0.1.0 0.1.0
0.1.0-12-gabc1234 0.1.0+git12.gabc1234
0.1.0-12-gabc1234-dirty 0.1.0+git12.gabc1234.dirty
0.1.0-dirty 0.1.0+dirty
0.1.0-gabc1234 0.1.0+gabc1234
0.1.0_x refused
TABLE
sorts_later() {
  dpkg --compare-versions 0.1.0+git12.gabc1234 gt 0.1.0 &&
    dpkg --compare-versions 0.1.0+git13.g0000000 gt 0.1.0+git12.gabc1234
}
check "a later build sorts later" sorts_later

# Build the package from the tree as it is.
"$here/scripts/package-linux.sh" --build-dir "$build" --out "$work/out" >"$work/package.log" 2>&1 \
  || { cat "$work/package.log"; fail "package-linux.sh"; exit 1; }
version=$("$build/Kestrune.app/Contents/MacOS/kestrune" --version | awk '{ print $2 }')
deb_version=$("$here/scripts/package-linux.sh" --debian-version "$version")
deb="$work/out/kestrune_${deb_version}_$(dpkg --print-architecture).deb"
check "the package is named $(basename "$deb")" [ -f "$deb" ]
[ -f "$deb" ] || exit 1
printf '       packaged in %ss\n' "$(($(date +%s) - started))"

# What it holds and depends on.
dpkg-deb -c "$deb" | awk '{ print $6 }' | sed 's|^\./|/|' >"$work/contents"
for path in /opt/kestrune/MacOS/kestrune /opt/kestrune/Resources/rclone /opt/kestrune/Resources/restic \
  /opt/kestrune/Resources/MaterialIcons-Regular.ttf /opt/kestrune/Resources/assets/images/kestrune-icon.png \
  /usr/bin/kestrune /usr/share/applications/org.kestrune.Kestrune.desktop \
  /usr/share/metainfo/org.kestrune.Kestrune.metainfo.xml /usr/share/doc/kestrune/copyright \
  /usr/share/doc/kestrune/changelog.gz /usr/share/man/man1/kestrune.1.gz /usr/share/lintian/overrides/kestrune; do
  check "it holds $path" grep -qx "$path" "$work/contents"
done
for size in 16 22 24 32 48 64 128 256 512; do
  check "it holds the ${size} px icon" grep -qx "/usr/share/icons/hicolor/${size}x${size}/apps/org.kestrune.Kestrune.png" "$work/contents"
done
no_test_files() {
  ! grep -Eq '/(tests|bench|screenshots|restic-templates)(/|$)|gtest|make_restic_templates|kestrune_host' "$1"
}
check "nothing of the tests or benchmarks is in it" no_test_files "$work/contents"
depends=$(dpkg-deb -f "$deb" Depends)
check "its libraries are dependencies (dpkg-shlibdeps)" grep -q 'libqt6widgets6' <<<"$depends"
check "the icon font is a dependency" grep -q 'fonts-material-design-icons-iconfont' <<<"$depends"
check "the package's version is $deb_version" [ "$(dpkg-deb -f "$deb" Version)" = "$deb_version" ]

# Unpacked where it lies.
root="$work/root"
dpkg-deb -x "$deb" "$root"
stripped() { ! file -L "$1" | grep -q 'not stripped'; }
check "the program in it is stripped" stripped "$root/opt/kestrune/MacOS/kestrune"
check "desktop-file-validate passes" desktop-file-validate "$root/usr/share/applications/org.kestrune.Kestrune.desktop"
check "appstreamcli validate passes" appstreamcli validate --no-net --no-color \
  "$root/usr/share/metainfo/org.kestrune.Kestrune.metainfo.xml"
if lintian --fail-on error --tag-display-limit 0 "$deb" >"$work/lintian.txt" 2>&1; then
  pass "lintian reports no error"
else
  fail "lintian reports errors"
fi
sed 's/^/       lintian: /' "$work/lintian.txt"
check "--version of the unpacked program, with no display" \
  [ "$(env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM "$root/usr/bin/kestrune" --version)" = "Kestrune $version" ]

# Starts the program at $1 offscreen in a new HOME with an alias remote, and
# waits for its console to say it found the tools in $2, showed the window
# and listed the remote.
start_and_look() {
  local program=$1 resources=$2 name=$3 home="$work/home-$3" log="$work/$3.log"
  mkdir -p "$home/files"
  (
    export HOME=$home XDG_CONFIG_HOME=$home/.config XDG_DATA_HOME=$home/.local/share \
      XDG_CACHE_HOME=$home/.cache RCLONE_CONFIG=$home/.config/rclone/rclone.conf
    "$resources/rclone" config create packaged-files alias remote="$home/files" >/dev/null 2>&1
    QT_QPA_PLATFORM=offscreen exec "$program" >"$log" 2>&1
  ) &
  program_pid=$!
  local waited=0
  until grep -q 'window shown' "$log" 2>/dev/null && grep -qF 'remote is [packaged-files]' "$log" 2>/dev/null; do
    kill -0 "$program_pid" 2>/dev/null || break
    [ $waited -ge 600 ] && break
    sleep 0.1
    waited=$((waited + 1))
  done
  check "$name: it found its tools in $resources" grep -qF "tools: $resources/rclone and $resources/restic" "$log"
  check "$name: it showed the window" grep -q 'window shown' "$log"
  check "$name: it listed the alias remote" grep -qF 'remote is [packaged-files]' "$log"
  check "$name: it was still running" kill -0 "$program_pid"
  kill -TERM "$program_pid" 2>/dev/null || true
  wait "$program_pid" 2>/dev/null || true
  program_pid=""
  [ "$failures" = 0 ] || sed 's/^/       console: /' "$log"
}
start_and_look "$root/usr/bin/kestrune" "$root/opt/kestrune/Resources" unpacked

# Installed, where this machine lets the test do it.
if [ "$(id -u)" != 0 ] || ! command -v dpkg >/dev/null; then
  echo "skip   dpkg -i: not root"
elif dpkg -s kestrune >/dev/null 2>&1; then
  echo "skip   dpkg -i: a kestrune package is installed here already; it is left alone"
elif ! dpkg -i "$deb" >"$work/dpkg.log" 2>&1; then
  cat "$work/dpkg.log"
  fail "dpkg -i"
  dpkg -r kestrune >/dev/null 2>&1 || true
else
  installed_here=1
  pass "dpkg -i"
  start_and_look /usr/bin/kestrune /opt/kestrune/Resources installed
  quiet() { "$@" >"$work/dpkg.log" 2>&1 || { cat "$work/dpkg.log"; return 1; }; }
  check "dpkg -r" quiet dpkg -r kestrune
  installed_here=""
  check "nothing is left under /opt/kestrune" [ ! -e /opt/kestrune ]
  check "/usr/bin/kestrune is gone" gone /usr/bin/kestrune
fi

printf 'package test, %ss: %s passed, %s failed\n' "$(($(date +%s) - started))" "$passes" "$failures"
[ "$failures" = 0 ]
