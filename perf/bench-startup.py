#!/usr/bin/env python3
"""The inspector's start-up with and without GStreamer's plugin registry.

    bench-startup.py TOOL [--rounds 5] [--runs 40]

TOOL is gst-sub-attributes-inspect. Each run reads an empty input, so it
is start-up and exit alone: GStreamer's and the library's initialisation.
"registry disabled" is the tool as it runs (it sets GST_REGISTRY_DISABLE=yes
unless the variable is set); "registry read" sets GST_REGISTRY_DISABLE=no
with a registry file of this run's own, written by a first run that is not
timed, so every timed run reads a warm cache as a user's would. The two
alternate run by run; each round reports the median wall time of its runs,
and the ratio of the medians is given as a range over the rounds.
"""

import argparse
import os
import statistics
import subprocess
import sys
import tempfile
import time


def run_once(tool, env):
    start = time.perf_counter()
    subprocess.run([tool, "-"], stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                   env=env, check=True, timeout=60)
    return time.perf_counter() - start


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("tool")
    ap.add_argument("--rounds", type=int, default=5)
    ap.add_argument("--runs", type=int, default=40)
    args = ap.parse_args()

    disabled = dict(os.environ)
    disabled.pop("GST_REGISTRY_DISABLE", None)
    registry = os.path.join(tempfile.mkdtemp(), "registry.bin")
    read = dict(disabled, GST_REGISTRY_DISABLE="no", GST_REGISTRY=registry)
    run_once(args.tool, read)   # writes the registry file
    if not os.path.exists(registry):
        sys.exit("no registry file written: GST_REGISTRY_DISABLE=no had no effect")

    rows = []
    for _ in range(args.rounds):
        times = {"disabled": [], "read": []}
        for _ in range(args.runs):
            times["disabled"].append(run_once(args.tool, disabled))
            times["read"].append(run_once(args.tool, read))
        rows.append((statistics.median(times["disabled"]), statistics.median(times["read"])))

    print("| round | registry disabled ms | registry read ms | read / disabled |")
    print("|---:|---:|---:|---:|")
    for i, (off, on) in enumerate(rows, 1):
        print("| %d | %.1f | %.1f | %.2f× |" % (i, off * 1e3, on * 1e3, on / off))
    ratios = [on / off for off, on in rows]
    print("\nmedian of %d runs a round, %d rounds: disabled %.1f–%.1f ms, read %.1f–%.1f ms, "
          "ratio %.2f–%.2f×" % (args.runs, args.rounds, min(r[0] for r in rows) * 1e3,
                                max(r[0] for r in rows) * 1e3, min(r[1] for r in rows) * 1e3,
                                max(r[1] for r in rows) * 1e3, min(ratios), max(ratios)))


if __name__ == "__main__":
    main()
