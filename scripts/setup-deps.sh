#!/usr/bin/env bash
# Installs the Debian packages a group of tasks needs, when they are missing.
# As root it runs apt-get; otherwise it names the command to run.
#
#   scripts/setup-deps.sh [runtime|build|test|all]   (default: all)
#   scripts/setup-deps.sh --list GROUP               the group's packages
#
#   runtime  what the built programs load: the libraries the Debian package
#            lists in Depends (a test holds the two lists equal)
#   build    what make install, make demo and make deb need: the compiler,
#            CMake, the libraries' headers, dpkg-dev and file (CPack's
#            dpkg-shlibdeps), lintian (the package's check)
#   test     what make test and make bench add
#   all      all three (make test, make sanitize)
set -euo pipefail

# Run time: OpenCV's core, codecs and scaling; libpng and libjpeg-turbo,
# called directly to decode row by row; Little CMS for the colour profiles
# that images embed; hueloom-rank's decoders of the formats OpenCV does not
# read: librsvg (SVG, drawn by Cairo, read through GLib), giflib, libheif
# (HEIC, HEIF, AVIF, with its HEVC and AV1 decoders), libjxl, LibRaw (and
# libgomp, the OpenMP it is built with, whose threads the decoders set),
# zlib (an SVGZ known by its first bytes); SQLite for the descriptor store;
# OpenSSL's libcrypto for the contact sheet (its stylesheet's hash,
# base64); the C and C++ run-times.
runtime=(libc6 libgcc-s1 libstdc++6 libopencv-core406 libopencv-imgcodecs406
         libopencv-imgproc406 libpng16-16 libjpeg62-turbo liblcms2-2 librsvg2-2
         libcairo2 libglib2.0-0 libgif7 libheif1 libjxl0.7 libraw20 libgomp1
         zlib1g libsqlite3-0 libssl3)

# Build: the compiler and CMake; the headers of the libraries above
# (librsvg2-dev brings Cairo's and GLib's); CLI11 and nlohmann-json
# (headers only) for hueloom-rank's options and JSON; dpkg-dev and file,
# which CPack calls to find the package's Depends; lintian, Debian's
# checker, which make deb and the package test run on it.
build=(cmake make g++ pkg-config libopencv-dev libpng-dev libjpeg62-turbo-dev
       liblcms2-dev librsvg2-dev libgif-dev libheif-dev libjxl-dev libraw-dev
       zlib1g-dev libsqlite3-dev libcli11-dev nlohmann-json3-dev libssl-dev
       dpkg-dev file lintian)

# Tests and benchmarks: GoogleTest, libtiff (the DNG fixtures; the other
# formats' fixtures are made by the decoders' own libraries), rawtran-doc
# (its IMG_5952.CR2, the one camera raw file Debian ships, used where it is
# installed), Google Benchmark, LEMON (a reference solver), Chromium and
# Node.js (the contact sheet in a real browser), groff (the man pages
# rendered with every warning on), Python's jsonschema (the JSON Lines
# output against its schema), bash-completion, zsh and fish (the
# completions in their shells), clang-format (make format-check) and git
# (the files it checks); for the decoding benchmarks, each format's own
# tool (rsvg-convert, heif-convert, djxl, dcraw_emu, gif2rgb) and
# ImageMagick, which makes their data; Open MPI (hueloom-rank-mpi, built
# only where it is found, and its jobs under mpirun) and GNU parallel (the
# recipe of docs/beyond-one-machine.md), which the Debian package does not
# depend on.
test=(libgtest-dev libtiff-dev rawtran-doc libbenchmark-dev liblemon-dev chromium
      nodejs groff-base python3-jsonschema bash-completion zsh fish clang-format git
      librsvg2-bin libheif-examples libjxl-tools libraw-bin giflib-tools
      imagemagick openmpi-bin libopenmpi-dev parallel)

# Build: Boost's headers (Boost.Beast and Asio, the HTTP server of
# hueloom-rank --serve).
build+=(libboost-dev)

# Tests, from npm: the axe-core accessibility engine, which the served
# page's browser test runs in the page; installed into
# tests/serve/browser/node_modules (not in git), so that nothing is
# fetched while the tests run. npm comes with Node.js here, or from
# Debian's npm.
npm_packages=(axe-core@4.14.1)
npm_folder="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)/tests/serve/browser"

usage() {
  echo "usage: scripts/setup-deps.sh [runtime|build|test|all]" >&2
  echo "       scripts/setup-deps.sh --list runtime|build|test|all" >&2
  exit 2
}

# The packages of group $1, one a line.
packages_of() {
  case "$1" in
    runtime) printf '%s\n' "${runtime[@]}" ;;
    build) printf '%s\n' "${build[@]}" ;;
    test) printf '%s\n' "${test[@]}" ;;
    all) printf '%s\n' "${runtime[@]}" "${build[@]}" "${test[@]}" ;;
  esac
}

# Ends with the usage unless $1 names a group.
check_group() {
  case "$1" in runtime|build|test|all) ;; *) usage ;; esac
}

if [ "${1:-}" = "--list" ]; then
  [ $# -eq 2 ] || usage
  check_group "$2"
  packages_of "$2"
  exit 0
fi
[ $# -le 1 ] || usage
group=${1:-all}
check_group "$group"
mapfile -t packages < <(packages_of "$group")

if ! command -v dpkg-query >/dev/null 2>&1; then
  echo "setup: not a Debian system; install by hand what these Debian" \
       "packages hold: ${packages[*]}" >&2
  exit 0
fi

# The npm packages of the test group, once Node.js is there.
install_npm_packages() {
  case "$group" in test|all) ;; *) return 0 ;; esac
  [ -f "$npm_folder/node_modules/axe-core/axe.min.js" ] && return 0
  if ! command -v npm >/dev/null 2>&1; then
    echo "setup: npm is missing; install Debian's npm, then run this again" >&2
    return 1
  fi
  echo "setup: installing ${npm_packages[*]} into $npm_folder"
  npm install --no-audit --no-fund --no-save --no-package-lock --prefix "$npm_folder" \
    "${npm_packages[@]}"
}

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'ok installed'; then
    missing+=("$p")
  fi
done
if [ ${#missing[@]} -eq 0 ]; then
  install_npm_packages
  exit 0
fi

if [ "$(id -u)" -eq 0 ]; then
  echo "setup: installing ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -q
  apt-get install -y -q --no-install-recommends "${missing[@]}"
  install_npm_packages
else
  echo "setup: missing packages: ${missing[*]}" >&2
  echo "setup: install them with: sudo apt-get install ${missing[*]}" >&2
  exit 1
fi
