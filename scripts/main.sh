#!/usr/bin/env bash
# The library's main job on the bundled sample: build a chain of raw
# subtitle attributes and walk it back.
source "$(dirname "$0")/common.sh"
ensure_packages
ensure_build
"$build_dir/examples/walk-raw-data"
