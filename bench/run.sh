#!/usr/bin/env bash
# One command for the benchmarks: builds Release and runs each, sending the
# program's console lines to a file and printing the figures.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/setup.sh
[ -f build/release/build.ninja ] && grep -q 'KESTRUNE_BUILD_BENCH:BOOL=ON' build/release/CMakeCache.txt ||
  cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DKESTRUNE_BUILD_TESTS=OFF -DKESTRUNE_BUILD_BENCH=ON >/dev/null
cmake --build build/release -j"$(nproc)" --target bench_listing
out=build/release/bench-console.txt
echo "== listing benchmark (console lines in $out)"
build/release/bench/bench_listing "${1:-}" >"$out"
