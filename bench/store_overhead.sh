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
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

build=$(build_dir "${1:-}")
rounds=${2:-9}
bench="$build/bench/store_bench"
need_programs "$bench"

make_work_dir
collection clipart | awk 'NR % 8 == 1' >"$work/list.txt"
[ -s "$work/list.txt" ] || { echo "no images: install openclipart-png" >&2; exit 1; }
"$bench" cold "$work/list.txt" "$rounds"
