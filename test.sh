#!/usr/bin/env bash
# Installs what is missing, builds Debug, reads every source file with clang
# as well (the Mac's compiler), and runs every test through CTest in a
# private HOME, a private D-Bus session with an unlocked gnome-keyring, and
# the offscreen Qt platform. Extra arguments go to ctest (e.g. -R unit_listing).
set -euo pipefail
cd "$(dirname "$0")"
step() { printf '== %s\n' "$*"; }

step "setup"
./scripts/setup.sh

step "configure (Debug)"
[ -f build/debug/build.ninja ] || cmake -S . -B build/debug -G Ninja -DCMAKE_BUILD_TYPE=Debug >/dev/null

step "build"
cmake --build build/debug -j"$(nproc)"

step "clang (syntax and warnings, as errors in the project's code)"
./scripts/clang-check.sh build/debug

step "test"
# Cases marked serial in tests/CMakeLists.txt run alone; the rest overlap.
exec ./scripts/test-session.sh ctest --test-dir build/debug --output-on-failure -j"$(nproc)" "$@"
