#!/usr/bin/env bash
# Beyond one machine, side by side in one run (docs/benchmarks.md):
#   1. indexing IMAGES small images as 4 shards with GNU parallel -j 4, each
#      shard -j 4, against one run with -j 15 (target: at most 1.1x);
#   2. the search of 10M images in 4 processes of 4 threads under mpirun
#      against one process of 15 threads (targets: a palette at most 1.5x
#      the latency, a batch of 1,000 at most 1.2x the time; the bytes a
#      query costs), by bench/shards_bench;
#   3. --merge of 64 shards' top 100 for 1,000 queries (target: under 1 s).
#
#   bench/shards.sh [BUILD_DIR [IMAGES [SEARCHED [PARTS]]]]
#   (build, 1000000, 10000000, "1 2 3": which parts to run)
#
# Needs GNU parallel, Open MPI's mpirun and a build with MPI (shards_bench).
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

build=$(build_dir "${1:-build}")
images=${2:-1000000}
searched=${3:-10000000}
rank=$build/hueloom-rank
need_programs "$rank" "$build/bench/store_bench" "$build/bench/shards_bench" \
  "$build/bench/merge_bench" "$build/bench/rank_bench"
command -v parallel >/dev/null || { echo "needs GNU parallel" >&2; exit 1; }
command -v mpirun >/dev/null || { echo "needs Open MPI's mpirun" >&2; exit 1; }
if [ "$(id -u)" -eq 0 ]; then
  export OMPI_ALLOW_RUN_AS_ROOT=1 OMPI_ALLOW_RUN_AS_ROOT_CONFIRM=1
fi
make_work_dir
seconds() { local from=$1; echo "$(date +%s.%N) - $from" | bc; }

parts=${4:-1 2 3}
if [[ " $parts " == *" 1 "* ]]; then
echo "== 1. indexing $images images: one run -j 15, then 4 shards of -j 4 in parallel"
"$build/bench/store_bench" library "$work/lib" "$images" >/dev/null
list=$work/lib/list.txt
echo "load: $(cut -d' ' -f1-3 /proc/loadavg)"
start=$(date +%s.%N)
"$rank" -l "$list" -s "$work/one.db" -j 15 2>/dev/null
one=$(seconds "$start")
echo "one run -j 15: $one s"
start=$(date +%s.%N)
parallel --will-cite -j 4 --joblog "$work/log" \
  "$rank" -l "$list" --shard {}/4 -s "$work/shard-{}.db" -j 4 ::: 1 2 3 4 2>/dev/null
four=$(seconds "$start")
echo "4 shards, parallel -j 4, each -j 4: $four s; ratio $(echo "scale=3; $four / $one" | bc)"
echo "load: $(cut -d' ' -f1-3 /proc/loadavg)"
# The shards hold the one store's entries.
"$rank" -s "$work/one.db" -p 808080 -k 20 -f tsv >"$work/one.tsv" 2>/dev/null
"$rank" -s "$work/shard-1.db" -s "$work/shard-2.db" -s "$work/shard-3.db" \
  -s "$work/shard-4.db" -p 808080 -k 20 -f tsv >"$work/four.tsv" 2>/dev/null
cmp -s "$work/one.tsv" "$work/four.tsv" || { echo "the shards answer otherwise" >&2; exit 1; }
rm -rf "$work/lib" "$work"/*.db
fi
if [[ " $parts " == *" 2 "* ]]; then

echo "== 2. searching $searched images: 1 process of 15 threads, then 4 of 4"
# The real images' descriptors cached first, by one process.
"$build/bench/rank_bench" 1000 1 all perceptual >/dev/null
mpirun --oversubscribe -np 1 "$build/bench/shards_bench" "$searched" 15 5 1000
mpirun --oversubscribe --bind-to none -np 4 "$build/bench/shards_bench" "$searched" 4 5 1000

fi
if [[ " $parts " == *" 3 "* ]]; then
echo "== 3. --merge of 64 shards' top 100 for 1,000 queries"
mkdir "$work/merge"
"$build/bench/merge_bench" "$work/merge" 64 1000 100
for round in 1 2 3 4 5; do
  /usr/bin/time -f "round $round: %e s, %M KiB" "$rank" --merge "$work"/merge/*.tsv -k 100 \
    >/dev/null
done
echo "load: $(cut -d' ' -f1-3 /proc/loadavg)"
fi
