#!/usr/bin/env bash
# The benchmarks of perf/: every case as library, baseline and floor, 9
# repetitions interleaved at random, medians reported. Writes bench.json,
# table.md and chain-building.png to $BENCH_OUT_DIR (default
# build/perf-results). Extra arguments go to the benchmark binary, e.g.
# --benchmark_filter=read/.
for arg in "$@"; do
  case $arg in
    --benchmark_*) ;;
    *) echo "usage: $0 [--benchmark_FLAG=VALUE ...]   (Google Benchmark's flags)" >&2; exit 2 ;;
  esac
done
source "$(dirname "$0")/common.sh"
packages+=(python3-matplotlib)   # the plot; only the report needs it
ensure_packages
ensure_build

out_dir=${BENCH_OUT_DIR:-$build_dir/perf-results}
mkdir -p "$out_dir"
# Debug logging off, as GStreamer's default; plain malloc (see perf/).
env -u GST_DEBUG G_SLICE=always-malloc "$build_dir/perf/bench-attributes" \
  --benchmark_out="$out_dir/bench.json" --benchmark_out_format=json \
  --benchmark_repetitions=9 --benchmark_enable_random_interleaving=true \
  --benchmark_report_aggregates_only=true --benchmark_min_time=0.05 "$@"
/usr/bin/python3 "$top/perf/report.py" "$out_dir/bench.json" \
  --plot "$out_dir/chain-building.png" > "$out_dir/table.md"
echo "results in $out_dir (table.md, bench.json, chain-building.png)" >&2

# gst-sub-attributes-inspect beside its floor, on 10 MB of generated lines.
env -u GST_DEBUG "$build_dir/perf/bench-inspect" \
  --benchmark_out="$out_dir/bench-inspect.json" --benchmark_out_format=json \
  --benchmark_repetitions=9 --benchmark_enable_random_interleaving=true \
  --benchmark_report_aggregates_only=true
/usr/bin/python3 "$top/perf/inspect-report.py" "$out_dir/bench-inspect.json" \
  > "$out_dir/inspect-table.md"
echo "inspector results in $out_dir (inspect-table.md, bench-inspect.json)" >&2
