#!/usr/bin/env python3
"""Turns the JSON of one benchmark run into the tables of perf/README.md
and the plot of chain-building cost against n.

usage: report.py BENCH_JSON [--plot PNG]

Times are the median of the run's repetitions, in CPU time. Ratios are library/floor
(the target) and baseline/floor (what a literal implementation costs).
"""

import argparse
import json
import re

IMPLS = ("library", "baseline", "floor")
BUILD_LIMIT, READ_LIMIT, THREAD_LIMIT = 1.15, 1.30, 1.5


def load(path):
    with open(path) as f:
        data = json.load(f)
    runs = {}
    for run in data["benchmarks"]:
        if run.get("run_type") == "aggregate" and run.get("aggregate_name") != "median":
            continue
        name = run["run_name"]
        threads = re.search(r"/threads:(\d+)", name)
        parts = [p for p in name.split("/")
                 if not re.fullmatch(r"(real_time|threads:\d+|iterations:\d+|repeats:\d+)", p)]
        impl = next((p for p in parts if p in IMPLS), None)
        if impl is None:
            continue
        key = "/".join(p for p in parts if p != impl)
        if threads:
            key += f"/{threads.group(1)} threads"
        runs.setdefault(key, {})[impl] = run
    return data["context"], dict(sorted(runs.items(), key=lambda kv: sort_key(kv[0])))


KIND_ORDER = ["region", "window", "font", "font-sc-size-weight-style-color",
              "font-sc-colors-and-opacities", "font-sc-size", "font-sc-weight",
              "font-sc-style", "font-sc-color", "font-sc-family", "webvttcue",
              "raw-data", "font-16", "chain-1000"]


def sort_key(key):
    """Kinds in type order, numbers numerically, whatever the run order."""
    out = []
    for part in re.split(r"[/ ]", key):
        if part.isdigit():
            out.append((1, int(part), ""))
        elif part in KIND_ORDER:
            out.append((0, KIND_ORDER.index(part), ""))
        else:
            out.append((2, 0, part))
    return out


def time_ns(run):
    """CPU time of the benchmark thread: a single-threaded case preempted
    by another process on a shared machine is not charged for the wait.
    Thread cases are compared by their wall-clock throughput instead."""
    scale = {"ns": 1, "us": 1e3, "ms": 1e6, "s": 1e9}[run["time_unit"]]
    return run["cpu_time"] * scale


def fmt_ns(ns):
    if ns >= 1e6:
        return f"{ns / 1e6:.2f} ms"
    if ns >= 1e4:
        return f"{ns / 1e3:.1f} µs"
    return f"{ns:.0f} ns"


def timing_table(runs, prefixes, limit, note=""):
    lines = ["| case | library | baseline | floor | library/floor | baseline/floor | target |",
             "|---|---:|---:|---:|---:|---:|---|"]
    for key, row in runs.items():
        if not key.startswith(prefixes) or not all(i in row for i in IMPLS):
            continue
        lib, base, flo = (time_ns(row[i]) for i in IMPLS)
        if limit is None:
            verdict = "none" + note
        else:
            verdict = f"≤ {limit:.2f}: " + ("met" if lib / flo <= limit else "**missed**")
        lines.append(f"| {key} | {fmt_ns(lib)} | {fmt_ns(base)} | {fmt_ns(flo)} "
                     f"| {lib / flo:.2f} | {base / flo:.2f} | {verdict} |")
    return "\n".join(lines)


def thread_table(runs):
    lines = ["| case | library | baseline | floor | floor/library | floor/baseline | target |",
             "|---|---:|---:|---:|---:|---:|---|"]
    for key, row in runs.items():
        if not key.startswith("threads/") or not all(i in row for i in IMPLS):
            continue
        lib, base, flo = (row[i]["items_per_second"] for i in IMPLS)
        verdict = ""
        if key.endswith("/8 threads"):
            verdict = f"≤ {THREAD_LIMIT:.2f}: " + (
                "met" if flo / lib <= THREAD_LIMIT else "**missed**")
        lines.append(f"| {key} | {lib / 1e6:.2f} M/s | {base / 1e6:.2f} M/s "
                     f"| {flo / 1e6:.2f} M/s | {flo / lib:.2f} | {flo / base:.2f} | {verdict} |")
    return "\n".join(lines)


def debug_table(runs):
    lines = ["| case | library, DEBUG on | floor | library/floor |",
             "|---|---:|---:|---:|"]
    for key, row in runs.items():
        if not key.startswith("debug-on/"):
            continue
        floor = runs.get(key[len("debug-on/"):], {}).get("floor")
        if floor is None:
            continue
        lib, flo = time_ns(row["library"]), time_ns(floor)
        lines.append(f"| {key} | {fmt_ns(lib)} | {fmt_ns(flo)} | {lib / flo:.2f} |")
    return "\n".join(lines)


def chain_constants(runs):
    lines = ["| implementation | n = 1000 | per structure made, n (n + 1) / 2 of them |",
             "|---|---:|---:|"]
    for impl in IMPLS:
        row = runs.get("chain/font/1000", {}).get(impl)
        if row is None:
            continue
        t = time_ns(row)
        lines.append(f"| {impl} | {fmt_ns(t)} | {t / (1000 * 1001 / 2):.0f} ns |")
    return "\n".join(lines)


def memory_table(runs):
    lines = ["| kind | library | baseline | floor | left after free (lib/base/floor) |",
             "|---|---:|---:|---:|---|"]
    for key, row in runs.items():
        if not key.startswith("memory/") or not all(i in row for i in IMPLS):
            continue
        held = [int(row[i]["bytes"]) for i in IMPLS]
        left = "/".join(str(int(row[i]["leaked_bytes"])) for i in IMPLS)
        label = key[len("memory/"):]
        if "peak_bytes" in row["library"]:
            peak = [int(row[i]["peak_bytes"]) for i in IMPLS]
            lines.append(f"| {label}: peak while building | "
                         + " | ".join(f"{p} B" for p in peak) + " | |")
            label += ": finished chain"
        lines.append(f"| {label} | " + " | ".join(f"{h} B" for h in held) + f" | {left} |")
    return "\n".join(lines)


def plot(runs, path):
    import matplotlib
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt

    fig, ax = plt.subplots(figsize=(7, 4.5))
    for impl in IMPLS:
        points = sorted((int(k.split("/")[-1]), time_ns(r[impl]) / 1e3)
                        for k, r in runs.items()
                        if k.startswith("chain/font/") and impl in r)
        ax.plot([n for n, _ in points], [t for _, t in points], marker="o", label=impl)
    ax.set_xscale("log")
    ax.set_yscale("log")
    ax.set_xlabel("links in the chain, n")
    ax.set_ylabel("time to build the chain one by one (µs)")
    ax.set_title("Building a chain of n font attributes (quadratic by design)")
    ax.grid(True, which="both", alpha=0.3)
    ax.legend()
    fig.tight_layout()
    fig.savefig(path, dpi=100)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("json")
    parser.add_argument("--plot")
    args = parser.parse_args()
    context, runs = load(args.json)

    print(f"Run {context['date']} on {context['host_name']}: {context['num_cpus']} CPUs "
          f"at {context['mhz_per_cpu']} MHz, load average "
          f"{', '.join(f'{x:.2f}' for x in context.get('load_avg', []))}.\n")
    print("### Builders and linking (target library/floor ≤ 1.15)\n")
    print(timing_table(runs, ("build/", "link/"), BUILD_LIMIT))
    print("\n### Readers, attribute without sibling (target ≤ 1.30), and classification\n")
    print(timing_table(runs, ("read/",), READ_LIMIT))
    print("\n".join(timing_table(runs, ("classify/",), None).split("\n")[2:]))
    print("\n### Chain walk, 16 links, standard output to /dev/null (no target)\n")
    print(timing_table(runs, ("walk/",), None))
    print("\n### Building a whole chain one by one\n")
    print(timing_table(runs, ("chain/",), None))
    print()
    print(chain_constants(runs))
    print("\n### Build and read a font attribute on several threads (throughput; "
          "target floor/library ≤ 1.5 on 8 threads)\n")
    print(thread_table(runs))
    print("\n### DEBUG logging on (no target)\n")
    print(debug_table(runs))
    print("\n### Memory: heap bytes held (malloc_usable_size), one attribute without sibling\n")
    print(memory_table(runs))
    if args.plot:
        plot(runs, args.plot)


if __name__ == "__main__":
    main()
