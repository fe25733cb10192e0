#!/usr/bin/env bash
# Writes the README's contact sheet and its screenshot: every twelfth
# clip-art PNG below 200 KB (673 images) searched by a red, white and blue palette and by
# a flag, four results each, explained, photographed by headless Chromium.
#
#   bash scripts/contact_sheet_example.sh [BUILD_DIR] [PNG] [HTML]
#
# Needs openclipart-png, node and chromium (scripts/setup-deps.sh).
set -euo pipefail
cd "$(dirname "$0")/.."
build=$(realpath "${1:-build}")
png=$(realpath -m "${2:-docs/contact-sheet.png}")
html=$(realpath -m "${3:-/tmp/hueloom-contact-sheet.html}")
clipart=/usr/share/openclipart/png
checker=$(realpath tests/browser/check_page.js)

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
find "$clipart" -name '*.png' -size -200k | LC_ALL=C sort | awk 'NR % 12 == 0' \
  > "$work/clipart.txt"
(cd "$work" && "$build/tests/contact_sheet_driver" -l clipart.txt -k 4 -e \
   -p 'c8102e:45;f4f4f4:30;012169:25' \
   "$clipart/signs_and_symbols/flags/europe/sweden.png") > "$html"
node "$checker" --screenshot "$png" --width 900 "$html" > /dev/null
echo "wrote $html and $png ($(stat -c %s "$png") bytes)"
