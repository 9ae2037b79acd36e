#!/usr/bin/env python3
"""Table of one run of bench-inspect: the tool's text and --json paths as
ratios of the floor (getline + gst_structure_from_string +
gst_structure_free), medians of CPU time, and the peak heap on the whole
file and on its first tenth.

Usage: inspect-report.py bench-inspect.json > table.md
"""

import json
import sys

TARGETS = {"text": 1.3, "json": 1.6}


def main(path):
    with open(path) as f:
        run = json.load(f)
    medians, counters = {}, {}
    for b in run["benchmarks"]:
        name = b.get("run_name", b["name"])
        if b.get("aggregate_name", "median") != "median":
            continue
        medians[name] = b["cpu_time"]
        counters[name] = b
    floor = medians["inspect/floor"]
    print("| path | ms (median) | × floor | target |")
    print("|---|---:|---:|---:|")
    print(f"| floor: getline + gst_structure_from_string + free | {floor:.1f} | 1.00 | |")
    for path_name, target in TARGETS.items():
        t = medians[f"inspect/{path_name}"]
        ratio = t / floor
        mark = "met" if ratio <= target else "MISSED"
        print(f"| tool, {path_name} | {t:.1f} | {ratio:.2f} | ≤ {target} ({mark}) |")
    print()
    print("| peak heap | first tenth | whole file |")
    print("|---|---:|---:|")
    for path_name in TARGETS:
        for name, b in counters.items():
            if name.startswith(f"inspect-memory/{path_name}"):
                print(f"| {path_name} | {b['peak_heap_tenth'] / 1024:.0f} KiB "
                      f"| {b['peak_heap_whole'] / 1024:.0f} KiB |")


if __name__ == "__main__":
    main(sys.argv[1])
