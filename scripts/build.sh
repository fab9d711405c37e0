#!/usr/bin/env bash
# Builds into build/ (release with debug info), or build-asan/ with "asan".
set -euo pipefail
cd "$(dirname "$0")/.."
JOBS="$(nproc)"
if [ "${1:-}" = "asan" ]; then
  cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DVL_SANITIZE=ON -DVL_BENCH=OFF -DVL_DESKTOP=ON >/dev/null
  cmake --build build-asan -j "$JOBS"
else
  cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVL_DESKTOP=ON >/dev/null
  cmake --build build -j "$JOBS"
fi
