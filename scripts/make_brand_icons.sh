#!/usr/bin/env bash
# Redraws the provider pictures listed in scripts/brand_icons.txt from the brand marks of
# the simple-icons package (CC0): each mark in its brand colour on a rounded 128 px tile,
# written into assets/images/clouds/ under the file name the provider tables use. The
# other provider pictures stay the initials tiles of scripts/make_icons.sh, which skips
# the files listed here.
#   scripts/make_brand_icons.sh
#
# Only this script needs Node.js with npm, rsvg-convert (librsvg2-bin) and netpbm; the
# build uses the pictures as they are in the repository. simple-icons is installed with
# npm's configured registry into .cache/ (or $KESTRUNE_CACHE), never into the tree.
#
# A ".jpg" name gets real JPEG data, flattened onto white, as make_icons writes it: Qt
# would load PNG data under that name too (it falls back to the content), but the name
# then lies to every other tool. rsvg-convert writes only PNG, so netpbm encodes the JPEG.
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cache="${KESTRUNE_CACHE:-$here/.cache}"
mapping="$here/scripts/brand_icons.txt"
clouds="$here/assets/images/clouds"
tables="$here/src/model/remote_provider.cpp"
simple_icons_version=16.37.0
say() { printf 'make_brand_icons: %s\n' "$*"; }
die() { printf 'make_brand_icons: %s\n' "$*" >&2; exit 1; }

{ command -v node >/dev/null && command -v npm >/dev/null; } ||
  die "needs Node.js and npm (Debian: apt-get install nodejs npm)"

as_root() { if [ "$(id -u)" = 0 ]; then "$@"; else sudo "$@"; fi; }
missing=()
command -v rsvg-convert >/dev/null || missing+=(librsvg2-bin)
{ command -v pngtopnm >/dev/null && command -v pnmtojpeg >/dev/null; } || missing+=(netpbm)
if [ ${#missing[@]} -gt 0 ]; then
  say "installing ${missing[*]}"
  as_root apt-get update -qq
  DEBIAN_FRONTEND=noninteractive as_root apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

# Every file named in the list must be a picture the provider tables use.
while read -r file _; do
  grep -qF "\"$file\"" "$tables" || die "$file (brand_icons.txt) is no picture of $tables"
done < <(sed 's/#.*//' "$mapping" | grep -v '^[[:space:]]*$')

npm_dir="$cache/simple-icons-$simple_icons_version"
package="$npm_dir/node_modules/simple-icons"
if [ ! -f "$package/package.json" ]; then
  say "installing simple-icons $simple_icons_version into $npm_dir"
  mkdir -p "$npm_dir"
  npm install --prefix "$npm_dir" --no-audit --no-fund --ignore-scripts --silent \
    "simple-icons@$simple_icons_version" >/dev/null
fi

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
mkdir "$work/svg" "$work/out"

say "drawing tiles"
node "$here/scripts/make_brand_icons.mjs" "$package" "$mapping" "$work/svg" >"$work/drawn.txt"

# Everything is rendered first and moved into place only when all of it succeeded.
while IFS=$'\t' read -r file slug how; do
  svg="$work/svg/$file.svg"
  case "${file,,}" in
    *.jpg | *.jpeg)
      rsvg-convert --background-color=white -f png "$svg" | pngtopnm | pnmtojpeg --quality=92 >"$work/out/$file" ;;
    *.png)
      rsvg-convert -f png -o "$work/out/$file" "$svg" ;;
    *) die "$file: neither .png nor .jpg" ;;
  esac
  say "$file  $slug  ($how)"
done <"$work/drawn.txt"

mv -f "$work/out/"* "$clouds/"
say "wrote $(wc -l <"$work/drawn.txt") pictures into $clouds"
