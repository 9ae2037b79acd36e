#!/usr/bin/env bash
# The README's picture, docs/overlay-frame.png: the bundled WebVTT sample
# through subattrvttparse and subattroverlay over a test pattern, as
# playbin would show it, the frame at 2 s (the cue of region "lamp").
# An argument picks another second of the sample.
source "$(dirname "$0")/common.sh"
ensure_packages
ensure_build
at=${1:-2}
export GST_PLUGIN_PATH="$build_dir/plugin"
export GST_REGISTRY="$build_dir/overlay-frame-registry.bin"
# the fonts the tests see (fonts-dejavu-core), so the picture is the same everywhere
if [ -f "$build_dir/render/fonts.conf" ]; then
  export FONTCONFIG_FILE="$build_dir/render/fonts.conf"
fi
gst-launch-1.0 -q \
  filesrc location="$top/examples/sample.vtt" ! subattrvttparse ! overlay.text_sink \
  videotestsrc pattern=smpte75 num-buffers=$((at * 2 + 1)) \
  ! video/x-raw, width=1280, height=720, framerate=2/1 \
  ! subattroverlay name=overlay ! videoconvert ! pngenc \
  ! multifilesink location="$top/docs/overlay-frame.png" max-files=1
echo "wrote $top/docs/overlay-frame.png" >&2
