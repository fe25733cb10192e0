#!/usr/bin/env bash
# Decoding on every CPU: hueloom's index build against what the machine can
# do, against itself on one CPU, and against a build from before the
# workers; then the memory of the whole run over the whole clip-art.
#
# usage: bench/decode_workers.sh [BUILD_DIR] [BASELINE_BUILD_DIR] [ROUNDS]
#   BUILD_DIR           holds hueloom and bench/decode_only (default build)
#   BASELINE_BUILD_DIR  holds a hueloom that decodes in its own process, one
#                       image after another (optional; "" to skip)
#   ROUNDS              timed rounds (default 5)
#
# The list is every JPEG, PNG and WebP of mate-backgrounds,
# gnome-backgrounds and plasma-workspace-wallpapers, and every fourth PNG of
# openclipart-png (sorted by path) of at most 40 megapixels. K is the
# number of CPUs this script may run on. Every round times, by wall clock:
#   limit     K concurrent decode_only processes, each over one part of a
#             split of the list balanced by pixels (largest first, each to
#             the part with the fewest pixels so far): what K independent
#             decoders reach together;
#   all       hueloom with all K CPUs;
#   one       the same hueloom on one CPU (taskset);
#   baseline  the baseline hueloom on the same CPU.
# hueloom runs with a 1-pixel query image and no query file, so a run is
# the index build and one trivial query; the runs' standard outputs must be
# identical, timing lines aside. Medians of the rounds are reported, with
# the load before and after.
#
# Then hueloom (and the baseline, when given) indexes the whole clip-art
# once with all CPUs while a sampler adds up, every 20 ms, the proportional
# set size (Pss: shared pages counted once over all processes) of the
# program and its worker processes, and reports the peak.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

build=$(build_dir "${1:-}")
baseline=${2:-}
rounds=${3:-5}
[ -n "$baseline" ] && baseline=$(build_dir "$baseline")
hueloom="$build/hueloom"
decode_only="$build/bench/decode_only"
need_programs "$hueloom" "$decode_only" ${baseline:+"$baseline/hueloom"}

make_work_dir
cpus=$(nproc)
first_cpu=$(awk '/Cpus_allowed_list/ { split($2, a, "[,-]"); print a[1] }' /proc/self/status)

collection wallpapers >"$work/wallpapers.txt"
collection clipart >"$work/clipart.txt"
[ -s "$work/wallpapers.txt" ] && [ -s "$work/clipart.txt" ] ||
  { echo "install mate-backgrounds gnome-backgrounds plasma-workspace-wallpapers openclipart-png" >&2; exit 1; }

# Pixel counts, decoded in parallel once.
pixels_of() {  # list file -> "pixels<TAB>path" lines
  split -n "r/$cpus" "$1" "$work/chunk."
  for chunk in "$work"/chunk.*; do "$decode_only" --pixels "$chunk" 2>/dev/null >"$chunk.px" & done
  wait
  cat "$work"/chunk.*.px
  rm -f "$work"/chunk.*
}
pixels_of "$work/clipart.txt" | sort -t $'\t' -k2 |
  awk -F'\t' '$1 <= 40000000 { if (n++ % 4 == 0) print $2 }' >"$work/clip-quarter.txt"
cat "$work/wallpapers.txt" "$work/clip-quarter.txt" >"$work/pics.txt"
pixels_of "$work/pics.txt" >"$work/pixels.tsv"
sort -t $'\t' -k1,1nr "$work/pixels.tsv" |
  awk -F'\t' -v k="$cpus" -v dir="$work" '{
    best = 0
    for (i = 1; i < k; i++) if (load[i] < load[best]) best = i
    load[best] += $1
    print $2 > (dir "/part" best ".txt")
  }'
count=$(wc -l <"$work/pics.txt")
megapixels=$(awk -F'\t' '{ s += $1 } END { printf "%.0f", s / 1e6 }' "$work/pixels.tsv")
echo "list: $(wc -l <"$work/wallpapers.txt") wallpapers + $(wc -l <"$work/clip-quarter.txt") clip-art PNGs = $count images, $megapixels megapixels; K = $cpus CPUs"

one_pixel_png "$work/query.png"
cd "$work"
warm_file_cache pics.txt

# "wall,cpu" seconds of a command (wall_cpu); its standard output is
# saved in $1.
wall_of() { wall_cpu "$@" | tr ' ' ','; }
limit() { for part in part*.txt; do "$decode_only" "$part" >/dev/null 2>&1 & done; wait; }

echo "load before: $(uptime)"
printf '%-6s %15s %15s %15s %15s   (wall,cpu seconds)\n' round limit all one baseline
: >rounds
wall_of all.out "$hueloom" query.png >/dev/null  # untimed: loader and cache
for ((r = 1; r <= rounds; r++)); do
  l=$(wall_of /dev/null limit)
  a=$(wall_of all.out "$hueloom" query.png)
  # Alternate which goes first, so that a change in the machine's load
  # meets both.
  b=0,0
  if ((r % 2)); then
    o=$(wall_of one.out taskset -c "$first_cpu" "$hueloom" query.png)
    [ -n "$baseline" ] && b=$(wall_of base.out taskset -c "$first_cpu" "$baseline/hueloom" query.png)
  else
    [ -n "$baseline" ] && b=$(wall_of base.out taskset -c "$first_cpu" "$baseline/hueloom" query.png)
    o=$(wall_of one.out taskset -c "$first_cpu" "$hueloom" query.png)
  fi
  if [ -n "$baseline" ]; then
    same_output all.out base.out || { echo "outputs differ from the baseline's" >&2; exit 1; }
  fi
  same_output all.out one.out || { echo "outputs differ between one CPU and all" >&2; exit 1; }
  echo "$l $a $o $b" | tr ',' ' ' >>rounds
  printf '%-6s %15s %15s %15s %15s\n' "$r" "$l" "$a" "$o" "$b"
done
echo "load after: $(uptime)"
# Columns of rounds: limit wall, cpu; all wall, cpu; one wall, cpu;
# baseline wall, cpu.
l=$(median_of rounds 1); a=$(median_of rounds 3); o=$(median_of rounds 5)
b=$(median_of rounds 7); oc=$(median_of rounds 6); bc=$(median_of rounds 8)
ratio=$(awk '{ print $5 / ($7 > 0 ? $7 : 1) }' rounds | median)
awk -v l="$l" -v a="$a" -v o="$o" -v b="$b" -v oc="$oc" -v bc="$bc" -v ratio="$ratio" 'BEGIN {
  printf "median wall: limit %.2f s, all CPUs %.2f s, one CPU %.2f s", l, a, o
  if (b > 0) printf ", baseline on one CPU %.2f s", b
  printf "\nall CPUs / limit: %.3f (target at most 1.15)\n", a / l
  printf "one CPU / all CPUs: %.2fx (target at least 8)\n", o / a
  if (b > 0) {
    printf "one CPU / baseline: %.3f by median walls, %.3f by the median of the rounds\x27 ratios (target at most 1.03)\n", o / b, ratio
    printf "processor time on one CPU: %.2f s against the baseline\x27s %.2f s, %.3f\n", oc, bc, oc / bc
  }
}'
echo "outputs identical, timing lines aside: yes"

# Peak proportional set size of a run and its children.
peak_pss() {
  python3 - "$@" <<'EOF'
import os, subprocess, sys, time
run = subprocess.Popen(sys.argv[1:], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
def pss(pid):
    try:
        with open("/proc/%d/smaps_rollup" % pid) as f:
            for line in f:
                if line.startswith("Pss:"):
                    return int(line.split()[1])
    except OSError:
        pass
    return 0
def children(pid):
    found = []
    try:
        for task in os.listdir("/proc/%d/task" % pid):
            with open("/proc/%d/task/%s/children" % (pid, task)) as f:
                found += [int(c) for c in f.read().split()]
    except OSError:
        pass
    return found
peak = 0
start = time.perf_counter()
while run.poll() is None:
    peak = max(peak, pss(run.pid) + sum(pss(c) for c in children(run.pid)))
    time.sleep(0.02)
print("%.0f MiB peak Pss, %.1f s wall" % (peak / 1024, time.perf_counter() - start))
EOF
}
cp "$work/clipart.txt" pics.txt
echo "whole clip-art ($(wc -l <pics.txt) PNGs), all CPUs: $(peak_pss "$hueloom" query.png)"
if [ -n "$baseline" ]; then
  echo "whole clip-art, baseline: $(peak_pss "$baseline/hueloom" query.png)"
fi
echo "load at the end: $(uptime)"
