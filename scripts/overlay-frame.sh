#!/usr/bin/env bash
# The README's picture: the bundled WebVTT sample through subattrvttparse
# and subattroverlay over a test pattern, as playbin would show it, one
# frame at a time of the sample (default 2 s, the cue of region "lamp",
# in the colour and italics of the sample's STYLE block).
# It writes build/overlay-frame.png; --docs rewrites the tracked
# docs/overlay-frame.png instead.
usage () {
  echo "usage: $0 [SECONDS] [--docs]   (SECONDS: e.g. 2 or 4.5, default 2)" >&2
  exit 2
}
at=2 docs=false seconds_given=false
for arg in "$@"; do
  case $arg in
    --docs) docs=true ;;
    -h|--help) echo "usage: $0 [SECONDS] [--docs]"; exit 0 ;;
    *) [[ $arg =~ ^[0-9]{1,6}(\.[0-9]{1,9})?$ ]] && ! $seconds_given || usage
       at=$arg seconds_given=true ;;
  esac
done
source "$(dirname "$0")/common.sh"
ensure_packages
ensure_build
# The frame's timestamp in nanoseconds, from the decimal seconds.
[[ $at =~ ^([0-9]+)(\.([0-9]*))?$ ]]
fraction=${BASH_REMATCH[3]}000000000
nanoseconds=$((10#${BASH_REMATCH[1]} * 1000000000 + 10#${fraction:0:9}))
if $docs; then output=$top/docs/overlay-frame.png; else output=$build_dir/overlay-frame.png; fi
export GST_PLUGIN_PATH="$build_dir/plugin"
export GST_REGISTRY="$build_dir/overlay-frame-registry.bin"
# The system's fonts and fontconfig fallback, as a user's machine shows
# the sample (its Japanese and emoji cues need fonts-ipafont-gothic and
# fonts-noto-color-emoji from the package list).
gst-launch-1.0 -q \
  filesrc location="$top/examples/sample.vtt" ! subattrvttparse ! overlay.text_sink \
  videotestsrc pattern=smpte75 num-buffers=1 timestamp-offset=$nanoseconds \
  ! video/x-raw, width=1280, height=720, framerate=2/1 \
  ! subattroverlay name=overlay ! videoconvert ! pngenc snapshot=true \
  ! filesink location="$output"
[ -s "$output" ] || { echo "$0: no frame written" >&2; exit 1; }
echo "wrote $output (the frame at $at s)" >&2
