# shellcheck shell=bash
# What the benchmark scripts share. Each sources it first:
#   source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
# and it defines functions only.

# The build directory named by $1 (default build), as an absolute path.
build_dir() { cd "${1:-build}" && pwd; }

# Stops the script unless every argument is an executable file.
need_programs() {
  local program
  for program in "$@"; do
    [ -x "$program" ] || { echo "missing $program; build it first" >&2; exit 1; }
  done
}

# Stops the script unless GNU time, which reports peak memory, is installed.
need_gnu_time() {
  [ -x /usr/bin/time ] || { echo "needs GNU time (apt-get install time)" >&2; exit 1; }
}

# Sets work to a new temporary directory, removed when the script exits.
# Called as a command, not in $(...), so that the trap is the script's.
make_work_dir() {
  work=$(mktemp -d)
  trap 'rm -rf "$work"' EXIT
}

# The images of one of Debian's collections, in byte order, one a line,
# regular files only:
#   wallpapers   every JPEG, PNG and WebP of mate-backgrounds,
#                gnome-backgrounds and plasma-workspace-wallpapers
#   backgrounds  every JPEG and PNG of mate-backgrounds and gnome-backgrounds
#   clipart      every PNG of openclipart-png
# Nothing for packages that are not installed; the caller says so.
collection() {
  local pattern
  local -a packages
  case "$1" in
    wallpapers) packages=(mate-backgrounds gnome-backgrounds plasma-workspace-wallpapers)
                pattern='\.(jpe?g|png|webp)$' ;;
    backgrounds) packages=(mate-backgrounds gnome-backgrounds) pattern='\.(jpe?g|png)$' ;;
    clipart) packages=(openclipart-png) pattern='\.png$' ;;
    *) echo "no collection named $1" >&2; exit 1 ;;
  esac
  # dpkg -L fails on a package that is not installed, grep when nothing
  # matches: both only make the list shorter.
  { dpkg -L "${packages[@]}" 2>/dev/null || true; } | { grep -iE "$pattern" || true; } |
    while read -r f; do if [ -f "$f" ]; then echo "$f"; fi; done | LC_ALL=C sort -u
}

# Reads every file of the list $1 once, so that timed runs meet a warm
# file cache.
warm_file_cache() { xargs -d '\n' cat <"$1" >/dev/null; }

# Writes the PNG of one pixel of colour #2060c0 to $1: a query image with
# one non-zero bin, whose search costs next to nothing.
one_pixel_png() {
  base64 -d >"$1" <<'EOF'
iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAIAAACQd1PeAAAADElEQVR42mNQSDgAAAHkAUGi6zIMAAAAAElFTkSuQmCC
EOF
}

# Runs a command with its standard output to the file $1 and its standard
# error to $work/stderr; prints "wall cpu", the seconds of wall clock and
# of user + system time of the command and its children. Stops the
# script, with the command's last lines of standard error, if it fails.
wall_cpu() {
  local out=$1
  shift
  local TIMEFORMAT='%3R %3U %3S' t
  t=$( { time "$@" >"$out" 2>"$work/stderr"; } 2>&1 ) ||
    { echo "failed: $*" >&2; tail -3 "$work/stderr" >&2; exit 1; }
  awk '{ printf "%.3f %.3f\n", $1, $2 + $3 }' <<<"$t"
}

# Runs $rank (hueloom-rank) with the arguments after the first two, its
# standard output to the file $2 and its standard error to $2.err; appends
# "wall processor peak" (seconds, seconds, MiB of peak resident memory) to
# the file $1. Stops the script when it fails.
timed() {
  local times=$1 out=$2
  shift 2
  /usr/bin/time -f '%e %U %S %M' -o "$work/time" "$rank" "$@" >"$out" 2>"$out.err" ||
    { echo "hueloom-rank $* failed:" >&2; tail -3 "$out.err" >&2; exit 1; }
  awk '{ printf "%.3f %.3f %.0f\n", $1, $2 + $3, $4 / 1024 }' "$work/time" >>"$times"
}

# Whether two outputs of hueloom are the same, the lines with processor
# times aside.
same_output() {
  cmp -s <(grep -vE ' cost |builded in ' "$1") <(grep -vE ' cost |builded in ' "$2")
}

# The median of the numbers on standard input, one a line: the middle one
# of an odd count, the lower middle one of an even count (always a value
# that was measured).
median() { sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

# The median of column $2 (from 1, blank-separated) of the file $1.
median_of() { awk -v c="$2" '{ print $c }' "$1" | median; }

# $1 / $2 with three decimals.
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.3f", a / b }'; }
