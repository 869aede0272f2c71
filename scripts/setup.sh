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
  rclone fonts-material-design-icons-iconfont
  dbus dbus-x11 gnome-keyring libsecret-tools
  xvfb xauth hyperfine python3 ca-certificates
  clang-14 libclang-rt-14-dev
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done

as_root() { if [ "$(id -u)" = 0 ]; then "$@"; else sudo "$@"; fi; }

if [ ${#missing[@]} -gt 0 ]; then
  say "installing ${missing[*]}"
  as_root apt-get update -qq
  DEBIAN_FRONTEND=noninteractive as_root apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

# Debian 12 ships restic 0.14, whose JSON snapshot list lacks "summary" and
# "program_version". Fetch Debian 13's package through a private apt state so
# the system's own sources stay untouched, and unpack just the binary.
restic_bin="$cache/restic/usr/bin/restic"
restic_ok() {
  [ -x "$restic_bin" ] || return 1
  local v
  v=$("$restic_bin" version 2>/dev/null | awk '{print $2}')
  [ -n "$v" ] && printf '%s\n0.17.0\n' "$v" | sort -V -C -r 2>/dev/null
}
if ! restic_ok; then
  say "fetching restic >= 0.17 from Debian 13"
  apt_dir="$cache/apt"
  mkdir -p "$apt_dir/lists/partial" "$apt_dir/archives/partial" "$apt_dir/etc"
  cat >"$apt_dir/etc/sources.list" <<SRC
deb [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] http://deb.debian.org/debian trixie main
SRC
  : >"$apt_dir/status"
  apt_opts=(
    -o "Dir::Etc::SourceList=$apt_dir/etc/sources.list"
    -o "Dir::Etc::SourceParts=-"
    -o "Dir::State::Lists=$apt_dir/lists"
    -o "Dir::State::Status=$apt_dir/status"
    -o "Dir::Cache=$apt_dir/cache"
    -o "Dir::Cache::Archives=$apt_dir/archives"
    -o "Debug::NoLocking=1"
    -o "APT::Sandbox::User=root"
  )
  mkdir -p "$apt_dir/cache"
  apt-get "${apt_opts[@]}" update -qq
  (cd "$apt_dir/archives" && apt-get "${apt_opts[@]}" download restic >/dev/null)
  deb=$(ls -t "$apt_dir"/archives/restic_*.deb | head -n 1)
  rm -rf "$cache/restic"
  dpkg-deb -x "$deb" "$cache/restic"
  restic_ok || { echo "setup: restic from $deb is older than 0.17 or does not run" >&2; exit 1; }
fi

say "ready (rclone $(rclone version 2>/dev/null | head -n1 | awk '{print $2}'), restic $("$restic_bin" version | awk '{print $2}'))"
