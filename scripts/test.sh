#!/usr/bin/env bash
# Set up, build and run every test, stage by stage, stopping at the first
# failure; prints how long each stage took.
#   1. the formatting check (scripts/format.sh)
#   2. the optimised build with warnings as errors, and every test: unit,
#      vectors, CLI, server, sync, desktop under Xvfb, page tests in Chromium
#      (their absence is an error here), fuzz corpus replays; the server's
#      black-box suites run on SQLite and again on PostgreSQL, in a throw-away
#      cluster that ctest starts and stops itself (tests/support/pg_cluster.sh)
#   3. the C++ suites and the fuzz replays again under AddressSanitizer and
#      UndefinedBehaviorSanitizer
#   4. the threaded suites (desktop App, server, sync) under ThreadSanitizer
#   5. the fuzz targets as libFuzzer programs (clang), replaying their corpora
set -euo pipefail
cd "$(dirname "$0")/.."
export CTEST_OUTPUT_ON_FAILURE=1

timings=()
report() {
  [ ${#timings[@]} -gt 0 ] || return 0
  echo "== stage times"
  printf '   %s\n' "${timings[@]}"
}
trap report EXIT
stage() {
  local name="$1" start=$SECONDS
  shift
  echo "== $name"
  "$@"
  timings+=("$(printf '%-32s %5d s' "$name" $((SECONDS - start)))")
}

# C++ suites side by side; the browser and window tests one at a time, since
# they time real interactions and the machine may have only two cores.
release_tests() {
  (cd build && ctest --timeout 900 -j2 -LE 'browser|desktop' &&
    ctest --timeout 900 -L 'browser|desktop')
}
asan_tests() {
  (cd build-asan && ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 \
    UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 ctest --timeout 900 -j2 -LE 'browser|desktop')
}
tsan_tests() {
  # The window tests need the GTK program, which this build leaves out.
  (cd build-tsan && TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 \
    ctest --timeout 900 -j2 -E '^desktop\.')
}
fuzz_replays() {
  (cd build-fuzz && ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 \
    UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 ctest --timeout 300 -j2 -L fuzz)
}

stage "setup" scripts/setup.sh
stage "format check" scripts/format.sh check
stage "build (release, -Werror)" scripts/build.sh release -DVL_WERROR=ON -DVL_REQUIRE_BROWSER_TESTS=ON
stage "tests (release)" release_tests
stage "build (asan+ubsan)" scripts/build.sh asan -DVL_WERROR=ON
stage "tests (asan+ubsan)" asan_tests
stage "build (tsan)" scripts/build.sh tsan
stage "tests (tsan)" tsan_tests
stage "build (libfuzzer)" scripts/build.sh fuzz
stage "fuzz replays (libfuzzer)" fuzz_replays
