#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need, when they are
# missing. As root it runs apt-get; otherwise it names the command to run.
set -euo pipefail

# Build: the compiler and CMake; OpenCV's core and codecs; libpng and
# libjpeg-turbo for decoding row by row (zlib for the tests' PNG
# fixtures); Little CMS for the colour profiles that images embed; SQLite
# for the descriptor store; CLI11 and nlohmann-json for hueloom-rank's
# options and JSON; OpenSSL's libcrypto for the contact sheet (its
# stylesheet's hash, base64).
# Tests and benchmarks: GoogleTest, Google Benchmark, LEMON (a reference
# solver), Chromium and Node.js (the contact sheet in a real browser), groff
# (the man pages are rendered with every warning on).
packages=(cmake make g++ pkg-config libopencv-dev libpng-dev
          libjpeg62-turbo-dev zlib1g-dev liblcms2-dev libsqlite3-dev
          libcli11-dev nlohmann-json3-dev libssl-dev libgtest-dev
          libbenchmark-dev liblemon-dev chromium nodejs groff-base)

if ! command -v dpkg-query >/dev/null 2>&1; then
  echo "setup: not a Debian system; install a C++17 compiler, CMake, OpenCV," \
       "GoogleTest and Google Benchmark by hand" >&2
  exit 0
fi

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'ok installed'; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

if [ "$(id -u)" -eq 0 ]; then
  echo "setup: installing ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -q
  apt-get install -y -q --no-install-recommends "${missing[@]}"
else
  echo "setup: missing packages: ${missing[*]}" >&2
  echo "setup: install them with: sudo apt-get install ${missing[*]}" >&2
  exit 1
fi
