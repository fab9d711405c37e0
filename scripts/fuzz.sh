#!/usr/bin/env bash
# Runs one libFuzzer target for a while, niced, under ASan and UBSan.
#   scripts/fuzz.sh TARGET SECONDS [LIBFUZZER_OPTIONS...]
#   scripts/fuzz.sh list
# Targets live in tests/fuzz/TARGET.cpp. New inputs that reach new code go to
# build-fuzz/corpus/TARGET (the committed corpus in tests/fuzz/corpus/TARGET
# is read, never written); a crash is saved as build-fuzz/crash-* and the run
# stops. To keep an interesting input, copy it into the committed corpus
# (short, named for what it shows).
set -euo pipefail
cd "$(dirname "$0")/.."
if [ "${1:-}" = "list" ]; then
  ls tests/fuzz/corpus
  exit 0
fi
if [ $# -lt 2 ]; then
  echo "usage: scripts/fuzz.sh TARGET SECONDS [LIBFUZZER_OPTIONS...] | list" >&2
  exit 2
fi
target="$1" seconds="$2"
shift 2
if [ ! -f "tests/fuzz/$target.cpp" ]; then
  echo "fuzz: no target $target (scripts/fuzz.sh list)" >&2
  exit 2
fi
scripts/build.sh fuzz >/dev/null
work="build-fuzz/corpus/$target"
mkdir -p "$work"
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
cd build-fuzz
exec nice -n 10 "tests/fuzz/fuzz_$target" -max_total_time="$seconds" -timeout=10 \
  -rss_limit_mb=2048 -print_final_stats=1 "$@" "corpus/$target" "../tests/fuzz/corpus/$target"
