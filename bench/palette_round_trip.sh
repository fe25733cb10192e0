#!/usr/bin/env bash
# How often an image's own palette, fed back as a query, finds the image.
#
# usage: bench/palette_round_trip.sh [BUILD_DIR] [COLLECTION...]
#   BUILD_DIR   holds hueloom-rank (default build)
#   COLLECTION  wallpapers, backgrounds or clipart (common.sh; default
#               wallpapers clipart)
#
# For each collection, in a temporary directory:
#   1. hueloom-rank --palette-of -f json over every image of it: each
#      image's palette ("palette", the text --palette reads);
#   2. one run of hueloom-rank over the same list with every palette as a
#      query (a queries file, in image order) and --top 50, in TSV;
#   3. for the queries whose image is not among those 50, one more run with
#      just their images as the list and -k 0: the distance from each such
#      query to its image;
#   4. for each query, the place of the image it was made from: 1 + the
#      number of images strictly nearer to the query. Images as near as it
#      do not push it back: the wallpaper packages ship most pictures in
#      several sizes, and the clip art holds hundreds of black drawings,
#      whose descriptors are often the same, and the ranking puts equal
#      distances in list order.
# It prints, per collection, the images, how many have a palette, and the
# share of those whose image is first, within the first 5 and within the
# first 10; and, as the ranking lists them (ties by list position), the
# share at rank 1. Extra options for the rankings (steps 2 and 3) can be
# given in RANK_OPTIONS (e.g. "-d rgb").
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

build=$(build_dir "${1:-}")
shift || true
collections=("$@")
[ ${#collections[@]} -eq 0 ] && collections=(wallpapers clipart)
rank="$build/hueloom-rank"
need_programs "$rank"
read -r -a options <<<"${RANK_OPTIONS:-}"

make_work_dir
for name in "${collections[@]}"; do
  collection "$name" > "$work/list.txt"
  if [ ! -s "$work/list.txt" ]; then
    echo "$name: no images (install its Debian packages)" >&2
    continue
  fi
  xargs -d '\n' "$rank" --palette-of -f json < "$work/list.txt" \
    > "$work/palettes.json" 2> "$work/palettes.err" || true
  # Each palette line, and the path it came from, in order; the paths of
  # the list are plain (no quote or backslash), as Debian installs them.
  sed -n 's/^{"path":"\([^"]*\)","palette":"\([^"]*\)".*/\1\t\2/p' "$work/palettes.json" \
    > "$work/pairs.tsv"
  cut -f2 "$work/pairs.tsv" > "$work/queries.txt"
  cut -f1 "$work/pairs.tsv" > "$work/sources.txt"
  "$rank" -l "$work/list.txt" -q "$work/queries.txt" -k 50 -f tsv "${options[@]}" \
    > "$work/ranks.tsv" 2> "$work/ranks.err"
  # The queries whose image is not among their 50: query number, image,
  # palette.
  awk -F '\t' '
    FILENAME == ARGV[1] { source[FNR] = $1; palette[FNR] = $2; queries = FNR; next }
    FNR > 1 && $4 == source[$1] { found[$1] = 1 }
    END { for (q = 1; q <= queries; ++q) if (!(q in found)) print q "\t" source[q] "\t" palette[q] }
  ' "$work/pairs.tsv" "$work/ranks.tsv" > "$work/unfound.tsv"
  : > "$work/own.tsv"
  if [ -s "$work/unfound.tsv" ]; then
    cut -f2 "$work/unfound.tsv" | LC_ALL=C sort -u > "$work/own-list.txt"
    cut -f3 "$work/unfound.tsv" > "$work/own-queries.txt"
    "$rank" -l "$work/own-list.txt" -q "$work/own-queries.txt" -k 0 -f tsv "${options[@]}" \
      > "$work/own-ranks.tsv" 2> "$work/own-ranks.err"
    # Query number (of step 2) and the distance to its image.
    awk -F '\t' '
      FILENAME == ARGV[1] { query[FNR] = $1; source[FNR] = $2; next }
      FNR > 1 && $4 == source[$1] { print query[$1] "\t" $3 }
    ' "$work/unfound.tsv" "$work/own-ranks.tsv" > "$work/own.tsv"
  fi
  awk -F '\t' -v name="$name" -v images="$(wc -l < "$work/list.txt")" '
    FILENAME == ARGV[1] { source[FNR] = $1; queries = FNR; next }
    FILENAME == ARGV[2] { own[$1] = $2 + 0; next }
    FNR == 1 { next }  # the header
    {
      q = $1
      d[q, $2] = $3 + 0
      listed[q] = $2
      if ($4 == source[q]) {
        own[q] = $3 + 0
        if ($2 == 1) listedFirst++
      }
    }
    END {
      for (q = 1; q <= queries; ++q) {
        if (!(q in own)) continue  # its image has no visible colour here
        nearer = 0
        for (k = 1; k <= listed[q]; ++k) if (d[q, k] < own[q]) ++nearer
        # Beyond the 50 listed, more may be nearer; then it is not in the
        # first 10 anyway.
        place = 1 + nearer
        if (place == 1) first++
        if (place <= 5) five++
        if (place <= 10) ten++
      }
      printf "%s: %d images, %d with a palette; the image first: %.1f%%, within the first 5: %.1f%%, within the first 10: %.1f%%; listed at rank 1: %.1f%%\n",
        name, images, queries, 100 * first / queries, 100 * five / queries,
        100 * ten / queries, 100 * listedFirst / queries
    }' "$work/sources.txt" "$work/own.tsv" "$work/ranks.tsv"
done
