#!/usr/bin/env bash
# What --store costs hueloom-rank on a cold run, and what a warm run takes
# to be ready to search.
#
# usage: bench/rank_store.sh [BUILD_DIR] [ROUNDS] [IMAGES]
#   BUILD_DIR  holds hueloom-rank and bench/store_bench (default build)
#   ROUNDS     rounds of each timing (default 7)
#   IMAGES     synthetic images of the warm runs (default 100000)
#
# cold: every fourth PNG of openclipart-png, by name. Each round runs
# hueloom-rank over them once without a store and once with a new, empty
# one, in turns (which goes first alternates), with one palette query of
# one colour and -k 1; both on every CPU. Prints the wall and processor
# times (the program and its decoding workers) of every round, their
# medians and ratios, and checks that both runs wrote the same bytes.
#
# warm: store_bench library writes IMAGES small PNG files named as a photo
# library names them; one run with --store and no query indexes them; then
# each round runs the query with the store, every entry reused, so that
# its time is what the program takes to be ready to search (the search
# itself, one colour and top 1, is a few milliseconds of it). store_bench
# reuse then times the store's part alone (open, stat every file and read
# its entry, close), and one run without the store shows what decoding
# them all takes.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

build=$(build_dir "${1:-}")
rounds=${2:-7}
images=${3:-100000}
rank="$build/hueloom-rank"
bench="$build/bench/store_bench"
need_programs "$rank" "$bench"
need_gnu_time

make_work_dir
query=(-p 808080:100 -k 1 -f tsv)

echo "load before: $(uptime)"

# --- cold ---
collection clipart | awk 'NR % 4 == 1' >"$work/clipart.txt"
[ -s "$work/clipart.txt" ] || { echo "no images: install openclipart-png" >&2; exit 1; }
echo "cold: $(wc -l <"$work/clipart.txt") clip-art PNGs, $rounds rounds, $(nproc) CPUs"
printf '%-6s %22s %22s %8s %8s\n' round "without (wall/cpu)" "with (wall/cpu)" wall cpu
for r in $(seq 1 "$rounds"); do
  for half in 0 1; do
    if [ $(((r + half) % 2)) -eq 0 ]; then
      timed "$work/plain" "$work/plain.out" -l "$work/clipart.txt" "${query[@]}"
    else
      rm -f "$work/cold.db" "$work/cold.db-wal" "$work/cold.db-shm"
      timed "$work/stored" "$work/stored.out" -l "$work/clipart.txt" -s "$work/cold.db" \
        "${query[@]}"
    fi
  done
  cmp -s "$work/plain.out" "$work/stored.out" &&
    cmp -s "$work/plain.out.err" "$work/stored.out.err" ||
    { echo "round $r: the outputs differ" >&2; exit 1; }
  read -r pw pc _ < <(tail -1 "$work/plain")
  read -r sw sc _ < <(tail -1 "$work/stored")
  printf '%-6d %10s/%9s s %10s/%9s s %8.3f %8.3f\n' "$r" "$pw" "$pc" "$sw" "$sc" \
    "$(ratio "$sw" "$pw")" "$(ratio "$sc" "$pc")"
  echo "$(ratio "$sw" "$pw") $(ratio "$sc" "$pc")" >>"$work/ratios"
done
pw=$(median_of "$work/plain" 1) pc=$(median_of "$work/plain" 2)
sw=$(median_of "$work/stored" 1) sc=$(median_of "$work/stored" 2)
printf 'median: without %s s wall %s s cpu; with a new store %s s wall %s s cpu\n' \
  "$pw" "$pc" "$sw" "$sc"
printf 'ratio of the medians: wall %s, cpu %s; median of the per-round ratios: wall %s, cpu %s\n' \
  "$(ratio "$sw" "$pw")" "$(ratio "$sc" "$pc")" \
  "$(median_of "$work/ratios" 1)" "$(median_of "$work/ratios" 2)"
echo "store: $(stat -c %s "$work/cold.db") bytes"

# --- warm ---
echo "warm: writing $images images"
"$bench" library "$work/library" "$images" >/dev/null
list="$work/library/list.txt"
store="$work/library.db"
timed "$work/index" "$work/index.out" -l "$list" -s "$store"
echo "indexing ahead (no query, a new store): $(cut -d' ' -f1 "$work/index") s wall," \
  "$(cut -d' ' -f2 "$work/index") s cpu, store $(stat -c %s "$store") bytes"
for r in $(seq 1 "$rounds"); do
  timed "$work/warm" "$work/warm.out" -l "$list" -s "$store" "${query[@]}"
done
echo "warm runs, ready to search and answered: $(cut -d' ' -f1 "$work/warm" | tr '\n' ' ')s"
echo "warm run: median $(median_of "$work/warm" 1) s wall, $(median_of "$work/warm" 2) s cpu," \
  "peak $(median_of "$work/warm" 3) MiB"
"$bench" reuse "$store" "$list" "$rounds"
timed "$work/decode" "$work/decode.out" -l "$list" "${query[@]}"
cmp -s "$work/decode.out" "$work/warm.out" || { echo "the warm run's output differs" >&2; exit 1; }
echo "without the store (every image decoded): $(cut -d' ' -f1 "$work/decode") s wall," \
  "$(cut -d' ' -f2 "$work/decode") s cpu, peak $(cut -d' ' -f3 "$work/decode") MiB"
echo "load after: $(uptime)"
