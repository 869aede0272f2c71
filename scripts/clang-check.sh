#!/usr/bin/env bash
# Reads every source file of src/ and tests/ with clang (-fsyntax-only), the
# compiler family of the Mac, with the flags the build's compile database
# gives it and warnings as errors in the project's own code. System and Qt
# headers and the files moc writes are read as system headers, so that their
# warnings do not count. The files run side by side, one per core; the Qt,
# JSON and GoogleTest headers, which are most of what a file costs, are
# precompiled first, once for the program's files and once for the tests'.
# Run after a build (moc's files must exist).
#   scripts/clang-check.sh [build dir]      (default build/debug)
# CLANGXX names the compiler (default clang++-14, else clang++).
set -euo pipefail
cd "$(dirname "$0")/.."
build="${1:-build/debug}"
[ -f "$build/compile_commands.json" ] || {
  echo "clang-check: no $build/compile_commands.json: configure and build first" >&2
  exit 1
}
clangxx="${CLANGXX:-}"
if [ -z "$clangxx" ]; then
  for candidate in clang++-14 clang++; do
    command -v "$candidate" >/dev/null && { clangxx=$candidate; break; }
  done
fi
if [ -z "$clangxx" ] || ! command -v "$clangxx" >/dev/null; then
  echo "clang-check: no clang++-14 or clang++ found: run scripts/setup.sh" >&2
  exit 1
fi

exec python3 - "$PWD" "$build" "$clangxx" "$(nproc)" <<'PY'
import concurrent.futures, json, os, shlex, shutil, subprocess, sys, time

root, build, clangxx, jobs = sys.argv[1], os.path.realpath(sys.argv[2]), sys.argv[3], int(sys.argv[4])
root = os.path.realpath(root)
started = time.monotonic()


def inside(path, folder):
    return path == folder or path.startswith(folder + os.sep)


def own(path):
    return inside(path, root) and not inside(path, build)


# Each file's flags as the build gives them, without output, debug info or
# dependency files; include folders that are not the project's own (Qt's,
# the build's moc output) become system folders.
def flags_of(entry):
    args = entry.get("arguments") or shlex.split(entry["command"])
    folder = entry["directory"]
    source = os.path.realpath(os.path.join(folder, entry["file"]))
    flags, includes = [], []
    it = iter(args[1:])
    for a in it:
        if a in ("-o", "-MF", "-MT", "-MQ"):
            next(it, None)
        elif a in ("-c", "-MD", "-MMD") or a.startswith("-g"):
            pass
        elif a in ("-I", "-isystem", "-iquote"):
            includes.append((a, next(it)))
        elif a.startswith("-I"):
            includes.append(("-I", a[2:]))
        elif not a.startswith("-") and os.path.realpath(os.path.join(folder, a)) == source:
            pass
        else:
            flags.append(a)
    resolved = []
    for kind, path in includes:
        path = os.path.realpath(os.path.join(folder, path))
        if kind == "-I" and not own(path):
            kind = "-isystem"
        resolved.append((kind, path))
    return source, flags, resolved


# The toolkit's modules, by the macro the build defines for each.
MODULES = [("QT_CORE_LIB", "QtCore/QtCore"), ("QT_GUI_LIB", "QtGui/QtGui"),
           ("QT_WIDGETS_LIB", "QtWidgets/QtWidgets"), ("QT_NETWORK_LIB", "QtNetwork/QtNetwork"),
           ("QT_DBUS_LIB", "QtDBus/QtDBus"), ("QT_TESTLIB_LIB", "QtTest/QtTest")]


# Which precompiled header a file reads: the program's files one, the
# tests' (GoogleTest) another, apart by language and code model too. Each
# holds the modules any of its files uses, so a file that uses fewer sees
# more declarations than it includes: a syntax check does not mind, and the
# build's own compile finds a missing include.
def pch_key(flags):
    test = any(a.startswith("-DGTEST_") for a in flags)
    return (test,) + tuple(a for a in flags if not a.startswith(("-D", "-W")))


def pch_macros(flags):
    modules = {macro for macro, _ in MODULES}
    return [a for a in flags if a.startswith("-DGTEST_") or a[2:] in modules]


# Templates nearly every file instantiates through model/json_read.h, done
# once in the precompiled header (-fpch-instantiate-templates).
INSTANCES = """
inline void clang_check_instances(const char* first, const char* last) {
    auto j = nlohmann::ordered_json::parse(first, last);
    auto k = nlohmann::ordered_json::parse(first, last, nullptr, false);
    (void)j.find("x");
    (void)j.dump();
    (void)j["x"];
    (void)j.at("x");
    (void)j.get<std::string>();
    j = k;
    QStringList s;
    s << QString();
}
"""


def pch_header(group):
    lines = ["#pragma once"]
    lines += ["#include <%s>" % h for macro, h in MODULES if "-D" + macro in group["macros"]]
    lines += ["#include <nlohmann/json.hpp>", "#include <string>"]
    if group["test"]:
        lines += ["#include <gtest/gtest.h>", "#include <gmock/gmock.h>"]
    if "-DQT_CORE_LIB" in group["macros"]:
        lines.append(INSTANCES)
    return "\n".join(lines) + "\n"


def run(command):
    done = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    return done.returncode, done.stdout


with open(os.path.join(build, "compile_commands.json")) as f:
    database = json.load(f)
files, groups = [], {}
for entry in database:
    source, flags, includes = flags_of(entry)
    if not (own(source) and (inside(source, os.path.join(root, "src")) or
                              inside(source, os.path.join(root, "tests")))):
        continue
    key = pch_key(flags)
    group = groups.setdefault(key, {"test": key[0], "flags": list(key[1:]), "macros": [],
                                    "includes": []})
    for macro in pch_macros(flags):
        if macro not in group["macros"]:
            group["macros"].append(macro)
    for include in includes:
        if include[0] == "-isystem" and include not in group["includes"]:
            group["includes"].append(include)
    files.append((source, flags, includes, key))
if not files:
    print("clang-check: the compile database lists no file of src/ or tests/", file=sys.stderr)
    sys.exit(1)

out = os.path.join(build, "clang-check")
shutil.rmtree(out, ignore_errors=True)
os.makedirs(out)
pool = concurrent.futures.ThreadPoolExecutor(max_workers=max(1, jobs))
failed = []

pch_jobs = {}
for number, (key, group) in enumerate(groups.items()):
    header = os.path.join(out, "pch-%d.h" % number)
    with open(header, "w") as f:
        f.write(pch_header(group))
    group["pch"] = header + ".pch"
    command = [clangxx, "-x", "c++-header", *group["flags"], *group["macros"],
               "-fpch-instantiate-templates", "-w"]
    for kind, path in group["includes"]:
        command += [kind, path]
    command += [header, "-o", group["pch"]]
    pch_jobs[pool.submit(run, command)] = (header, command)
for job in concurrent.futures.as_completed(pch_jobs):
    code, text = job.result()
    if code != 0:
        header, command = pch_jobs[job]
        failed.append(header)
        print("clang-check: FAILED to precompile %s\n  %s\n%s" % (header, shlex.join(command), text))
if failed:
    sys.exit(1)

checks = {}
for source, flags, includes, key in files:
    # The build's own warning options come after -Wall -Wextra, so that one
    # it turns off stays off; one only GCC knows is no error here.
    command = [clangxx, "-fsyntax-only", "-Wall", "-Wextra", *flags, "-Werror",
               "-Wno-unknown-warning-option", "-include-pch", groups[key]["pch"]]
    for kind, path in includes:
        command += [kind, path]
    command.append(source)
    checks[pool.submit(run, command)] = source
for job in concurrent.futures.as_completed(checks):
    code, text = job.result()
    source = os.path.relpath(checks[job], root)
    if code != 0:
        failed.append(source)
        print("clang-check: FAILED %s\n%s" % (source, text.rstrip()), flush=True)
    elif text.strip():
        print(text.rstrip(), flush=True)
pool.shutdown()

seconds = time.monotonic() - started
if failed:
    print("clang-check: %d of %d files failed (%s, %.0f s):" % (len(failed), len(files), clangxx, seconds))
    for source in sorted(failed):
        print("  " + source)
    sys.exit(1)
print("clang-check: %d files of src/ and tests/ read without a warning (%s, %d precompiled headers, "
      "%d jobs, %.0f s)" % (len(files), clangxx, len(groups), jobs, seconds))
PY
