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

build=$(cd "${1:-build}" && pwd)
rounds=${2:-3}
tool="$build/bench/decode_paths"
[ -x "$tool" ] || { echo "missing $tool; build it first" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

list_of() {
  case "$1" in
    wallpapers) dpkg -L mate-backgrounds gnome-backgrounds plasma-workspace-wallpapers \
                  2>/dev/null | grep -iE '\.(jpe?g|png|webp)$' ;;
    clipart) dpkg -L openclipart-png 2>/dev/null | grep -iE '\.png$' ;;
  esac | while read -r f; do [ -f "$f" ] && echo "$f"; done | sort -u
}

median() { sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

echo "load: $(uptime | sed 's/.*load average: //')"
status=0
for collection in wallpapers clipart; do
  list_of "$collection" >"$work/$collection.txt"
  [ -s "$work/$collection.txt" ] || { echo "$collection: not installed, skipped"; continue; }
  : >"$work/times"
  for ((r = 1; r <= rounds; r++)); do
    "$tool" "$work/$collection.txt" >"$work/out" || status=1
    if ((r == 1)); then
      grep -E '^(DIFFERENT|note) ' "$work/out" | sed "s/^/$collection: /" || true
      echo "$collection: $(grep '^files ' "$work/out")"
    fi
    grep '^megapixels ' "$work/out" | awk '{ print $6, $9, $12 }' >>"$work/times"
    echo "$collection round $r: $(grep '^megapixels ' "$work/out")"
  done
  echo "$collection median of $rounds: row by row $(cut -d' ' -f1 "$work/times" | median) s," \
       "cv::imread $(cut -d' ' -f2 "$work/times" | median) s," \
       "ratio $(cut -d' ' -f3 "$work/times" | median)"
  largest=$(sed -n 's/^largest \(.*\) ([0-9.]* megapixels)$/\1/p' "$work/out")
  if [ -n "$largest" ]; then
    "$tool" --rows "$largest"
    "$tool" --imread "$largest"
  fi
done
exit "$status"
