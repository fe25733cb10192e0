#!/usr/bin/env bash
# make demo: hueloom-rank on the example collection (examples/pics.txt,
# eight small pictures): a palette query, an image query, and a contact sheet of
# both, whose path it prints last. Each command is shown before it runs, as
# it would be typed in examples/.
#
#   scripts/demo.sh [BUILD_DIR]
set -euo pipefail
cd "$(dirname "$0")/.."
build=$(realpath "${1:-build}")
sheet=$build/demo/contact-sheet.html
mkdir -p "$(dirname "$sheet")"
cd examples

# The command as typed: an argument that holds a ';' in single quotes.
show() {
  local line="\$ hueloom-rank" arg
  for arg in "$@"; do
    [[ $arg == *';'* ]] && arg="'$arg'"
    line+=" $arg"
  done
  echo "$line"
}

run() {
  show "$@"
  "$build/hueloom-rank" "$@"
  echo
}

echo "In examples/, the images listed in pics.txt (the default list):"
echo
run -p '0000ff:40;0000c0:60' -k 3
run images/query.png -k 3
show images/query.png -p '0000ff:40;0000c0:60' -k 4 -e -f html -o "$sheet"
"$build/hueloom-rank" images/query.png -p '0000ff:40;0000c0:60' -k 4 -e -f html -o "$sheet"
echo "The contact sheet: $sheet"
