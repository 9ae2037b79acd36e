#!/usr/bin/env bash
# Robustness runs, after the main test run of .ci/run:
#  1. the suite's compiled tests built with AddressSanitizer and
#     UndefinedBehaviorSanitizer, float-cast-overflow included (GCC's
#     -fsanitize=undefined leaves it out: a float out of an integer's
#     range, as a foreign meta may send, is caught only with it);
#  2. the concurrency test built with ThreadSanitizer;
#  3. the suite's compiled tests under valgrind memcheck (meson's
#     "valgrind" setup);
#  4. a bounded libFuzzer run of fuzz/fuzz-attributes (clang), and a
#     shorter one of fuzz/fuzz-inspect-line (the inspector's per-line path);
#  5. a bounded libFuzzer run of fuzz/fuzz-webvtt (WebVTT parser and mapping)
#     and of fuzz/fuzz-vttparse (the parser element's core, in segments);
#  6. a bounded libFuzzer run of fuzz/fuzz-render (the cue renderer);
#  7. and of fuzz/fuzz-subrip (SubRip reader and mapping) and
#     fuzz/fuzz-plain-text (the overlay's reading of plain text).
# Each uses its own build directory; any failure or finding fails the run.
set -uo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"
source scripts/common.sh   # packages, ensure_packages
set +e
ensure_packages

fuzz_seconds=${GST_SUB_ATTRIBUTES_FUZZ_SECONDS:-60}
webvtt_fuzz_seconds=${GST_SUB_ATTRIBUTES_WEBVTT_FUZZ_SECONDS:-20}
render_fuzz_seconds=${GST_SUB_ATTRIBUTES_RENDER_FUZZ_SECONDS:-20}
status=0
step () { echo "== $*"; }
fail () { echo "FAILED: $*"; status=1; }

# The tests that run a program built here, not an interpreter: those are
# the ones a sanitizer or memcheck can watch (Python-driven tests would
# load the instrumented library into an uninstrumented interpreter).
native_tests () {
  meson introspect --tests "$1" | python3 -c '
import json, os, sys
build = os.path.realpath(sys.argv[1])
for t in json.load(sys.stdin):
    if os.path.realpath(t["cmd"][0]).startswith(build + os.sep):
        print(t["name"])' "$1"
}

configure () {   # dir, then meson options
  local dir=$1; shift
  rm -rf "$dir"
  meson setup "$dir" "$top" -Dwerror=true "$@" >/dev/null || return 1
  # quiet, but a failed build shows why (a compiler error, or one killed)
  ninja -C "$dir" >"$dir/ninja.log" 2>&1 || { tail -40 "$dir/ninja.log" >&2; return 1; }
}

step "AddressSanitizer + UndefinedBehaviorSanitizer (+ float-cast-overflow): compiled tests"
float_cast=-fsanitize=float-cast-overflow
if configure build-ci-asan -Db_sanitize=address,undefined -Db_lundef=false \
    -Dc_args=$float_cast -Dcpp_args=$float_cast \
    -Dc_link_args=$float_cast -Dcpp_link_args=$float_cast \
    -Dintrospection=disabled; then
  # fontconfig's caches, filled on Pango's font-matching thread, are
  # reported now and then at exit: the fuzz runs' suppressions hold them.
  UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1:suppressions=$top/tests/ubsan.supp" \
  ASAN_OPTIONS="detect_leaks=1" \
  LSAN_OPTIONS="suppressions=$top/fuzz/lsan.supp:print_suppressions=0" \
    meson test -C build-ci-asan --print-errorlogs $(native_tests build-ci-asan) \
    || fail "sanitized suite"
  # The inspector's tests drive the sanitized tool from Python: the tool,
  # not the interpreter, is what runs instrumented. Full stacks, so that
  # the leak suppressions (GLib's quark blocks) can match.
  UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1:suppressions=$top/tests/ubsan.supp" \
  ASAN_OPTIONS="detect_leaks=1:fast_unwind_on_malloc=0:malloc_context_size=8" \
  LSAN_OPTIONS="suppressions=$top/fuzz/lsan.supp:print_suppressions=0" \
    meson test -C build-ci-asan --print-errorlogs --suite inspect \
    || fail "sanitized inspector tests"
else
  fail "sanitized build"
fi

step "ThreadSanitizer: concurrency test, the WebVTT converter's workers, the parser elements' workers"
# GLib and GStreamer are not instrumented; the race test needs no
# suppression today (tests/tsan.supp stays empty until one is explained).
if configure build-ci-tsan -Db_sanitize=thread -Db_lundef=false \
    -Dintrospection=disabled -Dbenchmarks=disabled; then
  TSAN_OPTIONS="halt_on_error=1:suppressions=$top/tests/tsan.supp" \
    meson test -C build-ci-tsan --print-errorlogs concurrency webvtt-converter \
    || fail "ThreadSanitizer"
  # The inspector's WebVTT workers: the Python test drives the
  # instrumented tool, whose exit status a race report makes non-zero.
  TSAN_OPTIONS="halt_on_error=1:suppressions=$top/tests/tsan.supp" \
    meson test -C build-ci-tsan --print-errorlogs inspect-WebvttThreads \
    || fail "ThreadSanitizer: inspector workers"
  # The parser elements' cores and elements with cues built on workers. The
  # plugin loads in the instrumented process (no registry fork); GLib
  # 2.74's slice allocator recycles memory behind TSan's back, so plain
  # malloc. The decodebin test runs GStreamer's own threads, not ours.
  G_SLICE=always-malloc GST_REGISTRY_FORK=no \
  TSAN_OPTIONS="halt_on_error=1:suppressions=$top/tests/tsan.supp" \
    meson test -C build-ci-tsan --print-errorlogs subattrvttparse-workers \
      --test-args=--gtest_filter=-VttParseMatroska.DecodebinGoesOnWhenRefused \
    || fail "ThreadSanitizer: subattrvttparse workers"
  G_SLICE=always-malloc GST_REGISTRY_FORK=no \
  TSAN_OPTIONS="halt_on_error=1:suppressions=$top/tests/tsan.supp" \
    meson test -C build-ci-tsan --print-errorlogs subattrsrtparse-workers \
    || fail "ThreadSanitizer: subattrsrtparse workers"
else
  fail "ThreadSanitizer build"
fi

step "valgrind memcheck: compiled tests"
build_ci=${GST_SUB_ATTRIBUTES_BUILD_DIR:-$top/build-ci}
[ -f "$build_ci/build.ninja" ] || configure "$build_ci"
meson test -C "$build_ci" --setup valgrind --print-errorlogs \
  $(native_tests "$build_ci") || fail "valgrind"

# One bounded libFuzzer run: target, seconds, then seed folders. New
# inputs go to build-ci-fuzz/corpus-TARGET, findings to
# build-ci-fuzz/findings-TARGET; the execution count is printed.
fuzz_run () {
  local target=$1 seconds=$2; shift 2
  local work=build-ci-fuzz/corpus-$target findings=build-ci-fuzz/findings-$target
  local log=build-ci-fuzz/$target.log
  mkdir -p "$work" "$findings"
  # Slow unwinding at malloc gives the leak reports the stacks that the
  # suppressions (one-time GLib allocations) match on; they match function
  # names, so the stacks must be symbolized (llvm-symbolizer, package llvm).
  ASAN_OPTIONS="fast_unwind_on_malloc=0:malloc_context_size=8" \
  LSAN_OPTIONS="suppressions=$top/fuzz/lsan.supp:print_suppressions=0" \
  UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1" \
    "build-ci-fuzz/fuzz/$target" -max_total_time="$seconds" \
      -timeout=10 -max_len=4096 -print_final_stats=1 \
      -artifact_prefix="$findings/" "$work" "$@" > "$log" 2>&1
  echo $? > "$log.status"
}

# The runs go side by side (each is one process on one CPU); their
# reports come in order once all have ended.
fuzz_report () {
  local target=$1 seconds=$2
  local findings=build-ci-fuzz/findings-$target log=build-ci-fuzz/$target.log
  step "libFuzzer: ${seconds}s on fuzz/$target"
  local fuzz_status
  fuzz_status=$(cat "$log.status" 2>/dev/null || echo 1)
  grep -E '^stat::(number_of_executed_units|new_units_added)' "$log"
  if [ "$fuzz_status" -ne 0 ]; then
    grep -aE 'FINDING|ERROR|SUMMARY|runtime error' "$log" | head -n 20
    ls "$findings"
    fail "fuzzing $target found a problem (input saved in $findings)"
  fi
}

case "$(clang --version | head -n 1)" in
  *"clang version 14."*) ;;
  *) echo "clang is not version 14; its runtime package differs from libclang-rt-14-dev" ;;
esac
command -v llvm-symbolizer >/dev/null || fail "llvm-symbolizer missing"
if CC=clang CXX=clang++ configure build-ci-fuzz -Dfuzzing=true -Dtests=disabled \
    -Dintrospection=disabled -Dplugin=disabled -Dbenchmarks=disabled; then
  # The bundled sample seeds the WebVTT parser and mapping too.
  mkdir -p build-ci-fuzz/corpus-fuzz-webvtt build-ci-fuzz/corpus-fuzz-vttparse
  cp examples/sample.vtt build-ci-fuzz/corpus-fuzz-webvtt/
  cp examples/sample.vtt build-ci-fuzz/corpus-fuzz-vttparse/
  inspect_seconds=${GST_SUB_ATTRIBUTES_INSPECT_FUZZ_SECONDS:-20}
  vttparse_seconds=${GST_SUB_ATTRIBUTES_VTTPARSE_FUZZ_SECONDS:-20}
  subrip_seconds=${GST_SUB_ATTRIBUTES_SUBRIP_FUZZ_SECONDS:-20}
  plain_text_seconds=${GST_SUB_ATTRIBUTES_PLAIN_TEXT_FUZZ_SECONDS:-20}
  fuzz_run fuzz-attributes "$fuzz_seconds" fuzz/corpus fuzz/reproducers &
  fuzz_run fuzz-inspect-line "$inspect_seconds" fuzz/corpus-inspect fuzz/corpus-webvtt &
  fuzz_run fuzz-webvtt "$webvtt_fuzz_seconds" fuzz/corpus-webvtt &
  # The renderer sees only the fonts its tests see.
  FONTCONFIG_FILE=$top/build-ci-fuzz/render/fonts.conf \
    fuzz_run fuzz-render "$render_fuzz_seconds" fuzz/corpus-render &
  fuzz_run fuzz-vttparse "$vttparse_seconds" fuzz/corpus-vttparse &
  fuzz_run fuzz-subrip "$subrip_seconds" fuzz/corpus-subrip &
  fuzz_run fuzz-plain-text "$plain_text_seconds" fuzz/corpus-plain-text &
  wait
  fuzz_report fuzz-attributes "$fuzz_seconds"
  fuzz_report fuzz-inspect-line "$inspect_seconds"
  fuzz_report fuzz-webvtt "$webvtt_fuzz_seconds"
  fuzz_report fuzz-render "$render_fuzz_seconds"
  fuzz_report fuzz-vttparse "$vttparse_seconds"
  fuzz_report fuzz-subrip "$subrip_seconds"
  fuzz_report fuzz-plain-text "$plain_text_seconds"
else
  fail "fuzz build"
fi

[ $status -eq 0 ] && echo "robustness runs: all passed"
exit $status
