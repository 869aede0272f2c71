#!/usr/bin/env bash
# Runs the load check for longer: each of its cases repeats its round the
# given number of times (default 10) in one world, so the store and both
# repositories keep growing, and the whole binary runs that way the given
# number of passes (default 1). Prints one line of figures per round and
# keeps the full output in build/soak.log.
#   scripts/soak.sh [rounds] [passes] [gtest filter]
set -euo pipefail
cd "$(dirname "$0")/.."
rounds="${1:-10}"
passes="${2:-1}"
filter="${3:-*}"
bin=build/debug/tests/faults/faults_load
log=build/soak.log

echo "soak: building $bin"
flock /tmp/kestrune-build.lock cmake --build build/debug -j2 --target faults_load >/dev/null

: >"$log"
failed=0
for pass in $(seq 1 "$passes"); do
  echo "soak: pass $pass of $passes, $rounds rounds per case"
  start=$(date +%s)
  status=0
  KESTRUNE_LOAD_ROUNDS="$rounds" ./scripts/test-session.sh "$bin" --gtest_filter="$filter" \
    >>"$log" 2>&1 || status=$?
  grep -aE '^\[load\]|^\[  (FAILED|PASSED) |Failure$' "$log" | tail -n +"$((${seen:-0} + 1))" || true
  seen=$(grep -acE '^\[load\]|^\[  (FAILED|PASSED) |Failure$' "$log" || true)
  echo "soak: pass $pass took $(($(date +%s) - start)) s, exit $status"
  [ "$status" -eq 0 ] || failed=1
done
if [ "$failed" -eq 0 ]; then echo "soak: all passes passed"; else echo "soak: FAILED, see $log"; exit 1; fi
