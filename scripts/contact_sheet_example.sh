#!/usr/bin/env bash
# Writes the README's contact sheet and its screenshot: the whole clip-art
# collection searched by a strawberry and by a red, white and blue palette,
# four results each, explained, photographed by headless Chromium.
#
#   bash scripts/contact_sheet_example.sh [BUILD_DIR] [PNG] [HTML]
#
# Needs openclipart-png, node and chromium (scripts/setup-deps.sh).
set -euo pipefail
cd "$(dirname "$0")/.."
build=$(realpath "${1:-build}")
png=$(realpath -m "${2:-docs/contact-sheet.png}")
html=$(realpath -m "${3:-/tmp/hueloom-contact-sheet.html}")
checker=$(realpath tests/rank/browser/check_page.js)

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd /usr/share/openclipart/png
find . -name '*.png' | sed 's|^\./||' | LC_ALL=C sort > "$work/clipart.txt"
"$build/hueloom-rank" -l "$work/clipart.txt" -k 4 -e -f html \
  food/fruit/strawberry_simple.png -p 'c8102e:45;f4f4f4:30;012169:25' > "$html"
node "$checker" --screenshot "$png" --width 900 "$html" > /dev/null
echo "wrote $html ($(stat -c %s "$html") bytes) and $png ($(stat -c %s "$png") bytes)"
