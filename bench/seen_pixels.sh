#!/usr/bin/env bash
# hueloom-rank's descriptors against hueloom's over real collections: what
# they cost to decode, and how many files they change. The seen pixels
# (--background keep) against hueloom's every pixel; the seen pixels with a
# solid background left out (the default) against the seen pixels, the
# cost of looking for the background (target: at most 1.05 times).
#
# usage: bench/seen_pixels.sh [BUILD_DIR] [ROUNDS] [COLLECTION...]
#   BUILD_DIR   holds bench/seen_pixels (default build)
#   ROUNDS      rounds over each collection (default 5)
#   COLLECTION  wallpapers, clipart, formats (default: all three)
#
# Collections as bench/decode_paths.sh takes them: "wallpapers" (every
# JPEG, PNG and WebP of mate-backgrounds, gnome-backgrounds and
# plasma-workspace-wallpapers) and "clipart" (every PNG of openclipart-png);
# and "formats", the files bench/decode_formats.sh makes into
# BUILD_DIR/bench/formats-data (SVG, GIF, HEIC, AVIF, JPEG XL, camera RAW),
# skipped until it has made them.
# The file cache is warmed first; each round runs bench/seen_pixels over
# the list (the three descriptors of every file, one after the other), and
# the medians of the rounds are reported; the first round lists the files
# whose background was left out.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

build=$(build_dir "${1:-}")
rounds=${2:-5}
names=("${@:3}")
((${#names[@]})) || names=(wallpapers clipart formats)
tool="$build/bench/seen_pixels"
need_programs "$tool"

make_work_dir

echo "load: $(uptime | sed 's/.*load average: //')"
for name in "${names[@]}"; do
  if [ "$name" = formats ]; then
    find "$build/bench/formats-data" -type f ! -name .made 2>/dev/null | LC_ALL=C sort \
      >"$work/$name.txt" || true
  else
    collection "$name" >"$work/$name.txt"
  fi
  [ -s "$work/$name.txt" ] || { echo "$name: not installed, skipped"; continue; }
  warm_file_cache "$work/$name.txt"
  : >"$work/times"
  for ((r = 1; r <= rounds; r++)); do
    "$tool" "$work/$name.txt" >"$work/out"
    if ((r == 1)); then
      grep -E '^(note|background|changed) ' "$work/out" | grep -v '^background seconds ' |
        sed "s/^/$name: /" || true
      echo "$name: $(grep '^files ' "$work/out")"
    fi
    paste -d ' ' <(grep '^seconds ' "$work/out" | awk '{ print $3, $5, $7 }') \
      <(grep '^background seconds ' "$work/out" | awk '{ print $6, $8 }') >>"$work/times"
    echo "$name round $r: $(grep 'seconds ' "$work/out" | tr '\n' ' ')"
  done
  echo "$name median of $rounds: stored pixels $(median_of "$work/times" 1) s," \
       "seen pixels $(median_of "$work/times" 2) s, ratio $(median_of "$work/times" 3);" \
       "background left out $(median_of "$work/times" 4) s," \
       "ratio to the seen pixels $(median_of "$work/times" 5)"
done
