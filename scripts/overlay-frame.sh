#!/usr/bin/env bash
# The README's picture, docs/overlay-frame.png: the bundled WebVTT sample
# through subattrvttparse and subattroverlay over a test pattern, as
# playbin would show it, the frame at 2 s (the cue of region "lamp", in
# the colour and italics of the sample's STYLE block).
# An argument picks another second of the sample.
source "$(dirname "$0")/common.sh"
ensure_packages
ensure_build
at=${1:-2}
export GST_PLUGIN_PATH="$build_dir/plugin"
export GST_REGISTRY="$build_dir/overlay-frame-registry.bin"
# The system's fonts and fontconfig fallback, as a user's machine shows
# the sample (its Japanese and emoji cues need fonts-ipafont-gothic and
# fonts-noto-color-emoji from the package list).
gst-launch-1.0 -q \
  filesrc location="$top/examples/sample.vtt" ! subattrvttparse ! overlay.text_sink \
  videotestsrc pattern=smpte75 num-buffers=$((at * 2 + 1)) \
  ! video/x-raw, width=1280, height=720, framerate=2/1 \
  ! subattroverlay name=overlay ! videoconvert ! pngenc \
  ! multifilesink location="$top/docs/overlay-frame.png" max-files=1
echo "wrote $top/docs/overlay-frame.png" >&2
