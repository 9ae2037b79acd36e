#!/usr/bin/env python3
"""subattrvttparse against subparse, in one run.

subattrvttparse runs twice: as it is by default (its workers property:
worker threads from the CPUs the process may run on) and with workers=0
(every cue built on the streaming thread).

Writes the WebVTT benchmark's generated files (200,000 cues, and 50,000
and 100,000 for the memory curve) into BUILD_DIR/perf-results/, then times
`filesrc ! <parser> ! fakesink` with gst-launch-1.0 for both parsers,
repetitions interleaved, and reports median wall and CPU time, their ratio
and the peak resident memory of each process against the file's size.

usage: bench-plugin.py BUILD_DIR [--repetitions N] [--cues N]
"""

import argparse
import os
import statistics
import subprocess
import sys
import tempfile
import time


GENERATOR = os.path.join(os.path.dirname(os.path.abspath(__file__)), "gen-webvtt-bench.py")


def generate(path, cues):
    """The WebVTT benchmark's file (perf/gen-webvtt-bench.py): a region, a
    style sheet, settings, identifiers and spans."""
    subprocess.run([sys.executable, GENERATOR, path, str(cues)], check=True)


def peak_rss_kib(pid):
    """VmHWM of the process's own memory (its rusage would also count the
    Python interpreter it was forked from)."""
    try:
        with open(f"/proc/{pid}/status") as f:
            for line in f:
                if line.startswith("VmHWM:"):
                    return int(line.split()[1])
    except OSError:
        pass
    return 0


def run(parser, path, env):
    """One gst-launch-1.0 run: (wall seconds, CPU seconds, peak RSS KiB)."""
    argv = ["gst-launch-1.0", "-q", "filesrc", f"location={path}", "!", *parser.split(), "!", "fakesink"]
    begin = time.perf_counter()
    process = subprocess.Popen(argv, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    peak = 0
    while True:
        pid, status, usage = os.wait4(process.pid, os.WNOHANG)
        if pid != 0:
            break
        peak = max(peak, peak_rss_kib(process.pid))
        time.sleep(0.02)
    wall = time.perf_counter() - begin
    process.returncode = os.waitstatus_to_exitcode(status)
    if process.returncode != 0:
        sys.exit(f"{parser} failed on {path}: {process.stderr.read().decode()}")
    return wall, usage.ru_utime + usage.ru_stime, peak


def main():
    args = argparse.ArgumentParser()
    args.add_argument("build_dir")
    args.add_argument("--repetitions", type=int, default=5)
    args.add_argument("--cues", type=int, default=200000)
    opts = args.parse_args()

    out_dir = os.path.join(opts.build_dir, "perf-results")
    os.makedirs(out_dir, exist_ok=True)
    sizes = sorted({opts.cues // 4, opts.cues // 2, opts.cues})
    files = {}
    for n in sizes:
        files[n] = os.path.join(out_dir, f"plugin-cues-{n}.vtt")
        if not os.path.exists(files[n]):
            generate(files[n], n)

    env = dict(os.environ)
    env["GST_PLUGIN_PATH"] = os.path.join(opts.build_dir, "plugin")
    env["GST_REGISTRY"] = os.path.join(tempfile.mkdtemp(), "registry.bin")
    env.pop("GST_DEBUG", None)
    parsers = ["subattrvttparse", "subattrvttparse workers=0", "subparse"]
    for parser in parsers:          # fills the registry, warms the caches
        run(parser, files[sizes[0]], env)

    times = {p: [] for p in parsers}
    cpu = {p: [] for p in parsers}
    for _ in range(opts.repetitions):
        for parser in parsers:
            wall, used, _ = run(parser, files[opts.cues], env)
            times[parser].append(wall)
            cpu[parser].append(used)
    memory = {p: [run(p, files[n], env)[2] for n in sizes] for p in parsers}

    big = files[opts.cues]
    print(f"# subattrvttparse vs subparse: {opts.cues} cues, {os.path.getsize(big) / 1e6:.1f} MB, "
          f"median of {opts.repetitions}\n")
    print("| parser | wall s | CPU s | " + " | ".join(f"peak RSS MiB, {n} cues" for n in sizes) + " |")
    print("|---|---|---|" + "---|" * len(sizes))
    for parser in parsers:
        print(f"| {parser} | {statistics.median(times[parser]):.2f} | {statistics.median(cpu[parser]):.2f} | "
              + " | ".join(f"{kib / 1024:.1f}" for kib in memory[parser]) + " |")
    print()
    for parser in parsers[:-1]:
        ratio = statistics.median(times["subparse"]) / statistics.median(times[parser])
        cpu_ratio = statistics.median(cpu["subparse"]) / statistics.median(cpu[parser])
        per_run = [s / p for s, p in zip(times["subparse"], times[parser])]
        growth = memory[parser][-1] - memory[parser][0]
        print(f"{parser} is {ratio:.1f}x faster than subparse (wall; {min(per_run):.1f}-{max(per_run):.1f}x "
              f"over the repetitions), {cpu_ratio:.1f}x (CPU); its peak RSS grows by {growth / 1024:.1f} MiB "
              f"from {sizes[0]} to {sizes[-1]} cues.")
    print(f"load average at the end: {os.getloadavg()[0]:.1f} on {os.cpu_count()} CPUs")

if __name__ == "__main__":
    main()
