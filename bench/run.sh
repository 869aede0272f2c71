#!/usr/bin/env bash
# One command for the benchmarks: builds Release and runs each, sending the
# program's console lines to a file and printing the figures.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/setup.sh
# The same Release tree as ./run.sh.
[ -f build/release/build.ninja ] ||
  cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DKESTRUNE_BUILD_TESTS=OFF >/dev/null
cmake --build build/release -j"$(nproc)" --target bench_listing bench_transfers bench_repositories bench_store bench_folder_page bench_preview bench_tree bench_tasks bench_snapshot_index bench_snapshot_browser bench_snapshot_diff bench_retention_preview bench_plan_run bench_launch kestrune
out=build/release/bench-console.txt
echo "== listing benchmark (console lines in $out)"
build/release/bench/bench_listing "${1:-}" >"$out"
echo "== transfer benchmark (console lines in $out)"
build/release/bench/bench_transfers >>"$out"
echo "== repository listing benchmark (console lines in $out)"
build/release/bench/bench_repositories "${1:-}" >>"$out"
echo "== task store benchmark"
build/release/bench/bench_store >>"$out"
echo "== folder page benchmark"
build/release/bench/bench_folder_page >>"$out"
echo "== transfer preview benchmark"
build/release/bench/bench_preview >>"$out"
echo "== remote tree benchmark"
build/release/bench/bench_tree >>"$out"
echo "== task list benchmark"
build/release/bench/bench_tasks >>"$out"
echo "== snapshot index benchmark (the first run makes a repository of 1,000,000 files)"
build/release/bench/bench_snapshot_index "${1:-}" >>"$out"
echo "== snapshot browser benchmark (the page over the same snapshot)"
build/release/bench/bench_snapshot_browser "${1:-}" >>"$out"
echo "== snapshot comparison benchmark (the first run makes a second snapshot of the same tree)"
build/release/bench/bench_snapshot_diff "${1:-}" >>"$out"
echo "== retention preview benchmark (the first run makes a repository of 2,000 snapshots)"
build/release/bench/bench_retention_preview "${1:-}" >>"$out"
echo "== plan run benchmark (a plan run headless against restic backup alone; private session bus)"
./scripts/test-session.sh build/release/bench/bench_plan_run >"$out.plan" 2>&1 || { cat "$out.plan"; exit 1; }
grep -E "^(plan run|processes left)" "$out.plan"
echo "== launch benchmark (first frame and remote list, against tools that answer at once; Xvfb)"
# The inner shell expands DISPLAY and XAUTHORITY: xvfb-run sets them for it.
# shellcheck disable=SC2016
xvfb-run -a -s "-screen 0 1400x900x24" bash -c \
  'KESTRUNE_BENCH_DISPLAY="$DISPLAY" KESTRUNE_BENCH_XAUTHORITY="${XAUTHORITY:-}" ./scripts/test-session.sh build/release/bench/bench_launch' \
  >"$out.launch" 2>&1 || { cat "$out.launch"; exit 1; }
grep -E "^launch" "$out.launch"
