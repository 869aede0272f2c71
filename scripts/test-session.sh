#!/usr/bin/env bash
# Runs a command the way the tests need it: a throw-away HOME, a private D-Bus
# session with an unlocked gnome-keyring (the Secret Service), and Qt's
# offscreen platform. Nothing of the developer's own HOME is touched.
set -euo pipefail

if [ -z "${KESTRUNE_TEST_SESSION:-}" ]; then
  root=$(mktemp -d "${TMPDIR:-/tmp}/kestrune-test.XXXXXX")
  trap 'rm -rf "$root"' EXIT
  mkdir -p "$root/home" "$root/runtime"
  chmod 700 "$root/runtime"
  export HOME="$root/home" XDG_RUNTIME_DIR="$root/runtime"
  export XDG_CONFIG_HOME="$HOME/.config" XDG_DATA_HOME="$HOME/.local/share" XDG_CACHE_HOME="$HOME/.cache"
  export RCLONE_CONFIG="$HOME/.config/rclone/rclone.conf"
  export QT_QPA_PLATFORM=offscreen KESTRUNE_TEST_SESSION=1
  unset DISPLAY WAYLAND_DISPLAY DBUS_SESSION_BUS_ADDRESS
  status=0
  dbus-run-session -- "$0" "$@" || status=$?
  exit $status
fi

# Inside the private bus: start the keyring with a known password, unlocked.
eval "$(printf 'kestrune-test\n' | gnome-keyring-daemon --unlock --components=secrets 2>/dev/null)" || true
export GNOME_KEYRING_CONTROL
"$@"
