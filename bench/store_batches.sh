#!/usr/bin/env bash
# What writing a cold run's entries in batches costs over one transaction
# at the end.
#
# usage: bench/store_batches.sh [BUILD_DIR] [ROUNDS] [IMAGES]
#   BUILD_DIR  holds bench/store_bench (default build)
#   ROUNDS     rounds of each (default 5)
#   IMAGES     synthetic images of the second part (default 100000)
#
# store_bench batches alternates a cold run through a new store written in
# batches (StoreBatch(), as hueloom-rank writes) and one written in one
# transaction at the end (StoreBatch{0}), over every PNG of openclipart-png
# by name (8,121 drawings, about a second of decoding a batch), then over
# IMAGES small PNG files of store_bench library (a hundred pixels each, the
# cheapest there are to decode, so that what a batch costs shows most).
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

build=$(build_dir "${1:-}")
rounds=${2:-5}
images=${3:-100000}
bench="$build/bench/store_bench"
need_programs "$bench"

make_work_dir
collection clipart >"$work/clipart.txt"
[ -s "$work/clipart.txt" ] || { echo "no images: install openclipart-png" >&2; exit 1; }
echo "--- clip-art: $(wc -l <"$work/clipart.txt") PNGs, load $(cut -d' ' -f1-3 /proc/loadavg)"
"$bench" batches "$work/clipart.txt" "$rounds"

"$bench" library "$work/lib" "$images" >/dev/null
LC_ALL=C sort "$work/lib/list.txt" >"$work/small.txt"
echo "--- small files: $images, load $(cut -d' ' -f1-3 /proc/loadavg)"
"$bench" batches "$work/small.txt" "$rounds"
