#!/usr/bin/env bash
# Configures and builds one of the build folders; extra arguments go to CMake.
#   scripts/build.sh [release]  build/       optimised program and every test
#   scripts/build.sh asan       build-asan/  AddressSanitizer + UndefinedBehaviorSanitizer
#   scripts/build.sh tsan       build-tsan/  ThreadSanitizer, threaded suites only
#   scripts/build.sh fuzz       build-fuzz/  libFuzzer targets (clang)
# Uses ccache when it is installed.
set -euo pipefail
cd "$(dirname "$0")/.."
JOBS="${VL_JOBS:-$(nproc)}"
kind="${1:-release}"
shift || true
if command -v ccache >/dev/null; then
  export CMAKE_C_COMPILER_LAUNCHER="${CMAKE_C_COMPILER_LAUNCHER:-ccache}"
  export CMAKE_CXX_COMPILER_LAUNCHER="${CMAKE_CXX_COMPILER_LAUNCHER:-ccache}"
fi
targets=()
case "$kind" in
  release)
    dir=build
    args=(-DCMAKE_BUILD_TYPE=Release -DVL_DESKTOP=ON) ;;
  asan)
    dir=build-asan
    args=(-DCMAKE_BUILD_TYPE=Debug -DVL_SANITIZE=ON -DVL_BENCH=OFF -DVL_DESKTOP=ON) ;;
  tsan)
    # -O1: quick to compile, and fast enough that the suites' real-time waits hold.
    dir=build-tsan
    args=(-DCMAKE_BUILD_TYPE=Debug "-DCMAKE_CXX_FLAGS_DEBUG=-g -O1" "-DCMAKE_C_FLAGS_DEBUG=-g -O1"
          -DVL_TSAN=ON -DVL_BENCH=OFF -DVL_DESKTOP=ON)
    targets=(desktop_tests server_tests sync_tests vectors_test) ;;
  fuzz)
    dir=build-fuzz
    args=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DVL_FUZZ=ON -DVL_BENCH=OFF -DVL_DESKTOP=ON
          -DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14)
    targets=(fuzz_targets) ;;
  *)
    echo "usage: scripts/build.sh [release|asan|tsan|fuzz] [CMAKE_ARGS...]" >&2
    exit 2 ;;
esac
cmake -S . -B "$dir" -G Ninja "${args[@]}" "$@" >/dev/null
if [ ${#targets[@]} -gt 0 ]; then
  cmake --build "$dir" -j "$JOBS" --target "${targets[@]}"
else
  cmake --build "$dir" -j "$JOBS"
fi
