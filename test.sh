#!/usr/bin/env bash
# Installs what is missing, builds Debug, and runs every test through CTest
# in a private HOME, a private D-Bus session with an unlocked gnome-keyring,
# and the offscreen Qt platform; meanwhile clang (the Mac's compiler) reads
# every source file. Extra arguments go to ctest (e.g. -R unit_listing).
set -euo pipefail
cd "$(dirname "$0")"
step() { printf '== %s\n' "$*"; }

step "setup"
./scripts/setup.sh

step "configure (Debug)"
[ -f build/debug/build.ninja ] || cmake -S . -B build/debug -G Ninja -DCMAKE_BUILD_TYPE=Debug >/dev/null

step "build"
cmake --build build/debug -j"$(nproc)"

# The tests wait on tools, servers and each other for about half of the
# processor time they have; clang's pass takes that time (idle scheduling:
# it yields to any other process at once) instead of a minute of its own.
step "clang (syntax and warnings, as errors in the project's code; beside the tests)"
clang_log=build/debug/clang-check.log
idle=(chrt --idle 0)
"${idle[@]}" true 2>/dev/null || idle=(nice -n 19)
"${idle[@]}" ./scripts/clang-check.sh build/debug >"$clang_log" 2>&1 &
clang_pid=$!
# Not left running when the tests are cut short.
trap '[ -z "$clang_pid" ] || kill "$clang_pid" 2>/dev/null || true' EXIT

step "test"
# Cases marked serial in tests/CMakeLists.txt run alone; the rest overlap.
status=0
./scripts/test-session.sh ctest --test-dir build/debug --output-on-failure -j"$(nproc)" "$@" || status=$?

step "clang"
clang_status=0
wait "$clang_pid" || clang_status=$?
clang_pid=
if [ "$clang_status" = 0 ]; then
  tail -n 1 "$clang_log"
else
  cat "$clang_log"
  echo "clang: FAILED (the whole output is in $clang_log)"
  status=1
fi
exit "$status"
