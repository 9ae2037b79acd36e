#!/usr/bin/env python3
"""Every script refuses a bad argument: a non-zero exit status and a line
on standard error that says so, before it does anything (no package
installed, no root built, the tracked picture untouched).

usage: check-script-usage.py SOURCE_DIR BUILD_DIR"""

import os
import subprocess
import sys

source, build = (os.path.abspath(p) for p in sys.argv[1:3])

# (script, arguments, what standard error says)
CASES = [
    ("scripts/overlay-frame.sh", ["-1"], "usage:"),
    ("scripts/overlay-frame.sh", ["4,5"], "usage:"),
    ("scripts/overlay-frame.sh", ["soon"], "usage:"),
    ("scripts/overlay-frame.sh", ["1", "2"], "usage:"),
    ("scripts/bench.sh", ["--repetitions=3"], "usage:"),
    ("scripts/bench.sh", ["read/"], "usage:"),
    ("scripts/package.sh", ["--root"], "usage:"),
    ("scripts/package.sh", ["--root", "/nonexistent-root"], "usage:"),
    ("scripts/package.sh", ["--jobs=4"], "usage:"),
    ("scripts/package.sh", ["out-a", "out-b"], "usage:"),
    (".ci/packages.sh", ["/nonexistent-packages"], "usage:"),
    (".ci/packages.sh", ["a", "b"], "usage:"),
    ("perf/inspect-startup.sh", [build, "0"], "usage:"),
    ("perf/inspect-startup.sh", [build, "many"], "usage:"),
    # These two build first; their arguments go to the inspector and to
    # meson test, which refuse them.
    ("scripts/main.sh", ["--no-such-option"], "Unknown option --no-such-option"),
    ("scripts/test.sh", ["--no-such-option"], "unrecognized arguments: --no-such-option"),
]
# Scripts that install missing Debian packages before they read their
# arguments: only run where nothing is missing, so that the check never
# installs anything (the package build has the Build-Depends alone).
BUILDS_FIRST = {"scripts/main.sh", "scripts/test.sh"}

env = dict(os.environ, GST_SUB_ATTRIBUTES_BUILD_DIR=build)
missing = subprocess.run(
    ["bash", "-c", 'source scripts/common.sh; for p in "${packages[@]}"; do '
     "dpkg-query -W -f='${Status}\\n' \"$p\" 2>/dev/null | grep -q 'ok installed' || echo \"$p\"; done"],
    cwd=source, capture_output=True, text=True, env=env).stdout.split()
picture = os.path.join(source, "docs", "overlay-frame.png")
before = os.stat(picture).st_mtime_ns

failures = []
for script, args, expected in CASES:
    if script in BUILDS_FIRST and missing:
        print(f"{script}: not run, Debian packages missing here: {' '.join(missing)}")
        continue
    result = subprocess.run(["bash", os.path.join(source, script)] + args, cwd=source, env=env,
                            capture_output=True, text=True, timeout=120, stdin=subprocess.DEVNULL)
    shown = f"{script} {' '.join(args)}"
    if result.returncode == 0 or expected not in result.stderr:
        failures.append(f"{shown}: exit {result.returncode}, stderr:\n{result.stderr}")
    else:
        print(f"{shown}: exit {result.returncode}")
if os.stat(picture).st_mtime_ns != before:
    failures.append("a refused argument rewrote docs/overlay-frame.png")
if failures:
    sys.exit("\n".join(failures))
