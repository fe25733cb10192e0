#!/usr/bin/env bash
# The page's searches served from an MPI job against one process's, side
# by side: IMAGES small images of store_bench's library indexed once into
# one store and once as 4 shards (--shard K/4); then hueloom-rank --serve
# over the one store with 4 threads, and hueloom-rank-mpi --serve under
# mpirun --bind-to none -np P (P of PROCESSES, 4/P threads each; Open
# MPI would bind one or two processes to a core each) over the 4 shards, each
# sent REQUESTS searches from CLIENTS clients on 127.0.0.1 by
# serve_bench client (palettes of one to three colours, k 48, offsets to
# 144, a third with an exclusion): p50, p99 and requests a second.
#
#   bench/serve_cluster.sh [BUILD_DIR [IMAGES [CLIENTS [REQUESTS [PROCESSES]]]]]
#   (build, 100000, 1, 2000, "1 2 4")
#
# Needs Open MPI's mpirun and a build with MPI (hueloom-rank-mpi).
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

build=$(build_dir "${1:-build}")
images=${2:-100000}
clients=${3:-1}
requests=${4:-2000}
processes=${5:-1 2 4}
rank=$build/hueloom-rank
need_programs "$rank" "$build/hueloom-rank-mpi" "$build/bench/store_bench" \
  "$build/bench/serve_bench"
command -v mpirun >/dev/null || { echo "needs Open MPI's mpirun" >&2; exit 1; }
if [ "$(id -u)" -eq 0 ]; then
  export OMPI_ALLOW_RUN_AS_ROOT=1 OMPI_ALLOW_RUN_AS_ROOT_CONFIRM=1
fi
make_work_dir
echo "load before: $(uptime)"
"$build/bench/store_bench" library "$work/lib" "$images" >/dev/null
find "$work/lib/Pictures" -type f | sort >"$work/list.txt"
"$rank" -l "$work/list.txt" -s "$work/all.db" 2>"$work/index.err" ||
  { cat "$work/index.err" >&2; exit 1; }
shards=()
for k in 1 2 3 4; do
  "$rank" -l "$work/list.txt" --shard "$k/4" -s "$work/shard-$k.db" 2>"$work/index.err" ||
    { cat "$work/index.err" >&2; exit 1; }
  shards+=(-s "$work/shard-$k.db")
done

# Starts the server of "$@", sends it the searches, and ends it by SIGTERM
# to the program started (mpirun sends it on to every process).
measure() {
  local what=$1 url port token server
  shift
  rm -f "$work/out"
  mkfifo "$work/out"
  "$@" >"$work/out" 2>"$work/serve.err" &
  server=$!
  exec 3<"$work/out"
  read -r url <&3 || { cat "$work/serve.err" >&2; exit 1; }
  port=${url#http://127.0.0.1:}
  port=${port%%/*}
  token=${url##*token=}
  echo "$what: $("$build/bench/serve_bench" client "$port" "$token" "$clients" "$requests")"
  kill -TERM "$server"
  wait "$server" || true
  exec 3<&-
}

measure "hueloom-rank --serve, one store, -j 4" \
  "$rank" --serve 127.0.0.1:0 -s "$work/all.db" -j 4
for p in $processes; do
  measure "mpirun -np $p hueloom-rank-mpi --serve, 4 shards, -j $((4 / p))" \
    mpirun --oversubscribe --bind-to none -np "$p" "$build/hueloom-rank-mpi" --serve 127.0.0.1:0 \
    "${shards[@]}" -j "$((4 / p))"
done
echo "load after: $(uptime)"
