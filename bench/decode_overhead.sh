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
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

build=$(build_dir "${1:-}")
rounds=${2:-9}
hueloom="$build/hueloom"
decode_only="$build/bench/decode_only"
need_programs "$hueloom" "$decode_only"

make_work_dir
collection backgrounds >"$work/pics.txt"
count=$(wc -l <"$work/pics.txt")
[ "$count" -gt 0 ] || { echo "no images: install mate-backgrounds or gnome-backgrounds" >&2; exit 1; }
one_pixel_png "$work/query.png"
cd "$work"

# "wall cpu" seconds of one run of the command, its output dropped.
cpu_of() { wall_cpu /dev/null "$@"; }

# Median and least of one column of the rounds.
middle() { median_of "$work/rounds" "$1"; }
least() { cut -d' ' -f"$1" "$work/rounds" | sort -g | head -1; }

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
  read -r hw hc <<<"$h"
  read -r dw dc <<<"$d"
  echo "$hc $dc $(ratio "$hc" "$dc")" >>"$work/rounds"
  printf '%-6s %7ss/%5ss %7ss/%5ss %8s   (cpu/wall)\n' "$r" "$hc" "$hw" "$dc" "$dw" \
    "$(ratio "$hc" "$dc")"
done

echo "best of $rounds: hueloom $(least 1) s  decode_only $(least 2) s  ratio $(ratio "$(least 1)" "$(least 2)")"
echo "median:     hueloom $(middle 1) s  decode_only $(middle 2) s  ratio $(ratio "$(middle 1)" "$(middle 2)")"
echo "per-round ratio: median $(middle 3)  least $(least 3)"
