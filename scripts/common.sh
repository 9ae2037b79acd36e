# Shared by the scripts in this folder: install what is missing, then
# configure and build what is stale. Sourced, not run.

set -euo pipefail

top=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build_dir=${GST_SUB_ATTRIBUTES_BUILD_DIR:-$top/build}

# Debian 12 packages the build and the test suite need.
packages=(
  gcc g++ binutils pkg-config python3 meson ninja-build
  libglib2.0-dev libgstreamer1.0-dev
  googletest libgtest-dev
  gobject-introspection libgirepository1.0-dev gir1.2-gstreamer-1.0
  python3-gi gi-docgen
  libjson-glib-dev jq
  clang libclang-rt-14-dev llvm valgrind
  libbenchmark-dev
  rapidjson-dev
  # the WebVTT web-platform-tests runner
  nodejs
  # The plugin: its tests' appsrc/appsink, and the pipelines they run
  # (typefind, playbin, subparse; videotestsrc, jpegenc, matroskamux).
  libgstreamer-plugins-base1.0-dev gstreamer1.0-plugins-base
  gstreamer1.0-plugins-good gstreamer1.0-tools
  # The overlay's renderer: Pango/cairo and the fonts its tests use
  libpango1.0-dev libcairo2-dev libfribidi-dev fonts-dejavu-core
  # upright characters in vertical text (UAX #50 Vertical_Orientation)
  libicu-dev
  # the system-font test and the README picture: Japanese and emoji glyphs
  # (the smallest CJK and colour emoji fonts Debian has)
  fonts-ipafont-gothic fonts-noto-color-emoji
  # the overlay element's playbin test: textoverlay for plain subtitles
  gstreamer1.0-x
)

ensure_packages () {
  local missing=() pkg
  for pkg in "${packages[@]}"; do
    dpkg-query -W -f='${Status}\n' "$pkg" 2>/dev/null | grep -q '^install ok installed$' \
      || missing+=("$pkg")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  echo "installing: ${missing[*]}" >&2
  if [ "$(id -u)" -ne 0 ]; then
    echo "missing Debian packages; run as root or install them: ${missing[*]}" >&2
    exit 1
  fi
  DEBIAN_FRONTEND=noninteractive apt-get update -qq
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}" >&2
}

ensure_build () {
  if [ ! -f "$build_dir/build.ninja" ]; then
    meson setup "$build_dir" "$top" -Dwerror=true >&2
  fi
  # ninja re-runs meson itself when a build file changed.
  ninja -C "$build_dir" >&2
}
