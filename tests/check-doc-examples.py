#!/usr/bin/env python3
"""Every code block of README.md and docs/*.md runs as printed, in a
scratch directory laid out like the source tree, through
`meson devenv -C BUILD` with none of our variables set beforehand (as a
user without the project installed runs them):

  - a ```c, ```python or ```py block is saved under the name its
    paragraph gives ("saved as `cues.c`") or run as it is (Python);
  - a ```sh block runs with bash -e;
  - a block without language right after a runnable one is its expected
    standard output: its lines appear in that order, a line "..." standing
    for any number of lines (an illustration is a ```text block);
  - no GLib critical or warning on standard error, no run longer than
    TIMEOUT seconds.

Blocks that cannot run here are listed in NOT_RUN with the reason; an
entry whose block is gone fails too, so the list follows the text.

usage: check-doc-examples.py SOURCE_DIR BUILD_DIR"""

import glob
import os
import re
import subprocess
import sys
import tempfile

source, build = (os.path.abspath(p) for p in sys.argv[1:3])
TIMEOUT = 120

# First line of a block: why it does not run in `meson test`, and what
# runs instead (whose output the block's output block is checked against).
NOT_RUN = {
    "bash scripts/main.sh     # build, then decode the bundled samples examples/attributes.txt":
        ("scripts/test.sh runs this very suite", "bash scripts/main.sh"),
    "meson devenv -C build gst-launch-1.0 playbin uri=file:///path/to/video.mkv \\":
        ("needs the reader's own video and a display", None),
    "meson setup build && ninja -C build":
        ("installs as root: tests/check-installed.py does it in a throw-away root", None),
    "meson devenv -C build -w . gst-launch-1.0 filesrc location=examples/sample.vtt \\":
        ("shows video in a window: needs a display", None),
    "meson setup build-docs -Ddocs=enabled && ninja -C build-docs":
        ("a second build of minutes; .ci/run builds the API reference", None),
    "CC=clang CXX=clang++ meson setup build-fuzz -Dfuzzing=true -Dtests=disabled":
        ("a clang build and a minute of fuzzing; .ci/robustness.sh runs it", None),
    "ASAN_OPTIONS=fast_unwind_on_malloc=0:malloc_context_size=8 \\":
        ("needs the fuzz build above; .ci/robustness.sh runs it", None),
    "bash scripts/bench.sh     # about 2.5 minutes; results in build/perf-results/":
        ("minutes of timing; `meson test` runs the benchmarks' smoke tests", None),
    "bash scripts/package.sh          # as root on Debian 12; packages in build-packages/":
        ("needs root and Debian's mirror; .ci/packages.sh runs it", None),
}
# Variables the examples must not need from the caller.
OURS = ("GST_PLUGIN_PATH", "GST_PLUGIN_PATH_1_0", "GST_PLUGIN_SYSTEM_PATH", "GST_REGISTRY",
        "GI_TYPELIB_PATH", "LD_LIBRARY_PATH", "PKG_CONFIG_PATH", "CPATH", "GST_DEBUG")
FENCE = re.compile(r"^```(\w*)\n(.*?)^```\n", re.S | re.M)


def blocks(path):
    """(language, text, prose before it, line) of each fenced block."""
    text = open(path, encoding="utf-8").read()
    found, end = [], 0
    for m in FENCE.finditer(text):
        found.append((m.group(1), m.group(2), text[end:m.start()],
                      text.count("\n", 0, m.start()) + 1))
        end = m.end()
    return found


def matches(expected, actual):
    """Each run of lines between "..." lines appears in order."""
    lines, at = actual.splitlines(), 0
    for segment in re.split(r"^\s*\.\.\.\s*\n", expected, flags=re.M):
        want = segment.splitlines()
        if not want:
            continue
        for start in range(at, len(lines) - len(want) + 1):
            if lines[start:start + len(want)] == want:
                at = start + len(want)
                break
        else:
            return False
    return True


def devenv(argv, work):
    env = {k: v for k, v in os.environ.items() if k not in OURS and not k.startswith("MESON_")}
    env["GST_SUB_ATTRIBUTES_BUILD_DIR"] = build
    # The system's interpreter first, as on a plain Debian machine.
    env["PATH"] = "/usr/local/bin:/usr/bin:/bin"
    env["HOME"] = os.path.join(work, ".home")
    if argv[:2] != ["meson", "devenv"]:
        argv = ["meson", "devenv", "-C", build, "-w", work] + argv
    return subprocess.run(argv, cwd=work, env=env, capture_output=True, text=True,
                          timeout=TIMEOUT)


# scripts/ install the Debian packages they miss: where any is missing (the
# package build has the Build-Depends alone) their blocks are not run, so
# that this check never installs anything.
missing = subprocess.run(
    ["bash", "-c", 'source scripts/common.sh; for p in "${packages[@]}"; do '
     "dpkg-query -W -f='${Status}\\n' \"$p\" 2>/dev/null | grep -q 'ok installed' || echo \"$p\"; done"],
    cwd=source, capture_output=True, text=True).stdout.split()

failures, ran, skipped_seen = [], 0, set()
documents = [os.path.join(source, "README.md")] + sorted(glob.glob(os.path.join(source, "docs", "*.md")))
with tempfile.TemporaryDirectory(prefix="gstsubattributes-doc-examples-") as work:
    # The source tree's layout; build/ is the build under test.
    for name in os.listdir(source):
        if name not in ("build", ".git") and not name.startswith("build-"):
            os.symlink(os.path.join(source, name), os.path.join(work, name))
    os.symlink(build, os.path.join(work, "build"))
    os.mkdir(os.path.join(work, ".home"))

    parsed = {path: blocks(path) for path in documents}
    # Files first, so that a command anywhere may build what a page saves.
    for path, found in parsed.items():
        for language, text, prose, line in found:
            name = re.findall(r"saved as `([^`]+)`", prose)
            if language == "c" and name:
                with open(os.path.join(work, name[-1]), "w", encoding="utf-8") as f:
                    f.write(text)

    for path, found in parsed.items():
        where = os.path.relpath(path, source)
        previous = None          # the last run's stdout, for an output block
        NOT_THIS_TIME = object()  # the block before was not run here
        for language, text, prose, line in found:
            first = text.splitlines()[0] if text else ""
            label = f"{where}:{line}"
            if language == "":
                if previous is NOT_THIS_TIME:
                    pass
                elif previous is None:
                    failures.append(f"{label}: an output block after no example that runs "
                                    "(an illustration is a ```text block)")
                elif not matches(text, previous):
                    failures.append(f"{label}: the output differs; got:\n{previous}")
                previous = None
                continue
            previous = None
            if language == "c":
                if not re.findall(r"saved as `([^`]+)`", prose):
                    failures.append(f"{label}: a C block is a whole program its page saves and builds")
                continue
            if language == "sh" and first in NOT_RUN:
                skipped_seen.add(first)
                reason, instead = NOT_RUN[first]
                print(f"{label}: not run ({reason})")
                if instead is None:
                    continue
                if "scripts/" in instead and missing:
                    previous = NOT_THIS_TIME
                    continue
                argv = ["bash", "-e", "-c", instead]
            elif language == "sh" and "scripts/" in text and missing:
                print(f"{label}: not run, Debian packages missing here: {' '.join(missing)}")
                previous = NOT_THIS_TIME
                continue
            elif language == "sh":
                argv = ["bash", "-e", "-c", text]
            elif language in ("python", "py"):
                name = re.findall(r"saved as `([^`]+)`", prose)
                if name:
                    with open(os.path.join(work, name[-1]), "w", encoding="utf-8") as f:
                        f.write(text)
                argv = ["python3", name[-1]] if name else ["python3", "-c", text]
            elif language == "text":
                continue                          # an illustration
            else:
                failures.append(f"{label}: a ```{language} block: no rule to run it")
                continue
            try:
                result = devenv(argv, work)
            except subprocess.TimeoutExpired:
                failures.append(f"{label}: still running after {TIMEOUT} s")
                continue
            ran += 1
            warnings = [l for l in result.stderr.splitlines()
                        if "-CRITICAL **" in l or "-WARNING **" in l]
            if result.returncode != 0 or warnings:
                failures.append(f"{label}: exit {result.returncode}\nstdout:\n{result.stdout}"
                                f"\nstderr:\n{result.stderr}")
            else:
                print(f"{label}: ok ({first[:60]})")
            previous = result.stdout

for gone in set(NOT_RUN) - skipped_seen:
    failures.append(f"NOT_RUN lists a block that no page has any more: {gone!r}")
if failures:
    sys.exit("\n\n".join(failures))
print(f"{ran} examples ran as printed")
