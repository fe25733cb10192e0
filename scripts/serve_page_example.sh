#!/usr/bin/env bash
# Takes the README's picture of the --serve page: Debian's wallpapers
# (/usr/share/backgrounds, or examples/images when they are missing)
# served on a free port of 127.0.0.1 with a store of their own, the page
# opened by headless Chromium on a forest green and white query, its first
# results shown, and a screenshot taken once every thumbnail has decoded.
#
#   bash scripts/serve_page_example.sh [BUILD_DIR] [PNG] [FOLDER]
#
# Needs node and chromium (scripts/setup-deps.sh).
set -euo pipefail
cd "$(dirname "$0")/.."
build=$(realpath "${1:-build}")
png=$(realpath -m "${2:-docs/serve-page.png}")
folder=${3:-/usr/share/backgrounds}
[ -d "$folder" ] || folder=examples/images
folder=$(realpath "$folder")

work=$(mktemp -d)
server=
cleanup() {
  [ -n "$server" ] && kill "$server" 2>/dev/null && wait "$server" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
mkfifo "$work/out"
"$build/hueloom-rank" --serve 127.0.0.1:0 -s "$work/store.db" -l "$folder" -k 24 \
  -p 'forestgreen:55;white:25' >"$work/out" 2>"$work/err" &
server=$!
# The address is the server's first line, printed once it is ready.
read -r url <"$work/out" || { cat "$work/err" >&2; exit 1; }
node tests/serve/browser/page_screenshot.js "$url" "$png"
echo "wrote $png ($(stat -c %s "$png") bytes) of $folder"
