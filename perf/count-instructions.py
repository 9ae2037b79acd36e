#!/usr/bin/env python3
"""Instructions per iteration of benchmark cases, counted by callgrind.

Timings on a shared machine are noisy; instruction counts are not. Each
case runs twice under callgrind with a fixed number of iterations
(BENCH_ITERATIONS), counting only inside the benchmark functions, and the
difference divided by the difference in iterations removes the set-up.

usage: count-instructions.py BENCH_BINARY CASE_REGEX...
Prints one line per case with library, baseline and floor counts and the
library/floor ratio, e.g. count-instructions.py build/perf/bench-attributes
'build/font' 'link/font/.*/16'.
"""

import concurrent.futures
import os
import re
import subprocess
import sys
import tempfile

LOW, HIGH = 200, 1200
IMPLS = ("library", "baseline", "floor")


def instructions(binary, name, iterations):
    with tempfile.TemporaryDirectory() as tmp:
        out = os.path.join(tmp, "cg.out")
        env = dict(os.environ, BENCH_ITERATIONS=str(iterations),
                   G_SLICE="always-malloc")
        subprocess.run(
            ["valgrind", "--tool=callgrind", "--callgrind-out-file=" + out,
             "--toggle-collect=*bm_*", binary,
             "--benchmark_filter=^" + name + "(/iterations:[0-9]+)?$",
             "--benchmark_repetitions=1"],
            env=env, check=True, stdout=subprocess.DEVNULL,
            stderr=subprocess.DEVNULL)
        with open(out) as f:
            for line in f:
                if line.startswith("summary:") or line.startswith("totals:"):
                    return int(line.split()[1])
    raise RuntimeError("no totals for " + name)


def per_iteration(binary, name):
    low = instructions(binary, name, LOW)
    high = instructions(binary, name, HIGH)
    return (high - low) / (HIGH - LOW)


def case_names(binary, pattern):
    listed = subprocess.run(
        [binary, "--benchmark_list_tests=true", "--benchmark_filter=" + pattern],
        check=True, capture_output=True, text=True).stdout.split()
    # Keep "<case>/<impl>[/<arg>]" cases of timed kinds only.
    return [n for n in listed
            if not n.startswith(("memory/", "threads/", "chain/"))]


def main():
    binary, patterns = sys.argv[1], sys.argv[2:]
    names = []
    for pattern in patterns:
        names += [n for n in case_names(binary, pattern) if n not in names]
    with concurrent.futures.ThreadPoolExecutor(os.cpu_count()) as pool:
        counts = dict(zip(names, pool.map(lambda n: per_iteration(binary, n), names)))
    rows = {}
    for name, count in counts.items():
        parts = name.split("/")
        impl = next(p for p in parts if p in IMPLS)
        key = "/".join(p for p in parts if p != impl)
        rows.setdefault(key, {})[impl] = count
    print(f"{'case':40} {'library':>10} {'baseline':>10} {'floor':>10} {'lib/floor':>9}")
    for key, row in rows.items():
        cells = [row.get(i) for i in IMPLS]
        ratio = (f"{row['library'] / row['floor']:9.3f}"
                 if "library" in row and "floor" in row else "")
        print(f"{key:40} " + " ".join(
            f"{c:10.0f}" if c is not None else f"{'':>10}" for c in cells) + " " + ratio)


if __name__ == "__main__":
    main()
