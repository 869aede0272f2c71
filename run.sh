#!/usr/bin/env bash
# Installs what is missing, builds Release, assembles Kestrune.app and starts it.
set -euo pipefail
cd "$(dirname "$0")"
step() { printf '== %s\n' "$*"; }

if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ] && [ "$(uname)" != Darwin ]; then
  echo "run.sh: no display found. Use: xvfb-run -a ./run.sh" >&2
  exit 1
fi

step "setup"
./scripts/setup.sh

step "configure (Release)"
[ -f build/release/build.ninja ] || cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DKESTRUNE_BUILD_TESTS=OFF >/dev/null

step "build"
cmake --build build/release -j"$(nproc)" --target kestrune

step "launch build/release/Kestrune.app"
exec build/release/Kestrune.app/Contents/MacOS/kestrune "$@"
