#!/usr/bin/env bash
# The contact sheet's cost: hueloom-rank --format html against the same run
# in json, over the clip-art collection.
#
# usage: bench/contact_sheet.sh [BUILD_DIR] [ROUNDS]
#   BUILD_DIR  holds hueloom-rank and bench/decode_only (default build)
#   ROUNDS     rounds of the three timings below (default 3; docs/benchmarks.md has 5)
#
# The list is every PNG of openclipart-png (absolute paths), the queries 36
# random palettes of 1 to 5 colours (a fixed seed), 10 results each. Each
# round times, one after the other:
#   json    hueloom-rank -q palettes.txt -k 10 -f json
#   html    hueloom-rank -q palettes.txt -k 10 -f html -e
#   decode  every distinct result image decoded once (cv::imread, as
#           bench/decode_only does), the images dealt out to one decode_only
#           process per CPU, all at once
# and the script prints the medians, the budget (json + decode) and the
# ratio html / budget, then the page's size per thumbnail shown.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

build=$(build_dir "${1:-}")
rounds=${2:-3}
rank="$build/hueloom-rank"
decode_only="$build/bench/decode_only"
need_programs "$rank" "$decode_only"
cpus=$(nproc)

make_work_dir
collection clipart > "$work/clipart.txt"
[ -s "$work/clipart.txt" ] || { echo "needs openclipart-png" >&2; exit 1; }
# Each palette: n colours, percentages that sum to 100.
awk 'BEGIN {
  srand(36)
  for (q = 0; q < 36; ++q) {
    n = 1 + int(rand() * 5); left = 100; text = ""
    for (i = 1; i <= n; ++i) {
      p = i == n ? left : 1 + int(rand() * (left - (n - i)) / 2)
      left -= p
      text = text (i > 1 ? ";" : "") sprintf("%06x:%d", int(rand() * 16777216), p)
    }
    print text
  }
}' > "$work/palettes.txt"

now() { date +%s.%N; }
minus() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.3f\n", a - b }'; }

cd "$work"
: > json.times; : > html.times; : > decode.times
for round in $(seq "$rounds"); do
  t0=$(now)
  "$rank" -l clipart.txt -q palettes.txt -k 10 -f json > results.json 2> /dev/null
  t1=$(now)
  "$rank" -l clipart.txt -q palettes.txt -k 10 -f html -e > sheet.html 2> /dev/null
  t2=$(now)
  # The distinct result images, dealt out round-robin to one list per CPU.
  grep -o '"path":"[^"]*"' results.json | sed 's/^"path":"//; s/"$//' | LC_ALL=C sort -u \
    > distinct.txt
  rm -f part.*
  awk -v n="$cpus" '{ print > ("part." (NR % n)) }' distinct.txt
  t3=$(now)
  for part in part.*; do "$decode_only" "$part" > "$part.out" & done
  wait
  t4=$(now)
  minus "$t1" "$t0" >> json.times
  minus "$t2" "$t1" >> html.times
  minus "$t4" "$t3" >> decode.times
  echo "round $round: json $(tail -1 json.times) s, html $(tail -1 html.times) s," \
       "decode $(tail -1 decode.times) s; load $(cut -d' ' -f1-3 /proc/loadavg)" >&2
done

json=$(median < json.times); html=$(median < html.times); decode=$(median < decode.times)
bytes=$(stat -c %s sheet.html)
shown=$(grep -o '<img ' sheet.html | wc -l)
data=$(grep -o 'data:image/jpeg;base64,[^"]*' sheet.html | awk '{ s += length($0) } END { print s }')
echo "images: $(wc -l < clipart.txt), queries: 36, results: 10 each, CPUs: $cpus, rounds: $rounds"
echo "distinct result images: $(wc -l < distinct.txt)"
ratio=$(paste json.times html.times decode.times | awk '{ print $2 / ($1 + $3) }' | median)
awk -v j="$json" -v h="$html" -v d="$decode" -v r="$ratio" 'BEGIN {
  printf "median json %.2f s, html %.2f s, decode %.2f s\n", j, h, d
  printf "html / (json + decode) = %.3f of the medians, %.3f the median of the rounds (target at most 1.2)\n",
    h / (j + d), r }'
awk -v b="$bytes" -v t="$shown" -v d="$data" 'BEGIN {
  printf "page: %d bytes, %d thumbnails shown, %.1f KiB a thumbnail (target at most 20),\n",
    b, t, b / t / 1024
  printf "of which JPEG data (base64) %.1f KiB\n", d / t / 1024 }'
