#!/usr/bin/env bash
# Builds Kestrune.app for macOS and the disk image users install it from:
#
#   scripts/package-macos.sh [--build-dir DIR] [--out DIR]
#       Release build (the program for this Mac's processor), rclone and
#       restic for arm64 and x86_64 joined into universal binaries, an icon
#       made with iconutil, Qt put inside with macdeployqt, signed with the
#       hardened runtime (the tools first, then the libraries, then the app),
#       notarised and stapled, and Kestrune-<version>.dmg. Lands in DIR/dist
#       (DIR: build/macos).
#   scripts/package-macos.sh --fetch-tools DIR
#       Only the universal rclone and restic and the icon font, into DIR (the
#       CI workflow builds and tests against them).
#   scripts/package-macos.sh --info-plist VERSION OUT
#       Only writes the Info.plist for the version ("0.1.0-12-gabc1234") to
#       OUT. Runs anywhere; the checks on Linux use it.
#
# Signing and notarisation come from the environment:
#   KESTRUNE_SIGN_IDENTITY   a "Developer ID Application: …" identity in the
#                            keychain; without it the app is signed ad hoc
#                            (it runs here, Gatekeeper refuses it elsewhere)
#   KESTRUNE_NOTARY_PROFILE  a notarytool keychain profile (xcrun notarytool
#                            store-credentials); without it nothing is notarised
#   KESTRUNE_NOTARY_KEYCHAIN the keychain holding that profile, if not the default
# Written for the bash macOS ships (3.2): no associative arrays.
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
say() { printf 'package-macos: %s\n' "$*"; }
die() { printf 'package-macos: %s\n' "$*" >&2; exit 1; }

minimum_macos=12.0

# The tools, pinned: each archive must have exactly this SHA-256, the one the
# release's own SHA256SUMS lists (checked against that file too). A new
# version is pinned by copying the release's lines here; the script refuses
# to run with a sum missing.
# shellcheck disable=SC2034 # the sums are read by name, ${!name}
{
  rclone_version=1.76.0
  rclone_sha256_arm64=e72dc90b70f4947a7b72b61bde4a4fbba5777b2874fb448951ffdde67ebd0ab7
  rclone_sha256_amd64=4f5835733d52b818340f97b1fc0348a70461534d123363a183ca2b660219595a
  restic_version=0.18.0
  restic_sha256_arm64=dd7d64a9bc0c1f8342e8f9693d5b198e9f04022f78b07f15d17ef9b801d4489d
  restic_sha256_amd64=10796285a653c51fe63419009423ebeb0c2d8c1ee4b6fdb2dd0d6fe1cc5a229e
}
# The icon font, the same release Debian packages (installed with npm, which
# checks the package's own integrity sum).
icon_font_package=material-design-icons-iconfont@6.7.0

rclone_release=https://github.com/rclone/rclone/releases/download/v$rclone_version
restic_release=https://github.com/restic/restic/releases/download/v$restic_version

# --info-plist VERSION OUT: the bundle's Info.plist for this version.
# CFBundleShortVersionString is the release ("0.1.0"); CFBundleVersion, the
# build, is the count of commits when there is a checkout (it only grows),
# else the release again.
write_info_plist() {
  local version=$1 out=$2 short build
  short=$(printf '%s' "$version" | sed -E 's/^([0-9]+\.[0-9]+\.[0-9]+).*/\1/')
  [[ $short =~ ^[0-9]+\.[0-9]+\.[0-9]+$ ]] || die "'$version' does not start with a release number"
  build=$(git -C "$here" rev-list --count HEAD 2>/dev/null || echo "$short")
  sed -e "s/@SHORT_VERSION@/$short/" -e "s/@BUNDLE_VERSION@/$build/" -e "s/@VERSION@/$version/" \
    -e "s/@MINIMUM_SYSTEM@/$minimum_macos/" "$here/packaging/macos/Info.plist.in" >"$out"
}

need() {
  local tool
  for tool in "$@"; do
    command -v "$tool" >/dev/null || die "$tool is missing${hint:+: $hint}"
  done
}

# fetch URL SHA256 OUT: downloads URL and refuses it unless its SHA-256 is
# the pinned one and the release's SHA256SUMS ($sums) lists it so.
fetch() {
  local url=$1 sha=$2 out=$3 sums=$4 got
  [ -n "$sha" ] || die "no pinned SHA-256 for $(basename "$url"): set it at the top of $0"
  curl -fsSL --retry 3 -o "$out" "$url" || die "cannot download $url"
  got=$(shasum -a 256 "$out" | awk '{ print $1 }')
  [ "$got" = "$sha" ] || die "$(basename "$url") has SHA-256 $got, not the pinned $sha: refused"
  grep -Eq "^$sha [ *]?(.*/)?$(basename "$url")\$" "$sums" \
    || die "the release's SHA256SUMS does not list $sha for $(basename "$url")"
}

# fetch_tools DIR: universal rclone and restic, and the icon font, into DIR.
fetch_tools() {
  local dir=$1 work
  hint="install Xcode's command line tools and Node.js" need curl shasum unzip bunzip2 lipo npm
  mkdir -p "$dir"
  work=$(mktemp -d)
  # shellcheck disable=SC2064 # work is fixed now
  trap "rm -rf '$work'" RETURN
  curl -fsSL --retry 3 -o "$work/rclone.sums" "$rclone_release/SHA256SUMS" || die "cannot download rclone's SHA256SUMS"
  curl -fsSL --retry 3 -o "$work/restic.sums" "$restic_release/SHA256SUMS" || die "cannot download restic's SHA256SUMS"
  local arch
  for arch in arm64 amd64; do
    local rclone_sha restic_sha
    rclone_sha="rclone_sha256_$arch"
    restic_sha="restic_sha256_$arch"
    fetch "$rclone_release/rclone-v$rclone_version-osx-$arch.zip" "${!rclone_sha}" "$work/rclone-$arch.zip" "$work/rclone.sums"
    unzip -q -o "$work/rclone-$arch.zip" -d "$work/rclone-$arch"
    cp "$work/rclone-$arch/rclone-v$rclone_version-osx-$arch/rclone" "$work/rclone.$arch"
    fetch "$restic_release/restic_${restic_version}_darwin_$arch.bz2" "${!restic_sha}" "$work/restic-$arch.bz2" "$work/restic.sums"
    bunzip2 -c "$work/restic-$arch.bz2" >"$work/restic.$arch"
  done
  lipo -create -output "$dir/rclone" "$work/rclone.arm64" "$work/rclone.amd64"
  lipo -create -output "$dir/restic" "$work/restic.arm64" "$work/restic.amd64"
  chmod 755 "$dir/rclone" "$dir/restic"
  lipo -verify_arch arm64 x86_64 "$dir/rclone" "$dir/restic" || die "the joined tools lack an architecture"
  (cd "$work" && npm pack --silent "$icon_font_package" >/dev/null) || die "cannot fetch $icon_font_package"
  tar -xzf "$work"/material-design-icons-iconfont-*.tgz -C "$work"
  cp "$work/package/dist/fonts/MaterialIcons-Regular.ttf" "$dir/MaterialIcons-Regular.ttf"
  say "tools in $dir: $("$dir/rclone" version | head -n 1), $("$dir/restic" version)"
}

# sign PATH...: with the hardened runtime and a secure time stamp, or ad hoc.
sign() {
  if [ -n "${KESTRUNE_SIGN_IDENTITY:-}" ]; then
    codesign --force --options runtime --timestamp --sign "$KESTRUNE_SIGN_IDENTITY" "$@"
  else
    codesign --force --sign - "$@"
  fi
}

# notarise FILE: submitted and waited for; the ticket is stapled by the caller.
notarise() {
  local args=(--keychain-profile "$KESTRUNE_NOTARY_PROFILE" --wait)
  [ -n "${KESTRUNE_NOTARY_KEYCHAIN:-}" ] && args+=(--keychain "$KESTRUNE_NOTARY_KEYCHAIN")
  xcrun notarytool submit "$1" "${args[@]}" | tee "$1.notary.log"
  grep -q 'status: Accepted' "$1.notary.log" || die "Apple did not accept $(basename "$1"); see xcrun notarytool log"
}

build="$here/build/macos"
out=""
case ${1:-} in
  --info-plist)
    [ $# -eq 3 ] || die "usage: $0 --info-plist VERSION OUT"
    write_info_plist "$2" "$3"
    exit 0 ;;
  --fetch-tools)
    [ $# -eq 2 ] || die "usage: $0 --fetch-tools DIR"
    [ "$(uname)" = Darwin ] || die "the tools are joined with lipo, on macOS"
    fetch_tools "$2"
    exit 0 ;;
esac
while [ $# -gt 0 ]; do
  case $1 in
    --build-dir) [ $# -ge 2 ] || die "--build-dir needs a folder"; build=$2; shift 2 ;;
    --out) [ $# -ge 2 ] || die "--out needs a folder"; out=$2; shift 2 ;;
    -h|--help) sed -n '2,28p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    *) die "unknown option '$1' (see --help)" ;;
  esac
done
[ "$(uname)" = Darwin ] || die "this makes the macOS app and runs on macOS only"
hint="install Xcode's command line tools, and Qt (brew install qt)" \
  need cmake ninja codesign xcrun hdiutil iconutil sips ditto macdeployqt
mkdir -p "$build"
build=$(cd "$build" && pwd)
out=${out:-$build/dist}
mkdir -p "$out"

tools="$build/tools"
if [ ! -x "$tools/rclone" ] || [ ! -x "$tools/restic" ] || [ ! -f "$tools/MaterialIcons-Regular.ttf" ]; then
  fetch_tools "$tools"
fi

say "building (Release) in $build"
qt_prefix=$(dirname "$(dirname "$(command -v macdeployqt)")")
cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DKESTRUNE_BUILD_TESTS=OFF -DKESTRUNE_BUILD_BENCH=OFF \
  -DCMAKE_OSX_DEPLOYMENT_TARGET="$minimum_macos" -DCMAKE_PREFIX_PATH="$qt_prefix" \
  -DKESTRUNE_RCLONE="$tools/rclone" -DKESTRUNE_RESTIC="$tools/restic" \
  -DKESTRUNE_ICON_FONT="$tools/MaterialIcons-Regular.ttf" >/dev/null
cmake --build "$build" --target kestrune

version=$("$build/Kestrune.app/Contents/MacOS/kestrune" --version | awk 'NR == 1 { print $2 }')
[ -n "$version" ] || die "the built program did not say its version"
say "Kestrune $version"

# A fresh copy of the bundle: the build's own stays as the build made it.
stage="$build/stage"
app="$stage/Kestrune.app"
rm -rf "$stage"
mkdir -p "$stage"
ditto "$build/Kestrune.app" "$app"
write_info_plist "$version" "$app/Contents/Info.plist"
plutil -lint "$app/Contents/Info.plist" >/dev/null || die "the Info.plist is not valid"

# The icon: every size iconutil knows, from the 512 px picture.
iconset="$build/Kestrune.iconset"
rm -rf "$iconset"
mkdir -p "$iconset"
icon="$here/assets/images/kestrune-icon.png"
for size in 16 32 128 256 512; do
  sips -z "$size" "$size" "$icon" --out "$iconset/icon_${size}x${size}.png" >/dev/null
  double=$((size * 2))
  [ "$double" -le 512 ] && sips -z "$double" "$double" "$icon" --out "$iconset/icon_${size}x${size}@2x.png" >/dev/null
done
iconutil -c icns -o "$app/Contents/Resources/Kestrune.icns" "$iconset"

say "putting Qt inside (macdeployqt)"
macdeployqt "$app" -verbose=1

say "signing${KESTRUNE_SIGN_IDENTITY:+ as $KESTRUNE_SIGN_IDENTITY}"
# Inside out: the nested tools, every library and plug-in, the frameworks,
# then the app itself.
sign "$app/Contents/Resources/rclone" "$app/Contents/Resources/restic"
while IFS= read -r -d '' library; do
  sign "$library"
done < <(find "$app/Contents/PlugIns" "$app/Contents/Frameworks" -type f \( -name '*.dylib' -o -name '*.so' \) -print0 2>/dev/null)
while IFS= read -r -d '' framework; do
  sign "$framework"
done < <(find "$app/Contents/Frameworks" -maxdepth 1 -name '*.framework' -print0 2>/dev/null)
sign "$app"
codesign --verify --deep --strict "$app" || die "the signature does not verify"

dmg="$out/Kestrune-$version.dmg"
if [ -n "${KESTRUNE_NOTARY_PROFILE:-}" ]; then
  [ -n "${KESTRUNE_SIGN_IDENTITY:-}" ] || die "notarisation needs KESTRUNE_SIGN_IDENTITY"
  say "notarising the app"
  ditto -c -k --keepParent "$app" "$build/Kestrune.zip"
  notarise "$build/Kestrune.zip"
  xcrun stapler staple "$app"
fi

say "making $dmg"
image="$build/image"
rm -rf "$image" "$dmg"
mkdir -p "$image"
ditto "$app" "$image/Kestrune.app"
ln -s /Applications "$image/Applications"
hdiutil create -quiet -volname "Kestrune $version" -srcfolder "$image" -format UDZO -ov "$dmg"
if [ -n "${KESTRUNE_SIGN_IDENTITY:-}" ]; then
  codesign --force --timestamp --sign "$KESTRUNE_SIGN_IDENTITY" "$dmg"
fi
if [ -n "${KESTRUNE_NOTARY_PROFILE:-}" ]; then
  say "notarising the disk image"
  notarise "$dmg"
  xcrun stapler staple "$dmg"
  spctl --assess --type open --context context:primary-signature --verbose "$dmg" || true
else
  say "not notarised (no KESTRUNE_NOTARY_PROFILE): Gatekeeper will refuse it on other Macs"
fi
say "$dmg"
