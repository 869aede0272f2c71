#!/usr/bin/env bash
# What can be checked here of the packaging that runs elsewhere: every shell
# script passes shellcheck, the macOS workflow is valid YAML that builds,
# tests and packages, and the Info.plist the macOS script writes is a
# well-formed property list with the keys macOS reads. And the version both
# packages carry, from git describe.
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
work=$(mktemp -d "${TMPDIR:-/tmp}/kestrune-checks.XXXXXX")
trap 'rm -rf "$work"' EXIT
# Debian's python3 has python3-yaml; a python3 of its own earlier in PATH may not.
python=/usr/bin/python3
[ -x "$python" ] || python=python3

failures=0
passes=0
check() {
  local what=$1; shift
  if "$@"; then printf 'ok     %s\n' "$what"; passes=$((passes + 1))
  else printf 'FAILED %s\n' "$what"; failures=$((failures + 1)); fi
}

# Every shell script of the project: those in scripts/, tests/package/ and
# the test fixtures, the two commands, CI's entry and the benchmarks' runner.
is_shell() { head -n 1 "$1" | grep -Eq '^#!.*\b(ba)?sh\b' || [[ $1 == *.sh ]]; }
scripts=()
while IFS= read -r -d '' file; do
  is_shell "$file" && scripts+=("$file")
done < <(find "$here/scripts" "$here/tests/package" "$here/tests/fixtures/faults" -maxdepth 1 -type f -print0)
scripts+=("$here/test.sh" "$here/run.sh" "$here/.ci/run" "$here/bench/run.sh")
for script in "${scripts[@]}"; do
  check "shellcheck ${script#"$here"/}" shellcheck "$script"
done
# The list above against the checkout itself: a shell script anywhere in it
# (committed or not, unless ignored) that the list leaves out is named.
every_script_is_checked() {
  local file left_out=0
  while IFS= read -r -d '' file; do
    if [ ! -f "$here/$file" ] || ! is_shell "$here/$file"; then continue; fi
    case " ${scripts[*]} " in
      *" $here/$file "*) ;;
      *) printf '       not checked: %s\n' "$file"; left_out=1 ;;
    esac
  done < <(command git -C "$here" ls-files -z --cached --others --exclude-standard)
  [ "$left_out" = 0 ]
}
if command git -C "$here" rev-parse --git-dir >/dev/null 2>&1; then
  check "every shell script in the checkout is among them" every_script_is_checked
else
  echo "skip   every shell script is checked: $here is no git checkout"
fi

check "the macOS workflow parses and builds, tests and packages on macOS" "$python" - \
  "$here/.github/workflows/macos.yml" <<'PY'
import sys, yaml
with open(sys.argv[1]) as f:
    flow = yaml.safe_load(f)
# YAML 1.1 reads the key "on" as true.
triggers = flow.get("on", flow.get(True))
assert triggers and "push" in triggers, "no push trigger"
(job,) = flow["jobs"].values()
assert str(job["runs-on"]).startswith("macos"), job["runs-on"]
runs = "\n".join(step.get("run", "") for step in job["steps"])
for needed in ("brew install", "cmake --build", "ctest", "scripts/package-macos.sh --fetch-tools",
               "scripts/package-macos.sh --build-dir", "notarytool store-credentials"):
    assert needed in runs, needed
test = next(s for s in job["steps"] if "ctest" in s.get("run", ""))
assert test.get("env", {}).get("QT_QPA_PLATFORM") == "offscreen", "tests not offscreen"
# Signing only with the secrets.
signing = next(s for s in job["steps"] if "security import" in s.get("run", ""))
assert "HAVE_CERTIFICATE" in signing.get("if", ""), "signing runs without the secrets"
PY

# The Info.plist for a build after a release, and for a release.
while read -r version short; do
  plist="$work/Info-$version.plist"
  check "package-macos.sh writes the Info.plist of $version" \
    "$here/scripts/package-macos.sh" --info-plist "$version" "$plist"
  check "the Info.plist of $version is well-formed with the expected keys" "$python" - "$plist" "$version" "$short" <<'PY'
import plistlib, re, sys
from xml.dom import minidom
path, version, short = sys.argv[1:]
minidom.parse(path)  # well-formed XML
with open(path, "rb") as f:
    p = plistlib.load(f)
expected = {
    "CFBundleIdentifier": "org.kestrune.Kestrune",
    "CFBundleName": "Kestrune",
    "CFBundleExecutable": "kestrune",
    "CFBundlePackageType": "APPL",
    "CFBundleIconFile": "Kestrune",
    "CFBundleShortVersionString": short,
    "KestruneVersion": version,
    "LSApplicationCategoryType": "public.app-category.utilities",
    "NSHighResolutionCapable": True,
}
for key, value in expected.items():
    assert p.get(key) == value, f"{key}: {p.get(key)!r}, not {value!r}"
assert re.fullmatch(r"\d+(\.\d+){0,2}", p["CFBundleVersion"]), p["CFBundleVersion"]
assert re.fullmatch(r"\d+\.\d+(\.\d+)?", p["LSMinimumSystemVersion"]), p["LSMinimumSystemVersion"]
assert "@" not in open(path).read(), "a placeholder is left"
PY
done <<'TABLE'
0.1.0-12-gabc1234-dirty 0.1.0
2.3.4 2.3.4
TABLE
refuses() { ! "$here/scripts/package-macos.sh" --info-plist "not-a-version" "$work/bad.plist" 2>/dev/null; }
check "package-macos.sh refuses a version that is no release number" refuses

# Each pinned tool sum is a whole SHA-256; none is left out.
pinned() {
  local name count
  count=0
  for name in rclone_sha256_arm64 rclone_sha256_amd64 restic_sha256_arm64 restic_sha256_amd64; do
    grep -Eq "^ *$name=[0-9a-f]{64}$" "$here/scripts/package-macos.sh" && count=$((count + 1))
  done
  [ "$count" = 4 ]
}
check "package-macos.sh pins a SHA-256 for each tool and processor" pinned

# The version: git describe's answers as the program shows them, and a
# checkout whose commits, tag and changes move it (the header follows
# without a new configure).
version_of() { cmake -DPROJECT_VERSION=0.1.0 -DSOURCE_DIR="$1" "${@:2}" -P "$here/cmake/app_version.cmake" 2>&1; }
while read -r describe expected; do
  [ "$describe" = "-" ] && describe=""
  check "git describe '$describe' is version $expected" [ "$(version_of "$work" -DDESCRIBE="$describe")" = "$expected" ]
done <<'TABLE'
v0.1.0 0.1.0
v0.1.0-dirty 0.1.0-dirty
v0.1.0-12-gabc1234 0.1.0-12-gabc1234
v0.1.0-12-gabc1234-dirty 0.1.0-12-gabc1234-dirty
release-2-3-gdeadbee 0.1.0-3-gdeadbee
- 0.1.0
TABLE
repo="$work/checkout"
mkdir -p "$repo"
git() { command git -C "$repo" -c user.name=k -c user.email=k@localhost -c commit.gpgsign=false -c tag.gpgsign=false "$@"; }
git init -q
check "a folder that is no checkout is the project version" [ "$(version_of "$work/nowhere")" = "0.1.0" ]
echo a >"$repo/a" && git add a && git commit -qm one
check "one commit, no tag: 0.1.0-1-g<commit>" [ "$(version_of "$repo")" = "0.1.0-1-g$(git rev-parse --short HEAD)" ]
echo b >"$repo/a"
check "a change not committed: …-dirty" [ "$(version_of "$repo")" = "0.1.0-1-g$(git rev-parse --short HEAD)-dirty" ]
git commit -qam two && git tag v0.1.0
check "on the tag: 0.1.0" [ "$(version_of "$repo")" = "0.1.0" ]
echo c >"$repo/a" && git commit -qam three
check "a commit after the tag: 0.1.0-1-g<commit>" [ "$(version_of "$repo")" = "0.1.0-1-g$(git rev-parse --short HEAD)" ]
header="$work/version.h"
cmake -DPROJECT_VERSION=0.1.0 -DSOURCE_DIR="$repo" -DOUT="$header" -P "$here/cmake/app_version.cmake"
touch -d '2000-01-01' "$header"
cmake -DPROJECT_VERSION=0.1.0 -DSOURCE_DIR="$repo" -DOUT="$header" -P "$here/cmake/app_version.cmake"
check "the same version leaves the header untouched (nothing rebuilds)" [ "$(date -r "$header" +%Y)" = 2000 ]
echo d >"$repo/a" && git commit -qam four
cmake -DPROJECT_VERSION=0.1.0 -DSOURCE_DIR="$repo" -DOUT="$header" -P "$here/cmake/app_version.cmake"
check "a new commit rewrites the header" grep -q "0.1.0-2-g$(git rev-parse --short HEAD)" "$header"

printf 'package checks: %s passed, %s failed\n' "$passes" "$failures"
[ "$failures" = 0 ]
