#!/usr/bin/env bash
# What hueloom-rank --serve takes to be ready, and what it holds while it
# serves.
#
# usage: bench/serve_start.sh [BUILD_DIR] [IMAGES] [ROUNDS]
#   BUILD_DIR  holds hueloom-rank and bench/serve_bench (default build)
#   IMAGES     synthetic images (default 1000000)
#   ROUNDS     starts timed (default 3)
#
# store_bench library writes IMAGES small PNG files named as a photo
# library names them; one run with --store indexes them. Each round starts
# hueloom-rank --serve on a free port of 127.0.0.1 over the folder with the
# warm store and times the start to the printed address; the last round
# then reads the serving process's resident memory (VmRSS, and the
# decoding helper's apart), sends it 100,000 searches from 16 clients
# (serve_bench client: palettes of one to three colours, k 48, offsets to
# 144, a third with an exclusion), reads the memory again, and ends it
# with SIGTERM. REQUESTS in the environment sends that many in place of
# 100,000.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

build=$(build_dir "${1:-}")
images=${2:-1000000}
rounds=${3:-3}
rank="$build/hueloom-rank"
need_programs "$rank" "$build/bench/store_bench" "$build/bench/serve_bench"

make_work_dir
echo "load before: $(uptime)"
"$build/bench/store_bench" library "$work/lib" "$images" >/dev/null
"$rank" -s "$work/store.db" -l "$work/lib/Pictures" 2>"$work/index.err" ||
  { cat "$work/index.err" >&2; exit 1; }

rss() { awk '/^VmRSS/ {print $2 " KiB"}' "/proc/$1/status"; }

for round in $(seq "$rounds"); do
  rm -f "$work/out"
  mkfifo "$work/out"
  start=$(date +%s.%N)
  "$rank" --serve 127.0.0.1:0 -s "$work/store.db" -l "$work/lib/Pictures" \
    >"$work/out" 2>"$work/serve.err" &
  server=$!
  exec 3<"$work/out"
  read -r url <&3
  ready=$(date +%s.%N)
  echo "round $round: the address after $(echo "$ready - $start" | bc) s"
  if [ "$round" -eq "$rounds" ]; then
    port=${url#http://127.0.0.1:}
    port=${port%%/*}
    token=${url##*token=}
    helper=$(pgrep -P "$server" | head -1)
    echo "serving: $(rss "$server"), the helper $(rss "$helper")"
    "$build/bench/serve_bench" client "$port" "$token" 16 "${REQUESTS:-100000}"
    echo "after ${REQUESTS:-100000} requests: $(rss "$server"), the helper $(rss "$helper")"
  fi
  kill -TERM "$server"
  wait "$server"
  exec 3<&-
done
echo "load after: $(uptime)"
