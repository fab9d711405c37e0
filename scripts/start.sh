#!/usr/bin/env bash
# Set up, build and start the desktop program.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
scripts/build.sh
if [ -x build/app/desktop/vl-desktop ]; then
  exec build/app/desktop/vl-desktop
fi
exec build/app/cli/vl --help
