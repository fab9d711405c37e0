#!/usr/bin/env bash
# Installs everything Vestrel needs on Debian 12 (packages and the page tests'
# npm packages). Safe to run again: it installs only what is missing.
set -euo pipefail
cd "$(dirname "$0")/.."

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi

PACKAGES=(
  build-essential cmake ninja-build pkg-config git ca-certificates
  clang-format-14 clang-14 libclang-rt-14-dev llvm-14
  libsodium-dev libargon2-dev libssl-dev libsimdjson-dev libicu-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  libcurl4-openssl-dev libsqlite3-dev libcpp-httplib-dev openssl
  libmicrohttpd-dev libgnutls28-dev iproute2 libpq-dev postgresql
  libgtk-3-dev libwebkit2gtk-4.1-dev webkit2gtk-driver
  xvfb xauth xdotool chromium argon2 procps
)

missing=()
for p in "${PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
# Node.js with npm: Debian's nodejs and npm packages, unless a node with npm is already there.
if ! command -v node >/dev/null || ! command -v npm >/dev/null; then
  missing+=(nodejs npm)
fi
if [ ${#missing[@]} -gt 0 ]; then
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# The page tests' npm packages, exactly as locked.
if [ -f tests/page/package-lock.json ]; then
  if [ ! -d tests/page/node_modules ] || ! (cd tests/page && npm ls --silent >/dev/null 2>&1); then
    (cd tests/page && npm ci --no-audit --no-fund --loglevel=error)
  fi
fi
