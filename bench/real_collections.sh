#!/usr/bin/env bash
# The program on real collections, run as a user would run it.
#
# usage: bench/real_collections.sh [BUILD_DIR] [QUERIES]
#   BUILD_DIR  holds hueloom and bench/decode_only (default build)
#   QUERIES    palette queries per collection (default 36)
#
# Collections, from Debian's packages: "photos" is every JPEG, PNG and WebP
# of mate-backgrounds, gnome-backgrounds and plasma-workspace-wallpapers
# (large wallpapers); "clipart" is every PNG of openclipart-png (small
# drawings with alpha). For each, in a temporary directory, the script
#   1. runs hueloom with the first image as the query and QUERIES random
#      palettes of 1 to 5 colours, its standard output read line by line as
#      it comes (the program flushes every line) to time its phases;
#   2. runs decode_only on the same list: decoding alone;
#   3. runs step 1 once more and compares the two outputs, timing lines
#      aside, byte for byte.
# It reports images per second of the build, the share of the run's
# processor time that is decoding, the peak resident memory, the
# milliseconds of the image query, and the milliseconds per palette query.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

build=$(build_dir "${1:-}")
queries=${2:-36}
hueloom="$build/hueloom"
decode_only="$build/bench/decode_only"
need_programs "$hueloom" "$decode_only"
need_gnu_time

make_work_dir

# Deterministic palettes: 1 to 5 colours whose percents sum to at most 100.
palettes() {
  awk -v n="$1" 'BEGIN {
    srand(7);
    for (q = 0; q < n; q++) {
      k = 1 + int(rand() * 5); left = 100; line = "";
      for (i = 0; i < k; i++) {
        p = 1 + int(rand() * left / (k - i)); left -= p;
        line = line (i ? ";" : "") sprintf("%06x:%d", int(rand() * 16777216), p);
      }
      print line;
    }
  }'
}

# Runs the program, saving its output in $1; prints "cpu_s peak_kib
# build_s image_query_ms palette_ms_per_query" (wall times of the phases, cut
# at the lines "descriptors size", "hist search" and the end of output).
run_timed() {
  local out=$1; shift
  /usr/bin/time -f '%U %S %M' -o "$work/time" "$@" 2>"$work/stderr" |
    python3 -c '
import sys, time
start = time.perf_counter(); marks = {}
with open(sys.argv[1], "wb") as out:
    for line in sys.stdin.buffer:
        out.write(line)
        if line.startswith(b"descriptors size"): marks["built"] = time.perf_counter()
        elif line == b"hist search\n": marks["image"] = time.perf_counter()
end = time.perf_counter()
q = int(sys.argv[2])
print("%.3f %.1f %.2f" % (marks["built"] - start, 1000 * (marks["image"] - marks["built"]),
                          1000 * (end - marks["image"]) / max(q, 1)))
' "$out" "$queries" >"$work/phases"
  printf '%s %s\n' "$(awk '{ printf "%.2f %d", $1 + $2, $3 }' "$work/time")" \
    "$(cat "$work/phases")"
}

printf '%-8s %7s %9s %9s %8s %9s %10s %10s %9s\n' collection images \
  "build s" images/s "decode" "peak" "image q" "palette q" identical
printf '%-8s %7s %9s %9s %8s %9s %10s %10s %9s\n' "" "" "(wall)" "" "share" \
  "MiB" "ms" "ms each" ""
for name in photos clipart; do
  dir="$work/$name"
  mkdir -p "$dir/test_result"
  collection "${name/photos/wallpapers}" >"$dir/pics.txt"  # photos: the wallpapers
  count=$(wc -l <"$dir/pics.txt")
  if [ "$count" -eq 0 ]; then
    echo "$name: no images (install its Debian packages)"; continue
  fi
  query=$(head -n 1 "$dir/pics.txt")
  palettes "$queries" >"$dir/test_result/query.txt"
  warm_file_cache "$dir/pics.txt"
  cd "$dir"
  read -r cpu peak build_s image_ms palette_ms < <(run_timed "$work/out1" "$hueloom" "$query")
  read -r _ < <(run_timed "$work/out2" "$hueloom" "$query")
  decode_cpu=$("$decode_only" "$dir/pics.txt" 2>/dev/null | awk '/decode cpu/ { print $3 }')
  cd "$work"

  same=no
  if same_output "$work/out1" "$work/out2"; then same=yes; fi
  awk -v n="$count" -v c="$cpu" -v b="$build_s" -v d="$decode_cpu" -v p="$peak" \
      -v iq="$image_ms" -v pq="$palette_ms" -v name="$name" -v same="$same" 'BEGIN {
    printf "%-8s %7d %9.2f %9.1f %7.1f%% %9.1f %10.1f %10.2f %9s\n",
      name, n, b, n / b, 100 * d / c, p / 1024, iq, pq, same
  }'
done
