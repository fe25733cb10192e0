#!/usr/bin/env bash
# What the descriptor costs on top of decoding, over a real photo collection.
#
# usage: bench/decode_overhead.sh [BUILD_DIR] [ROUNDS]
#   BUILD_DIR  holds hueloom and bench/decode_only (default build)
#   ROUNDS     timed rounds of each program (default 9)
#
# The collection is every JPEG and PNG of the installed mate-backgrounds and
# gnome-backgrounds packages. In a temporary directory the script writes
# pics.txt of the collection and a 1x1 query image, with no
# test_result/query.txt, so a run of hueloom is the index build plus one
# trivial query. Both programs then run on the same list, alternately, and
# each run's user + system processor time is taken from the shell (all
# threads of the process, program start-up included). Wall time is shown
# too: processor time above it means a codec decoded on several threads.
set -euo pipefail

build=$(cd "${1:-build}" && pwd)
rounds=${2:-9}
hueloom="$build/hueloom"
decode_only="$build/bench/decode_only"
for program in "$hueloom" "$decode_only"; do
  [ -x "$program" ] || { echo "missing $program; build it first" >&2; exit 1; }
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
dpkg -L mate-backgrounds gnome-backgrounds 2>/dev/null |
  grep -E '\.(jpg|png|jpeg)$' | while read -r f; do if [ -f "$f" ]; then echo "$f"; fi; done |
  sort -u >"$work/pics.txt"
count=$(wc -l <"$work/pics.txt")
[ "$count" -gt 0 ] || { echo "no images: install mate-backgrounds or gnome-backgrounds" >&2; exit 1; }
# One pixel of colour #2060c0: a query with a single non-zero bin.
base64 -d >"$work/query.png" <<'EOF'
iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAIAAACQd1PeAAAADElEQVR42mNQSDgAAAHkAUGi6zIMAAAAAElFTkSuQmCC
EOF
cd "$work"

# Prints "user+system wall" seconds of one run of the command.
cpu_of() {
  local TIMEFORMAT='%3U %3S %3R'
  local t
  t=$( { time "$@" >/dev/null 2>"$work/stderr"; } 2>&1 ) ||
    { cat "$work/stderr" >&2; exit 1; }
  awk '{ printf "%.3f %.3f\n", $1 + $2, $3 }' <<<"$t"
}

# Median (the middle of an odd count, the lower middle of an even one) and
# least of one column of the rounds.
median() { cut -d' ' -f"$1" "$work/rounds" | sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
least() { cut -d' ' -f"$1" "$work/rounds" | sort -g | head -1; }
ratio() { awk -v h="$1" -v d="$2" 'BEGIN { printf "%.3f", h / d }'; }

echo "images: $count ($(tr '\n' '\0' <pics.txt | du -chL --files0-from=- | tail -1 | cut -f1) on disk)"
# An untimed pass of each warms the file cache and the dynamic loader.
cpu_of "$hueloom" query.png >/dev/null
cpu_of "$decode_only" pics.txt >/dev/null

printf '%-6s %14s %14s %8s\n' round "hueloom cpu" "decode cpu" ratio
: >"$work/rounds"
for ((r = 1; r <= rounds; r++)); do
  # Alternate which goes first, so a drift in machine load hits both.
  if ((r % 2)); then
    h=$(cpu_of "$hueloom" query.png); d=$(cpu_of "$decode_only" pics.txt)
  else
    d=$(cpu_of "$decode_only" pics.txt); h=$(cpu_of "$hueloom" query.png)
  fi
  read -r hc hw <<<"$h"
  read -r dc dw <<<"$d"
  echo "$hc $dc $(ratio "$hc" "$dc")" >>"$work/rounds"
  printf '%-6s %7ss/%5ss %7ss/%5ss %8s   (cpu/wall)\n' "$r" "$hc" "$hw" "$dc" "$dw" \
    "$(ratio "$hc" "$dc")"
done

echo "best of $rounds: hueloom $(least 1) s  decode_only $(least 2) s  ratio $(ratio "$(least 1)" "$(least 2)")"
echo "median:     hueloom $(median 1) s  decode_only $(median 2) s  ratio $(ratio "$(median 1)" "$(median 2)")"
echo "per-round ratio: median $(median 3)  least $(least 3)"
