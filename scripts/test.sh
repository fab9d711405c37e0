#!/usr/bin/env bash
# Set up, build and run every test: the normal build (unit, vectors, CLI,
# server, sync, desktop under Xvfb, page tests in Chromium), then the whole
# C++ suite again under AddressSanitizer and UndefinedBehaviorSanitizer.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
export CTEST_OUTPUT_ON_FAILURE=1

scripts/build.sh
# C++ suites side by side; the browser and window tests one at a time, since
# they time real interactions and the machine may have only two cores.
(cd build && ctest --timeout 900 -j2 -LE 'browser|desktop' && ctest --timeout 900 -L 'browser|desktop')

scripts/build.sh asan
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
(cd build-asan && ctest --timeout 900 -j2 -LE 'browser|desktop')
