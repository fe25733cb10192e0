#!/usr/bin/env bash
# What a folder costs hueloom-rank as its collection, next to a list of the
# same paths, warm cache.
#
# usage: bench/walk_collection.sh [BUILD_DIR] [ROUNDS] [IMAGES]
#   BUILD_DIR  holds hueloom-rank, bench/walk_bench and bench/store_bench
#              (default build)
#   ROUNDS     rounds of each timing (default 5)
#   IMAGES     small PNG files of the folder (default 100000)
#
# store_bench library writes IMAGES small PNG files in folders of 250, named
# as a photo library names them; their list, in the walk's order, is
# LC_ALL=C sort of their paths, and one run with --store and no query
# indexes them. Then:
#   step: walk_bench times reading the list (and a stat of each path)
#         against walking the folder, without the store and through it
#         (every file known as an image, none opened), in one process;
#   cold: each round runs hueloom-rank over the list and over the folder,
#         in turns, with one palette query of one colour and -k 1, no
#         store: every image decoded, as a first run is;
#   warm: each round runs the query over the list and over the folder
#         with the store, every entry reused, so that the walk's part of
#         what a warm run takes to be ready to search shows whole.
# Every run of both kinds must write the same bytes. Prints the wall and
# processor times (the program and its decoding workers) of every round,
# their medians and ratios (folder / list).
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

build=$(build_dir "${1:-}")
rounds=${2:-5}
images=${3:-100000}
rank="$build/hueloom-rank"
walk="$build/bench/walk_bench"
store="$build/bench/store_bench"
need_programs "$rank" "$walk" "$store"
need_gnu_time

make_work_dir
query=(-p 808080:100 -k 1 -f tsv)

# Rounds of the runs over the list and over the folder, in turns, with the
# extra arguments given; prints them and their medians under the title $1.
compare() {
  local title=$1
  shift
  rm -f "$work/list.times" "$work/folder.times"
  echo "$title: $rounds rounds, $(nproc) CPUs, load $(cut -d' ' -f1-3 /proc/loadavg)"
  printf '%-6s %20s %20s %8s %8s\n' round "list (wall/cpu)" "folder (wall/cpu)" wall cpu
  for r in $(seq 1 "$rounds"); do
    for half in 0 1; do
      if [ $(((r + half) % 2)) -eq 0 ]; then
        timed "$work/list.times" "$work/list.out" -l "$work/sorted.txt" "$@" "${query[@]}"
      else
        timed "$work/folder.times" "$work/folder.out" -l "$work/lib/Pictures" "$@" "${query[@]}"
      fi
    done
    cmp -s "$work/list.out" "$work/folder.out" ||
      { echo "round $r: the outputs differ" >&2; exit 1; }
    read -r lw lc _ < <(tail -1 "$work/list.times")
    read -r fw fc _ < <(tail -1 "$work/folder.times")
    printf '%-6d %9s/%8s s %9s/%8s s %8.3f %8.3f\n' "$r" "$lw" "$lc" "$fw" "$fc" \
      "$(ratio "$fw" "$lw")" "$(ratio "$fc" "$lc")"
  done
  local lw lc fw fc
  lw=$(median_of "$work/list.times" 1) lc=$(median_of "$work/list.times" 2)
  fw=$(median_of "$work/folder.times" 1) fc=$(median_of "$work/folder.times" 2)
  printf 'median: list %s s wall %s s cpu; folder %s s wall %s s cpu; ratio %s wall, %s cpu\n' \
    "$lw" "$lc" "$fw" "$fc" "$(ratio "$fw" "$lw")" "$(ratio "$fc" "$lc")"
}

"$store" library "$work/lib" "$images" >/dev/null
LC_ALL=C sort "$work/lib/list.txt" >"$work/sorted.txt"
warm_file_cache "$work/sorted.txt"
"$rank" -s "$work/store.db" -l "$work/sorted.txt" 2>/dev/null

echo "--- step: $images paths"
"$walk" "$work/sorted.txt" "$work/lib/Pictures" "$((2 * rounds - 1))" "$work/store.db" | tail -4

echo "--- cold"
compare "cold runs (no store, every image decoded)"

echo "--- warm"
compare "warm runs (--store, every entry reused)" -s "$work/store.db"
