#!/usr/bin/env bash
# The inspector's start-up with GStreamer's plugin registry disabled (its
# default) and enabled: mean milliseconds a run over RUNS runs on the small
# sample, three rounds interleaved, so that the spread shows.
# usage: bash perf/inspect-startup.sh [BUILD_DIR] [RUNS]
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$top/build}
runs=${2:-200}
case $runs in ''|*[!0-9]*|0) echo "usage: $0 [BUILD_DIR] [RUNS]" >&2; exit 2;; esac
tool=$build/tools/gst-sub-attributes-inspect
[ -x "$tool" ] || { echo "$0: no $tool (build first)" >&2; exit 2; }
sample=$top/examples/attributes.txt
GST_REGISTRY_DISABLE=no "$tool" "$sample" >/dev/null   # the registry exists before timing
for round in 1 2 3; do
  for disable in yes no; do
    begin=$(date +%s%N)
    for _ in $(seq "$runs"); do
      GST_REGISTRY_DISABLE=$disable "$tool" "$sample" >/dev/null
    done
    end=$(date +%s%N)
    echo "round $round, registry disabled=$disable: $(( (end - begin) / runs / 1000 )) us a run"
  done
done
