#!/usr/bin/env bash
# Builds the picture generator and redraws assets/images: one tile per provider
# picture named in the provider tables, plus the program icon. The pictures listed in
# scripts/brand_icons.txt are brand marks (scripts/make_brand_icons.sh) and stay as they are.
#   scripts/make_icons.sh            (build dir: build/make_icons)
#   BUILD_DIR=/tmp/icons scripts/make_icons.sh
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${BUILD_DIR:-$here/build/make_icons}"
say() { printf 'make_icons: %s\n' "$*"; }

say "configuring in $build"
cmake -S "$here/scripts/make_icons" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
say "building"
cmake --build "$build" -j2 >/dev/null
say "drawing into $here/assets/images"
QT_QPA_PLATFORM=offscreen "$build/make_icons" "$here/assets/images" "$here/scripts/brand_icons.txt"
