#!/usr/bin/env bash
# Writes the docs' contact sheet and its screenshot (docs/contact-sheet.png,
# make figures): the whole clip-art collection searched by a strawberry and
# by a red, white and blue palette, four results each, explained,
# photographed by headless Chromium, 900 pixels wide.
#
#   bash scripts/contact_sheet_example.sh [BUILD_DIR] [PNG] [HTML]
#
# Needs openclipart-png, node and chromium (scripts/setup-deps.sh).
# HUELOOM_EXAMPLE_COLLECTION and HUELOOM_EXAMPLE_QUERY name another folder
# and a query image in it (the test of this script gives a small one).
set -euo pipefail
cd "$(dirname "$0")/.."
build=$(realpath "${1:-build}")
png=$(realpath -m "${2:-docs/contact-sheet.png}")
html=$(realpath -m "${3:-/tmp/hueloom-contact-sheet.html}")
checker=$(realpath tests/rank/output/browser/check_page.js)
collection=${HUELOOM_EXAMPLE_COLLECTION:-/usr/share/openclipart/png}
query=${HUELOOM_EXAMPLE_QUERY:-food/fruit/strawberry_simple.png}

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$collection"
find . -name '*.png' | sed 's|^\./||' | LC_ALL=C sort > "$work/clipart.txt"
"$build/hueloom-rank" -l "$work/clipart.txt" -k 4 -e -f html \
  "$query" -p 'c8102e:45;f4f4f4:30;012169:25' > "$html"
node "$checker" --screenshot "$png" --width 900 "$html" > /dev/null
echo "wrote $html ($(stat -c %s "$html") bytes) and $png ($(stat -c %s "$png") bytes)"
