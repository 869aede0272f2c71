#!/usr/bin/env bash
# Builds the frame-parser fuzz target with clang (libFuzzer + ASan + UBSan)
# and runs it for the given number of seconds (default 60) on the seed corpus.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${1:-60}"
out=build/fuzz
mkdir -p "$out/corpus"
bin="$out/fuzz_frames"
srcs=(tests/fuzz/fuzz_frames.cpp src/store/frame_codec.cpp)
if [ ! -x "$bin" ] || [ -n "$(find "${srcs[@]}" src/store/frame_codec.h src/model/json_read.h -newer "$bin")" ]; then
  echo "fuzz: building $bin"
  read -r -a qt_cflags <<<"$(pkg-config --cflags Qt6Core)"
  read -r -a qt_libs <<<"$(pkg-config --libs Qt6Core)"
  clang++-14 -std=c++20 -g -O1 -fPIC -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined \
    -Isrc "${qt_cflags[@]}" "${srcs[@]}" \
    "${qt_libs[@]}" -lz -o "$bin"
fi
echo "fuzz: running for ${seconds}s"
"$bin" -max_total_time="$seconds" -timeout=5 -rss_limit_mb=2048 -max_len=65536 -print_final_stats=1 \
  "$out/corpus" tests/fixtures/fuzz-frames 2>&1 | tail -n 12
