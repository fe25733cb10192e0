#!/usr/bin/env bash
# The contact sheet's size: 36 random palette queries of 1 to 5 colours
# (fixed seed), 10 results each, explained, over every twelfth clip-art PNG
# below 200 KB. Prints the page's bytes, its thumbnails and the bytes per
# thumbnail, all and JPEG data alone.
#
#   bash bench/contact_sheet_size.sh [BUILD_DIR]
set -euo pipefail
build=$(realpath "${1:-build}")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
find /usr/share/openclipart/png -name '*.png' -size -200k | LC_ALL=C sort |
  awk 'NR % 12 == 0' > "$work/clipart.txt"
# Each palette: n colours, percentages that sum to 100.
awk 'BEGIN {
  srand(36)
  for (q = 0; q < 36; ++q) {
    n = 1 + int(rand() * 5); left = 100; text = ""
    for (i = 1; i <= n; ++i) {
      p = i == n ? left : 1 + int(rand() * (left - (n - i)) / 2)
      left -= p
      text = text (i > 1 ? ";" : "") sprintf("%06x:%d", int(rand() * 16777216), p)
    }
    print text
  }
}' > "$work/palettes.txt"
args=()
while IFS= read -r p; do args+=(-p "$p"); done < "$work/palettes.txt"
(cd "$work" && "$build/tests/contact_sheet_driver" -l clipart.txt -k 10 -e \
   "${args[@]}" > sheet.html 2> /dev/null)
bytes=$(stat -c %s "$work/sheet.html")
thumbnails=$(grep -o '<img ' "$work/sheet.html" | wc -l)
data=$(grep -o 'data:image/jpeg;base64,[^"]*' "$work/sheet.html" | awk '{ s += length($0) } END { print s }')
distinct=$(grep -o 'data:image/jpeg;base64,[^"]*' "$work/sheet.html" | sort -u | wc -l)
echo "images: $(wc -l < "$work/clipart.txt"), queries: 36, results: 10 each"
echo "page: $bytes bytes, $thumbnails thumbnails ($distinct distinct)"
awk -v b="$bytes" -v t="$thumbnails" -v d="$data" 'BEGIN {
  printf "per thumbnail: %.1f KiB, of which JPEG data (base64) %.1f KiB\n", b / t / 1024, d / t / 1024 }'
