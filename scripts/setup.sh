#!/usr/bin/env bash
# Installs what building, running and testing Kestrune needs on Debian 12.
# Idempotent: a second run with everything present only checks and returns.
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cache="${KESTRUNE_CACHE:-$here/.cache}"
say() { printf 'setup: %s\n' "$*"; }

packages=(
  cmake ninja-build g++ pkg-config
  qt6-base-dev qt6-base-dev-tools libqt6opengl6-dev qtkeychain-qt6-dev
  libspdlog-dev libfmt-dev nlohmann-json3-dev zlib1g-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  fonts-material-design-icons-iconfont fonts-wqy-microhei
  dbus dbus-x11 gnome-keyring libsecret-tools
  xvfb xauth hyperfine python3 python3-pyftpdlib ca-certificates
  clang-14 libclang-rt-14-dev
  dpkg-dev fakeroot file lintian desktop-file-utils appstream shellcheck python3-yaml
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
# Node.js runs the S3 test server and npm installs it. They are looked for as
# commands, not as Debian packages: a machine may bring its own Node.js (with
# npm inside it), whose package conflicts with Debian's npm.
command -v node >/dev/null || missing+=(nodejs)
command -v npm >/dev/null || missing+=(npm)

as_root() { if [ "$(id -u)" = 0 ]; then "$@"; else sudo "$@"; fi; }

if [ ${#missing[@]} -gt 0 ]; then
  say "installing ${missing[*]}"
  as_root apt-get update -qq
  DEBIAN_FRONTEND=noninteractive as_root apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

# Debian 12 ships restic 0.14 (no "summary" in its snapshot list) and rclone
# 1.60 (no mega, pikpak, protondrive or linkbox backend, no "serve s3"). The
# newer suites' packages are fetched through a private apt state, so the
# system's own sources stay untouched, and only the binaries are unpacked.
# The mirror is the one the system already uses; only the suite differs.
debian_mirror() {
  local f uri
  for f in /etc/apt/sources.list.d/*.sources; do
    [ -f "$f" ] || continue
    # deb822: the URIs of a stanza whose suites hold the system's own release.
    uri=$(awk -v rel="$release" '
      /^[[:space:]]*$/ { if (u != "" && s ~ ("(^| )" rel "( |$)")) { print u; found = 1; exit } u = ""; s = ""; next }
      /^URIs:/ { u = $2 } /^Suites:/ { $1 = ""; s = $0 }
      END { if (!found && u != "" && s ~ ("(^| )" rel "( |$)")) print u }' "$f")
    [ -n "$uri" ] && { echo "$uri"; return; }
  done
  for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
    [ -f "$f" ] || continue
    uri=$(awk -v rel="$release" '$1 == "deb" { i = 2; if ($2 ~ /^\[/) { while ($i !~ /\]$/) i++; i++ }
      if ($(i + 1) == rel) { print $i; exit } }' "$f")
    [ -n "$uri" ] && { echo "$uri"; return; }
  done
}

# version_at_least TOOL_BINARY MINIMUM
version_at_least() {
  local v
  [ -x "$1" ] || return 1
  v=$("$1" version 2>/dev/null | head -n1 | awk '{print $2}' | sed 's/^v//; s/-.*//')
  [ -n "$v" ] && printf '%s\n%s\n' "$v" "$2" | sort -V -C -r 2>/dev/null
}

# fetch_tool PACKAGE SUITE MINIMUM: unpacks PACKAGE from SUITE into $cache/PACKAGE.
fetch_tool() {
  local pkg=$1 suite=$2 minimum=$3 bin="$cache/$1/usr/bin/$1"
  version_at_least "$bin" "$minimum" && return 0
  [ -n "$mirror" ] || { echo "setup: no Debian mirror found in /etc/apt for $release" >&2; exit 1; }
  say "fetching $pkg >= $minimum from Debian $suite"
  local apt_dir="$cache/apt-$suite"
  mkdir -p "$apt_dir/lists/partial" "$apt_dir/archives/partial" "$apt_dir/etc" "$apt_dir/cache"
  printf 'deb [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] %s %s main\n' "$mirror" "$suite" \
    >"$apt_dir/etc/sources.list"
  : >"$apt_dir/status"
  local apt_opts=(
    -o "Dir::Etc::SourceList=$apt_dir/etc/sources.list"
    -o "Dir::Etc::SourceParts=-"
    -o "Dir::State::Lists=$apt_dir/lists"
    -o "Dir::State::Status=$apt_dir/status"
    -o "Dir::Cache=$apt_dir/cache"
    -o "Dir::Cache::Archives=$apt_dir/archives"
    -o "Debug::NoLocking=1"
    -o "APT::Sandbox::User=root"
  )
  apt-get "${apt_opts[@]}" update -qq
  rm -f "$apt_dir"/archives/"${pkg}"_*.deb
  (cd "$apt_dir/archives" && apt-get "${apt_opts[@]}" download "$pkg" >/dev/null)
  local deb
  # The one just downloaded (the older ones were removed above).
  deb=$(find "$apt_dir/archives" -maxdepth 1 -name "${pkg}_*.deb" -print -quit)
  rm -rf "${cache:?}/$pkg"
  dpkg-deb -x "$deb" "$cache/$pkg"
  version_at_least "$bin" "$minimum" || { echo "setup: $pkg from $deb is older than $minimum or does not run" >&2; exit 1; }
}

# shellcheck source=/dev/null
release=$(. /etc/os-release && echo "${VERSION_CODENAME:-bookworm}")
mirror=$(debian_mirror)
fetch_tool restic trixie 0.17.0
fetch_tool rclone sid 1.65.0
rclone_bin="$cache/rclone/usr/bin/rclone"
restic_bin="$cache/restic/usr/bin/restic"

# s3rver: an S3 server in plain JavaScript that the tests run on 127.0.0.1,
# since Debian's rclone has no "serve s3".
s3rver_version=3.7.1
s3rver_dir="$cache/s3rver"
if [ ! -x "$s3rver_dir/node_modules/.bin/s3rver" ] ||
  ! grep -q "\"version\": \"$s3rver_version\"" "$s3rver_dir/node_modules/s3rver/package.json" 2>/dev/null; then
  say "installing s3rver $s3rver_version"
  rm -rf "${s3rver_dir:?}"
  npm install --prefix "$s3rver_dir" "s3rver@$s3rver_version" \
    --no-audit --no-fund --no-update-notifier --loglevel=error >/dev/null
fi

say "ready (rclone $("$rclone_bin" version | head -n1 | awk '{print $2}'), restic $("$restic_bin" version | awk '{print $2}'))"
