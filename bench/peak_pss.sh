#!/usr/bin/env bash
# Runs a command and prints, on standard error, its wall time and the
# peak of the proportional set size (Pss) of it and all its descendants
# together (the decoding workers are forks that share its pages; Pss counts
# each shared page once, split among those that map it), sampled every
# 20 ms from /proc/PID/smaps_rollup.
#
# usage: bench/peak_pss.sh COMMAND [ARGS...]
set -uo pipefail
start=$(date +%s.%N)
"$@" &
main=$!
peak=0
tree() {  # the pids of $1 and its descendants
  local pid=$1 child
  echo "$pid"
  for child in $(cat /proc/"$pid"/task/*/children 2>/dev/null); do tree "$child"; done
}
while kill -0 "$main" 2>/dev/null; do
  total=0
  for pid in $(tree "$main"); do
    kb=$(awk '/^Pss:/ { print $2 }' /proc/"$pid"/smaps_rollup 2>/dev/null)
    total=$((total + ${kb:-0}))
  done
  [ "$total" -gt "$peak" ] && peak=$total
  sleep 0.02
done
wait "$main"
status=$?
end=$(date +%s.%N)
awk -v s="$start" -v e="$end" -v p="$peak" -v x="$status" 'BEGIN {
  printf "wall %.3f s, peak Pss %.1f MiB (all processes), exit %d\n", e - s, p / 1024, x }' >&2
exit "$status"
