#!/usr/bin/env bash
# What a cold run through the descriptor store costs over describeImages
# alone, and what the store takes, on real images.
#
# usage: bench/store_overhead.sh [BUILD_DIR] [ROUNDS]
#   BUILD_DIR  holds bench/store_bench (default build)
#   ROUNDS     rounds of each (default 9)
#
# The images are every eighth PNG of Debian's openclipart-png, by name.
# store_bench alternates describeImages alone and a run through a new,
# empty store (open, stat every file, decode, write every entry, close)
# and prints both times per round, their medians and the store's size.
set -euo pipefail

build=$(cd "${1:-build}" && pwd)
rounds=${2:-9}
bench="$build/bench/store_bench"
[ -x "$bench" ] || { echo "missing $bench; build it first" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
dpkg -L openclipart-png 2>/dev/null | grep -iE '\.png$' |
  while read -r f; do if [ -f "$f" ]; then echo "$f"; fi; done |
  LC_ALL=C sort -u | awk 'NR % 8 == 1' >"$work/list.txt"
[ -s "$work/list.txt" ] || { echo "no images: install openclipart-png" >&2; exit 1; }
"$bench" cold "$work/list.txt" "$rounds"
