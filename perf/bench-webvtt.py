#!/usr/bin/env python3
"""The WebVTT benchmark: our parser and mapping side by side with the floor
and the peers that are installed, in one run, on one generated file.

    bench-webvtt.py [--build-dir build] [--cues 200000] [--repeat 3]

Generates BUILD/perf/webvtt-bench.vtt (perf/gen-webvtt-bench.py: a REGION
and a STYLE block, cues with settings, identifiers and spans) unless it is
there with the same cue count, then runs each case --repeat times as its
own process, interleaved, and reports the median whole-process wall time,
the in-process time where the case reports one, the peak resident memory
(getrusage of the child) and each case's speed-up over the fastest peer.

Cases (bench-webvtt MODE): getline (the floor), parse, parse-text, map
(parse, map, build every chain, free), map-threads (the same through
webvtt::Converter with --threads worker threads). Also the inspector's --json when it
reads WebVTT (with its default worker threads, and with --threads 0), and the plugin's subattrvttparse in the pipeline of the
subparse peer when the plugin is built. Peers, each only when installed: GStreamer's subparse
(gst-launch-1.0 filesrc ! subparse ! fakesink), ffmpeg's WebVTT demuxer
(on a copy without the REGION and STYLE blocks, from which it returns every
cue; from the file itself it returns none),
and node's webvtt-parser package when it is already present (it is never
installed for this).

--baseline-bench BENCH: also the map case of another build of bench-webvtt
(an earlier commit), for before/after in one run.

--baseline-inspect TOOL: also the --json case of another build of
gst-sub-attributes-inspect (an earlier commit), for before/after in one run.

--style-sweep: also the style sheet cases, on files of --style-cues cues
(default 20,000) whose STYLE block is padded to 0, 0.28 and 2.8 MB: the map
case and the plugin's element, each with the baseline builds when given
(--baseline-bench, --baseline-plugin DIR: the plugin directory of an
earlier build), reported as time per cue: it must not grow with the STYLE
block.

--perf: also profile the map case with perf(1), by library and by symbol.

--smoke: a few hundred cues, one repetition, no peers; checks that every
mode runs and the report is written (meson test runs it).
"""
import argparse
import json
import os
import shutil
import statistics
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))

NODE_PEER = r"""
const fs = require('fs');
const { WebVTTParser } = require('webvtt-parser');
const tree = new WebVTTParser().parse(fs.readFileSync(process.argv[1], 'utf8'), 'metadata');
if (!tree.cues.length) process.exit(1);
"""


def measure(bench, argv, quiet=False):
    """Whole-process wall time and peak RSS (KiB) of argv, measured by
    `bench-webvtt run`, and the JSON report argv printed, if any."""
    cmd = [bench, "run"] + (["--quiet"] if quiet else []) + ["--"] + argv
    proc = subprocess.run(cmd, capture_output=True)
    if proc.returncode != 0:
        raise RuntimeError("%s: exit status %d: %s" % (argv[0], proc.returncode,
                                                      proc.stderr.decode(errors="replace")[-500:]))
    lines = proc.stdout.decode().strip().splitlines()
    outer = json.loads(lines[-1])
    report = None
    if len(lines) >= 2:
        try:
            report = json.loads(lines[-2])
        except ValueError:
            report = None
    return {"wall": outer["wall"], "cpu": outer["cpu"], "maxrss_kb": outer["maxrss_kb"],
            "report": report}


def cases(args, vtt):
    bench = args.bench
    ours = [
        ("floor: getline", [bench, "getline", vtt], False),
        ("parse", [bench, "parse", vtt], False),
        ("parse + cue text trees", [bench, "parse-text", vtt], False),
    ]
    probe = subprocess.run([bench, "map", vtt if args.smoke else args.tiny],
                           capture_output=True)
    if probe.returncode == 0:
        ours.append(("parse + map + build chains + free", [bench, "map", vtt], False))
        if args.baseline_bench:
            ours.append(("baseline build: parse + map + build chains + free",
                         [args.baseline_bench, "map", vtt], False))
        # The same through webvtt::Converter, mapping on worker threads.
        probe = subprocess.run([bench, "map-threads", args.tiny], capture_output=True)
        if probe.returncode == 0:
            for threads in args.threads:
                ours.append(("the same, %d worker threads" % threads,
                             ["env", "BENCH_WEBVTT_THREADS=%d" % threads, bench, "map-threads",
                              vtt], False))
    inspect = os.path.join(args.build_dir, "tools", "gst-sub-attributes-inspect")
    if not args.smoke and os.path.exists(inspect):
        probe = subprocess.run([inspect, "--json", args.tiny], capture_output=True)
        if probe.returncode == 0 and probe.stdout.strip():
            ours.append(("inspector --json", [inspect, "--json", vtt], True))
            if subprocess.run([inspect, "--threads=0", "--json", args.tiny],
                              capture_output=True).returncode == 0:
                ours.append(("inspector --json --threads 0",
                             [inspect, "--threads=0", "--json", vtt], True))
        if args.baseline_inspect:
            ours.append(("baseline build: inspector --json",
                         [args.baseline_inspect, "--json", vtt], True))
    gst = shutil.which("gst-launch-1.0")
    plugin_dir = os.path.join(args.build_dir, "plugin")
    if (not args.smoke and gst
            and os.path.exists(os.path.join(plugin_dir, "libgstsubattributes.so"))):
        # Our element in the pipeline shape of the subparse peer.
        ours.append(("GStreamer: filesrc ! subattrvttparse ! fakesink",
                     ["env", "GST_PLUGIN_PATH=" + plugin_dir, gst, "-q", "filesrc",
                      "location=" + vtt, "!", "subattrvttparse", "!", "fakesink"], True))
    peers = []
    if not args.smoke:
        if gst:
            peers.append(("peer: GStreamer subparse",
                          [gst, "-q", "filesrc", "location=" + vtt, "!", "subparse", "!",
                           "fakesink"], True))
        ffmpeg = shutil.which("ffmpeg")
        if ffmpeg:
            # On the file without its REGION and STYLE blocks: with them the
            # demuxer returns no cue at all (and is done at once).
            peers.append(("peer: ffmpeg webvtt demuxer (no REGION/STYLE)",
                          [ffmpeg, "-nostdin", "-v", "error", "-i", args.plain, "-map", "0:s",
                           "-c:s", "copy", "-f", "webvtt", "-"], True))
        node = shutil.which("node") or shutil.which("nodejs")
        if node and subprocess.run([node, "-e", "require.resolve('webvtt-parser')"],
                                   capture_output=True).returncode == 0:
            peers.append(("peer: node webvtt-parser", [node, "-e", NODE_PEER, vtt], True))
    return ours, peers


def style_sweep(args, out_dir):
    """Time per cue against the size of the STYLE block, this build beside
    the baselines, in one interleaved run. Returns the report's lines."""
    sizes = [0, 2000] if args.smoke else [0, 280000, 2800000]
    cues = 50 if args.smoke else args.style_cues
    gst = shutil.which("gst-launch-1.0")
    builds = [("this build", args.bench, os.path.join(args.build_dir, "plugin"))]
    if args.baseline_bench or args.baseline_plugin:
        builds.append(("baseline", args.baseline_bench, args.baseline_plugin))
    files, sweep = {}, []
    for size in sizes:
        path = os.path.join(out_dir, "webvtt-bench-style-%d.vtt" % size)
        subprocess.run([sys.executable, args.generator, path, str(cues), "--style-bytes",
                        str(size)], check=True)
        files[size] = path
        for build, bench, plugin in builds:
            if bench:
                sweep.append((size, build, "map", [bench, "map", path], False))
            if (not args.smoke and gst and plugin
                    and os.path.exists(os.path.join(plugin, "libgstsubattributes.so"))):
                registry = os.path.join(out_dir, "registry-%s.bin" % build.replace(" ", "-"))
                sweep.append((size, build, "subattrvttparse",
                              ["env", "GST_PLUGIN_PATH=" + plugin, "GST_REGISTRY=" + registry,
                               gst, "-q", "filesrc", "location=" + path, "!", "subattrvttparse",
                               "!", "fakesink"], True))
    runs = {}
    for _ in range(args.repeat):
        for size, build, case, argv, quiet in sweep:
            runs.setdefault((size, build, case), []).append(measure(args.bench, argv, quiet))
    lines = ["", "Style sheets: %d cues, time per cue by STYLE block size (median of %d)"
             % (cues, args.repeat), "",
             "| case | build | STYLE bytes | whole process s | µs per cue | peak RSS MB |",
             "|---|---|---:|---:|---:|---:|"]
    for size, build, case, _, _ in sweep:
        r = runs[(size, build, case)]
        inner = [x["report"]["seconds"] for x in r if x["report"]]
        seconds = statistics.median(inner) if inner else statistics.median(x["wall"] for x in r)
        lines.append("| %s | %s | %d | %.3f | %.2f | %.1f |"
                     % (case, build, os.path.getsize(files[size]) - os.path.getsize(files[0])
                        if size else 0, statistics.median(x["wall"] for x in r),
                        1e6 * seconds / cues, max(x["maxrss_kb"] for x in r) / 1024))
    return lines


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--build-dir", default=os.path.join(HERE, "..", "build"))
    ap.add_argument("--bench", help="the bench-webvtt binary (default: BUILD/perf/bench-webvtt)")
    ap.add_argument("--generator", default=os.path.join(HERE, "gen-webvtt-bench.py"))
    ap.add_argument("--out-dir", help="where the file and results go (default: BUILD/perf)")
    ap.add_argument("--cues", type=int, default=200000)
    ap.add_argument("--repeat", type=int, default=3)
    ap.add_argument("--threads", default="4",
                    help="worker threads of the map-threads case, or a list: 4,8 (default 4)")
    ap.add_argument("--baseline-bench",
                    help="a bench-webvtt built from an earlier commit: its map case runs too")
    ap.add_argument("--baseline-inspect",
                    help="a gst-sub-attributes-inspect built from an earlier commit: "
                    "its --json case runs too")
    ap.add_argument("--style-sweep", action="store_true",
                    help="also time per cue against the STYLE block's size")
    ap.add_argument("--style-cues", type=int, default=20000)
    ap.add_argument("--baseline-plugin",
                    help="the plugin directory of an earlier build, for the style sheet cases")
    ap.add_argument("--smoke", action="store_true")
    ap.add_argument("--perf", action="store_true",
                    help="also profile the map case with perf and list the top entries")
    args = ap.parse_args()
    args.threads = [int(t) for t in args.threads.split(",") if t.strip()]
    if args.smoke:
        args.cues, args.repeat = 300, 1
    args.build_dir = os.path.abspath(args.build_dir)
    args.bench = os.path.abspath(args.bench or os.path.join(args.build_dir, "perf", "bench-webvtt"))
    if args.baseline_bench:
        args.baseline_bench = os.path.abspath(args.baseline_bench)
    if args.baseline_inspect:
        args.baseline_inspect = os.path.abspath(args.baseline_inspect)
    if args.baseline_plugin:
        args.baseline_plugin = os.path.abspath(args.baseline_plugin)
    out_dir = os.path.abspath(args.out_dir or os.path.join(args.build_dir, "perf"))
    os.makedirs(out_dir, exist_ok=True)

    vtt = os.path.join(out_dir, "webvtt-bench.vtt")
    stamp = vtt + ".cues"
    if not (os.path.exists(vtt) and os.path.exists(stamp)
            and open(stamp).read().strip() == str(args.cues)):
        subprocess.run([sys.executable, args.generator, vtt, str(args.cues)], check=True)
        with open(stamp, "w") as f:
            f.write("%d\n" % args.cues)
    args.plain = os.path.join(out_dir, "webvtt-bench-no-blocks.vtt")
    if not args.smoke and not (os.path.exists(args.plain)
                               and os.path.getmtime(args.plain) >= os.path.getmtime(vtt)):
        subprocess.run([sys.executable, args.generator, args.plain, str(args.cues),
                        "--no-blocks"], check=True)
    args.tiny = os.path.join(out_dir, "webvtt-bench-tiny.vtt")
    subprocess.run([sys.executable, args.generator, args.tiny, "3"], check=True)

    ours, peers = cases(args, vtt)
    all_cases = ours + peers
    runs = {name: [] for name, _, _ in all_cases}
    for _ in range(args.repeat):           # interleaved: a slow spell hits every case
        for name, argv, quiet in all_cases:
            runs[name].append(measure(args.bench, argv, quiet))

    size = os.path.getsize(vtt)
    rows = []
    for name, _, _ in all_cases:
        r = runs[name]
        wall = statistics.median(x["wall"] for x in r)
        inner = [x["report"]["seconds"] for x in r if x["report"]]
        rows.append({
            "case": name,
            "wall_s": wall,
            "in_process_s": statistics.median(inner) if inner else None,
            "peak_rss_mb": max(x["maxrss_kb"] for x in r) / 1024,
            "cues": r[0]["report"]["cues"] if r[0]["report"] else None,
        })
    fastest_peer = min((row["wall_s"] for row in rows if row["case"].startswith("peer")),
                       default=None)

    lines = ["WebVTT benchmark: %s, %d cues, %.1f MB; median of %d, whole process"
             % (os.path.basename(vtt), args.cues, size / 1e6, args.repeat), "",
             "| case | wall s | in-process s | peak RSS MB | fastest peer / case |",
             "|---|---:|---:|---:|---:|"]
    for row in rows:
        ratio = "%.1f×" % (fastest_peer / row["wall_s"]) if fastest_peer else "–"
        inner = "%.3f" % row["in_process_s"] if row["in_process_s"] is not None else "–"
        lines.append("| %s | %.3f | %s | %.1f | %s |"
                     % (row["case"], row["wall_s"], inner, row["peak_rss_mb"], ratio))
    if not peers and not args.smoke:
        lines.append("\n(no peer installed)")

    # Where the time goes, from the in-process times of the same run: each
    # mode does the previous one's work and one step more.
    inner = {row["case"]: row["in_process_s"] for row in rows}
    steps = [("reading the lines (floor)", "floor: getline", None),
             ("file parsing algorithm", "parse", None),
             ("cue text trees", "parse + cue text trees", "parse"),
             ("mapping, building and freeing the chains", "parse + map + build chains + free",
              "parse + cue text trees")]
    total = inner.get("parse + map + build chains + free") or inner.get("parse + cue text trees")
    if total:
        lines += ["", "| step | in-process s | share of the whole conversion |", "|---|---:|---:|"]
        for label, case, before in steps:
            if inner.get(case) is None or (before and inner.get(before) is None):
                continue
            t = inner[case] - (inner[before] if before else 0)
            share = "" if case.startswith("floor") else "%.0f%%" % (100 * t / total)
            lines.append("| %s | %.3f | %s |" % (label, t, share))

    # Ratios of one repetition's cases (run next to each other), as ranges
    # over the repetitions: a single run's figure does not reproduce on a
    # shared machine.
    def ratio_range(a, b, key, peer=False):
        if a not in runs or (not peer and b not in runs):
            return None
        values = []
        for i in range(args.repeat):
            rb = (min(runs[n][i]["wall"] for n in runs if n.startswith("peer")) if peer
                  else runs[b][i][key])
            values.append(rb / runs[a][i][key])
        return "%.1f–%.1f× (median %.1f×)" % (min(values), max(values), statistics.median(values))
    json_case, one_thread = "inspector --json", "inspector --json --threads 0"
    ranges = [
        ("inspector --json against the fastest peer, wall", ratio_range(json_case, None, "wall", True)),
        ("inspector --json against --threads 0, wall", ratio_range(json_case, one_thread, "wall")),
        ("CPU time of the default threads against --threads 0 (1.0×: no extra CPU)",
         ratio_range(one_thread, json_case, "cpu")),
        ("subattrvttparse against subparse, wall",
         ratio_range("GStreamer: filesrc ! subattrvttparse ! fakesink", "peer: GStreamer subparse",
                     "wall")),
    ]
    ranges = [(label, r) for label, r in ranges if r]
    if ranges and args.repeat > 1:
        lines += ["", "| ratio, over the %d repetitions | range |" % args.repeat, "|---|---|"]
        lines += ["| %s | %s |" % (label, r) for label, r in ranges]
        cpu = {name: statistics.median(x["cpu"] for x in runs[name]) for name in (json_case, one_thread)
               if name in runs}
        if len(cpu) == 2:
            lines.append("\nCPU s (user + system, median): --json %.3f, --json --threads 0 %.3f"
                         % (cpu[json_case], cpu[one_thread]))

    if args.perf and shutil.which("perf") and "parse + map + build chains + free" in inner:
        data = os.path.join(out_dir, "webvtt-bench.perf.data")
        subprocess.run(["perf", "record", "-q", "-o", data, args.bench, "map", vtt],
                       capture_output=True)
        for sort in ("dso", "dso,symbol"):
            rep = subprocess.run(["perf", "report", "-i", data, "--stdio", "--no-children",
                                  "--sort", sort], capture_output=True, text=True).stdout
            top = [" ".join(l.split()) for l in rep.splitlines()
                   if l.strip() and l.strip()[0].isdigit()][:12]
            lines += ["", "perf, map case, by %s:" % sort, ""] + ["    " + t for t in top]
    if args.style_sweep or args.smoke:
        lines += style_sweep(args, out_dir)
    report = "\n".join(lines) + "\n"
    sys.stdout.write(report)
    with open(os.path.join(out_dir, "webvtt-bench.md"), "w") as f:
        f.write(report)
    with open(os.path.join(out_dir, "webvtt-bench.json"), "w") as f:
        json.dump({"file": vtt, "bytes": size, "cues": args.cues, "repeat": args.repeat,
                   "rows": rows, "runs": runs}, f, indent=1)

    if args.smoke:
        expected = {"parse": args.cues, "parse + cue text trees": args.cues,
                    "parse + map + build chains + free": args.cues,
                    **{"the same, %d worker threads" % t: args.cues for t in args.threads}}
        for row in rows:
            if row["case"] in expected and row["cues"] != expected[row["case"]]:
                sys.exit("%s: %s cues, expected %d" % (row["case"], row["cues"], args.cues))


if __name__ == "__main__":
    main()
