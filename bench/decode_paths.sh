#!/usr/bin/env bash
# The row-by-row PNG and JPEG decoders against cv::imread over real
# collections: the same pixels per bin on every file, the time of each
# way, and the peak memory of each on the largest image.
#
# usage: bench/decode_paths.sh [BUILD_DIR] [ROUNDS]
#   BUILD_DIR  holds bench/decode_paths (default build)
#   ROUNDS     comparison rounds over each collection (default 3)
#
# Collections, from Debian's packages: "wallpapers" is every JPEG, PNG and
# WebP of mate-backgrounds, gnome-backgrounds and plasma-workspace-wallpapers;
# "clipart" is every PNG of openclipart-png. Each round runs decode_paths on
# the list: both ways, one after the other on each file, so both meet the
# file cache alike. The first round prints every difference and every note;
# later rounds only time. The largest image of each collection is then
# decoded once each way, each in a process of its own, for its peak
# resident memory (the process's baseline included).
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

build=$(build_dir "${1:-}")
rounds=${2:-3}
tool="$build/bench/decode_paths"
need_programs "$tool"

make_work_dir

echo "load: $(uptime | sed 's/.*load average: //')"
status=0
for name in wallpapers clipart; do
  collection "$name" >"$work/$name.txt"
  [ -s "$work/$name.txt" ] || { echo "$name: not installed, skipped"; continue; }
  : >"$work/times"
  for ((r = 1; r <= rounds; r++)); do
    "$tool" "$work/$name.txt" >"$work/out" || status=1
    if ((r == 1)); then
      grep -E '^(DIFFERENT|note) ' "$work/out" | sed "s/^/$name: /" || true
      echo "$name: $(grep '^files ' "$work/out")"
    fi
    grep '^megapixels ' "$work/out" | awk '{ print $6, $9, $12 }' >>"$work/times"
    echo "$name round $r: $(grep '^megapixels ' "$work/out")"
  done
  echo "$name median of $rounds: row by row $(median_of "$work/times" 1) s," \
       "cv::imread $(median_of "$work/times" 2) s," \
       "ratio $(median_of "$work/times" 3)"
  largest=$(sed -n 's/^largest \(.*\) ([0-9.]* megapixels)$/\1/p' "$work/out")
  if [ -n "$largest" ]; then
    "$tool" --rows "$largest"
    "$tool" --imread "$largest"
  fi
done
exit "$status"
