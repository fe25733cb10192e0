#!/usr/bin/env bash
# The formats hueloom-rank decodes through libraries of their own, on every
# CPU: its time per image against each format's own Debian tool doing the
# same decode on the same files, K at a time; and the peak memory of one
# decoding worker against its share of the budget.
#
# usage: bench/decode_formats.sh [BUILD_DIR] [ROUNDS]
#   BUILD_DIR  holds hueloom-rank (default build); the data is made once
#              into BUILD_DIR/bench/formats-data
#   ROUNDS     timed rounds (default 3)
#
# The files, made from Debian's wallpapers by the formats' own tools (once,
# then kept): three photos (2560x1600, 3200x2000, 5120x2880) as HEIC
# (heif-enc -q 80: x265), AVIF (heif-enc -A -q 80 -p speed=6: aom), JPEG XL
# (cjxl -d 1) and GIF (ImageMagick: 256 colours, dithered); the nine SVG
# drawings of gnome-backgrounds (4096 x 4096 declared, drawn at 512 x 512);
# the one camera raw file Debian ships, rawtran-doc's IMG_5952.CR2 (a Canon
# EOS 30D, 3596 x 2360 sensor). Each format's files are linked under
# enough names that every one of the K CPUs has at least 8 images.
#
# Each round times, by wall clock, for each format:
#   ours  hueloom-rank -l LIST -p ff0000 -k 1 -f tsv: K decoding workers,
#         the histogram of the pixels seen (the walk of a list, the
#         search and the output are next to nothing beside them)
#   tool  the format's tool on every file, K processes at a time (xargs -P
#         K), each writing its cheapest output into /dev/shm:
#           SVG      rsvg-convert -w 512 -h 512 (PNG: it writes nothing else)
#           GIF      gif2rgb -1 (raw RGB)
#           HEIC     heif-convert to .y4m (YCbCr as decoded, no RGB)
#           AVIF     heif-convert to .y4m
#           JPEG XL  djxl to .ppm, --num_threads=1
#           RAW      dcraw_emu -w -o 1 -g 2.4 12.92 (the camera's white
#                    balance, sRGB, the sRGB curve, AHD: our development),
#                    OMP_NUM_THREADS=1
# and prints the medians, the time per image (wall x K / images: a CPU's
# time for one image), and ours / tool, whose target is at most 1.2.
# Then one run of ours per format under a sampler of every worker's
# VmHWM (its peak resident memory) every 10 ms: the largest, against the
# share of one worker (the budget over K).
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

build=$(build_dir "${1:-}")
rounds=${2:-3}
rank=$build/hueloom-rank
need_programs "$rank"
for tool in rsvg-convert gif2rgb heif-convert heif-enc djxl cjxl dcraw_emu convert; do
  command -v "$tool" >/dev/null ||
    { echo "needs $tool (scripts/setup-deps.sh test)" >&2; exit 1; }
done
cr2=/usr/share/doc/rawtran/IMG_5952.CR2
[ -f "$cr2" ] || { echo "needs rawtran-doc (its IMG_5952.CR2)" >&2; exit 1; }
ls /usr/share/backgrounds/gnome/*.svg >/dev/null 2>&1 ||
  { echo "needs gnome-backgrounds (its SVG drawings)" >&2; exit 1; }

data=$build/bench/formats-data
if [ ! -f "$data/.made" ]; then
  mkdir -p "$data"
  declare -A photos=(
    [autumn-2560x1600]=/usr/share/wallpapers/Autumn/contents/images/2560x1600.jpg
    [pastelhills-3200x2000]=/usr/share/wallpapers/PastelHills/contents/images/3200x2000.jpg
    [flow-5120x2880]=/usr/share/wallpapers/Flow/contents/images/5120x2880.jpg
  )
  for name in "${!photos[@]}"; do
    (
      cd "$data"
      convert "${photos[$name]}" "$name.png"
      heif-enc -q 80 "$name.png" -o "$name.heic" >/dev/null
      heif-enc -A -q 80 -p speed=6 "$name.png" -o "$name.avif" >/dev/null
      cjxl "$name.png" "$name.jxl" -d 1 >/dev/null 2>&1
      convert "${photos[$name]}" "$name.gif"
      rm "$name.png"
    ) &
  done
  wait
  cp /usr/share/backgrounds/gnome/*.svg "$data/"
  cp "$cr2" "$data/IMG_5952.CR2"
  touch "$data/.made"
fi

make_work_dir
shm=$(mktemp -d /dev/shm/hueloom-formats-XXXXXX)
trap 'rm -rf "$work" "$shm"' EXIT
cpus=$(nproc)
export OMP_NUM_THREADS=1

# The list of a format ($1, a glob of the data), each file under enough
# names for 8 images a CPU, into $work/$2.txt, and the tool's "OUT IN"
# lines into $work/$2.jobs (OUT's extension $3).
make_list() {
  local files=("$data"/$1) copies i f
  copies=$(((8 * cpus + ${#files[@]} - 1) / ${#files[@]}))
  mkdir -p "$work/$2"
  : >"$work/$2.txt"
  : >"$work/$2.jobs"
  for ((i = 0; i < copies; i++)); do
    for f in "${files[@]}"; do
      ln -f "$f" "$work/$2/$i-$(basename "$f")"
      echo "$work/$2/$i-$(basename "$f")" >>"$work/$2.txt"
      echo "$shm/$2-$i-$(basename "$f").$3 $work/$2/$i-$(basename "$f")" >>"$work/$2.jobs"
    done
  done
}

# Seconds of wall clock of a command, its output thrown away; stops the
# script when it fails.
seconds_of() {
  local TIMEFORMAT=%3R t
  t=$( { time "$@" >/dev/null 2>"$work/stderr"; } 2>&1 ) ||
    { echo "failed: $*" >&2; tail -3 "$work/stderr" >&2; exit 1; }
  echo "$t"
}

# The largest VmHWM (KiB) of the workers of one run of ours over list $1.
worker_peak() {
  "$rank" -l "$1" -p ff0000 -k 1 -f tsv >/dev/null 2>&1 &
  local main=$! peak=0 kb pid
  while kill -0 "$main" 2>/dev/null; do
    for pid in $(cat /proc/"$main"/task/*/children 2>/dev/null); do
      kb=$(awk '/^VmHWM:/ { print $2 }' /proc/"$pid"/status 2>/dev/null || true)
      [ -n "$kb" ] && [ "$kb" -gt "$peak" ] && peak=$kb
    done
    sleep 0.01
  done
  wait "$main"
  echo "$peak"
}

formats=(svg gif heic avif jxl raw)
declare -A glob=([svg]='*.svg' [gif]='*.gif' [heic]='*.heic' [avif]='*.avif' [jxl]='*.jxl'
                 [raw]='*.CR2')
declare -A extension=([svg]=png [gif]=rgb [heic]=y4m [avif]=y4m [jxl]=ppm [raw]=ppm)
declare -A toolName=([svg]=rsvg-convert [gif]=gif2rgb [heic]=heif-convert [avif]=heif-convert
                     [jxl]=djxl [raw]=dcraw_emu)
tool_command() {  # the xargs command line of format $1's tool over $work/$1.jobs
  case "$1" in
    svg) echo "xargs -P $cpus -n 2 -a $work/svg.jobs rsvg-convert -w 512 -h 512 -o" ;;
    gif) echo "xargs -P $cpus -n 2 -a $work/gif.jobs gif2rgb -1 -o" ;;
    heic | avif) echo "xargs -P $cpus -n 2 -a $work/$1.jobs sh -c 'heif-convert --quiet \"\$1\" \"\$0\"'" ;;
    jxl) echo "xargs -P $cpus -n 2 -a $work/jxl.jobs sh -c 'djxl \"\$1\" \"\$0\" --num_threads=1'" ;;
    raw) echo "xargs -P $cpus -n 2 -a $work/raw.jobs dcraw_emu -w -o 1 -g 2.4 12.92 -Z" ;;
  esac
}

for f in "${formats[@]}"; do make_list "${glob[$f]}" "$f" "${extension[$f]}"; done
# dcraw_emu takes IN after -Z OUT; the others' lines are "OUT IN" too.
warm_file_cache <(cat "$work"/*.txt)
echo "load before: $(cut -d' ' -f1-3 /proc/loadavg); K = $cpus CPUs; $rounds rounds"
printf '%-8s %6s %12s %12s %10s %10s %7s %s\n' format images "ours s" "tool s" "ours ms" \
  "tool ms" ratio tool
for f in "${formats[@]}"; do
  n=$(wc -l <"$work/$f.txt")
  : >"$work/$f.ours"
  : >"$work/$f.tool"
  for ((r = 0; r < rounds; r++)); do
    seconds_of "$rank" -l "$work/$f.txt" -p ff0000 -k 1 -f tsv >>"$work/$f.ours"
    seconds_of sh -c "$(tool_command "$f")" >>"$work/$f.tool"
    rm -f "$shm"/*
  done
  ours=$(median <"$work/$f.ours")
  tool=$(median <"$work/$f.tool")
  awk -v f="$f" -v n="$n" -v o="$ours" -v t="$tool" -v k="$cpus" -v name="${toolName[$f]}" \
    'BEGIN { printf "%-8s %6d %12.3f %12.3f %10.1f %10.1f %7.3f %s\n", f, n, o, t,
             1e3 * o * k / n, 1e3 * t * k / n, o / t, name }'
done
echo "load after: $(cut -d' ' -f1-3 /proc/loadavg)"
share=$(( $(awk '/^MemTotal:/ { print $2 }' /proc/meminfo) * 3 / 4 / cpus / 1024 ))
for f in "${formats[@]}"; do
  echo "$f: largest worker peak $(( $(worker_peak "$work/$f.txt") / 1024 )) MiB resident; a worker's share $share MiB"
done
