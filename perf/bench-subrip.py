#!/usr/bin/env python3
"""The SubRip benchmark: subattrsrtparse beside GStreamer's subparse, in
one run, on generated files with tags.

    bench-subrip.py [--build-dir build] [--cues 200000] [--repeat 5]

Generates OUT/subrip-bench-N.srt (N cues, each with an index, CRLF line
ends, {\\an8} on every tenth, <i>, <b>, <font color=… face=…>, two lines)
for N = --cues and --cues / 4, and the --cues file again in UTF-16LE with
its byte order mark (OUT/subrip-bench-N-utf16le.srt, as Windows editors
save SubRip), then runs each case --repeat times as its
own process, interleaved, and reports for each the median wall time with
its range over the runs, the peak resident memory (getrusage of the
child) and the speed-up over subparse. Memory flat in the file's size:
the element's peak on the large file beside its peak on the small one.

Cases: gst-launch-1.0 filesrc ! subattrsrtparse ! fakesink (the plugin
from BUILD/plugin; by default with its workers, and with workers=0, every
cue built on the streaming thread), and the peer gst-launch-1.0 filesrc ! subparse !
fakesink. Both parse every cue and push one buffer per cue.

--smoke: a few hundred cues, one repetition; checks that every case runs
and the report is written (meson test runs it).
"""
import argparse
import json
import os
import random
import shutil
import statistics
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))


def stamp(ms):
    return "%02d:%02d:%02d,%03d" % (ms // 3600000, ms // 60000 % 60, ms // 1000 % 60, ms % 1000)


def generate(path, cues, encoding="utf-8"):
    colours = ["#ffff00", "#0f0", "red", "Cyan", "#FFFFFF"]
    with open(path, "w", encoding=encoding, newline="") as f:
        if encoding == "utf-16-le":
            f.write("\ufeff")
        for i in range(cues):
            start = i * 2000
            pos = "{\\an8}" if i % 10 == 0 else ""
            f.write("%d\r\n%s --> %s\r\n%s<font color=\"%s\" face=\"Sans\">Line %d</font> with "
                    "<i>italic</i> text\r\nand a <b>second</b> line, caf\u00e9\r\n\r\n"
                    % (i + 1, stamp(start), stamp(start + 1500), pos, colours[i % len(colours)], i))


def run(argv, env):
    """Wall seconds and peak RSS (KiB) of one run of argv."""
    begin = time.monotonic()
    proc = subprocess.Popen(argv, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    _, status, usage = os.wait4(proc.pid, 0)
    wall = time.monotonic() - begin
    err = proc.stderr.read().decode(errors="replace")
    proc.stderr.close()
    if os.waitstatus_to_exitcode(status) != 0:
        raise RuntimeError("%s failed: %s" % (" ".join(argv), err[-500:]))
    return wall, usage.ru_maxrss


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--build-dir", default=os.path.join(HERE, "..", "build"))
    ap.add_argument("--out-dir", help="where the files and results go (default: BUILD/perf)")
    ap.add_argument("--cues", type=int, default=200000)
    ap.add_argument("--repeat", type=int, default=5)
    ap.add_argument("--smoke", action="store_true")
    args = ap.parse_args()
    if args.smoke:
        args.cues, args.repeat = 400, 1
    out_dir = args.out_dir or os.path.join(args.build_dir, "perf")
    os.makedirs(out_dir, exist_ok=True)
    gst = shutil.which("gst-launch-1.0")
    plugin_dir = os.path.abspath(os.path.join(args.build_dir, "plugin"))
    if gst is None or not os.path.exists(os.path.join(plugin_dir, "libgstsubattributes.so")):
        print("no gst-launch-1.0 or no plugin built: nothing to measure")
        return 77

    files = {}
    for n in (args.cues // 4, args.cues):
        path = os.path.join(out_dir, "subrip-bench-%d.srt" % n)
        if not os.path.exists(path):
            generate(path, n)
        files[n] = path
    wide = os.path.join(out_dir, "subrip-bench-%d-utf16le.srt" % args.cues)
    if not os.path.exists(wide):
        generate(wide, args.cues, "utf-16-le")

    env = dict(os.environ, GST_PLUGIN_PATH=plugin_dir,
               GST_REGISTRY=os.path.join(out_dir, "subrip-bench-registry.bin"))
    env.pop("GST_DEBUG", None)
    cases = []
    for n, path, label in [(n, path, "%d cues" % n) for n, path in files.items()] + \
            [(args.cues, wide, "%d cues, UTF-16LE" % args.cues)]:
        for name, parser in (("subattrsrtparse", "subattrsrtparse"),
                             ("subattrsrtparse workers=0", "subattrsrtparse workers=0"),
                             ("peer: subparse", "subparse")):
            cases.append(("%s, %s" % (name, label), label, parser,
                          [gst, "-q", "filesrc", "location=" + path, "!", *parser.split(), "!", "fakesink"]))
    run(cases[0][3], env)   # the registry, once, outside the measurements
    results = {c[0]: {"wall": [], "rss": []} for c in cases}
    for _ in range(args.repeat):
        order = list(cases)
        random.shuffle(order)
        for name, _, _, argv in order:
            wall, rss = run(argv, env)
            results[name]["wall"].append(wall)
            results[name]["rss"].append(rss)

    lines = ["| Case | Wall, median (range) | Peak RSS | Speed-up over subparse: of the medians (over the repetitions) |",
             "|---|---|---|---|"]
    report = {"cues": args.cues, "repeat": args.repeat, "cases": {}}
    for name, label, parser, _ in cases:
        r = results[name]
        wall = statistics.median(r["wall"])
        peers = results["peer: subparse, %s" % label]["wall"]
        peer = statistics.median(peers)
        per_run = [p / w for p, w in zip(peers, r["wall"])]
        lines.append("| %s | %.3f s (%.3f–%.3f) | %d MiB | %.2f× (%.2f–%.2f×) |"
                     % (name, wall, min(r["wall"]), max(r["wall"]), max(r["rss"]) // 1024, peer / wall,
                        min(per_run), max(per_run)))
        report["cases"][name] = {"wall": r["wall"], "maxrss_kb": r["rss"], "speedup": peer / wall}
    small, large = args.cues // 4, args.cues
    ours_small = max(results["subattrsrtparse, %d cues" % small]["rss"])
    ours_large = max(results["subattrsrtparse, %d cues" % large]["rss"])
    lines.append("")
    lines.append("subattrsrtparse peak RSS: %d KiB at %d cues, %d KiB at %d cues (%.2f×)"
                 % (ours_small, small, ours_large, large, ours_large / ours_small))
    report["rss_ratio_large_small"] = ours_large / ours_small
    text = "\n".join(lines) + "\n"
    with open(os.path.join(out_dir, "bench-subrip.md"), "w") as f:
        f.write(text)
    with open(os.path.join(out_dir, "bench-subrip.json"), "w") as f:
        json.dump(report, f, indent=1)
    sys.stdout.write(text)
    return 0


if __name__ == "__main__":
    sys.exit(main())
