#!/usr/bin/env bash
# The whole test suite. Extra arguments go to `meson test`.
source "$(dirname "$0")/common.sh"
ensure_packages
ensure_build
meson test -C "$build_dir" --print-errorlogs "$@"
