#!/usr/bin/env bash
# The library's main job on the bundled samples: decode every attribute
# chain in examples/attributes.txt, and every cue of the WebVTT sample
# examples/sample.vtt as the attributes it maps to, with
# gst-sub-attributes-inspect.
# Extra arguments (e.g. --json, --cues) go to the inspector.
source "$(dirname "$0")/common.sh"
ensure_packages
ensure_build
cd "$top"
inputs=(examples/attributes.txt examples/sample.vtt)
for arg in "$@"; do
  # --cues describes WebVTT files only: the attribute text is left out.
  case $arg in --cues|--cues=true|--cues=yes|--cues=1|--cues=on) inputs=(examples/sample.vtt) ;; esac
done
"$build_dir/tools/gst-sub-attributes-inspect" "$@" "${inputs[@]}"
