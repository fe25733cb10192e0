#!/usr/bin/env bash
# Builds the libFuzzer targets of tests/fuzz/ with clang and runs each for a
# bounded time.
#
#   scripts/fuzz.sh [SECONDS] [TARGET...]
#
# SECONDS is the time per target (default 60); the targets default to all of
# them. New inputs and findings go under $FUZZ_OUT (default
# build-fuzz/findings/<target>/): corpus/ for what the fuzzer adds, and
# crash-*, leak-*, timeout-*, slow-unit-* files, each replayable with
#   build-fuzz/tests/fuzz/<target>_fuzzer FILE
# The committed corpus under tests/fuzz/corpus/ is only read. A finding worth
# keeping is copied there by hand, after the bug is fixed.
#
# Environment: CXX (default clang++-14), FUZZ_BUILD (default build-fuzz),
# FUZZ_OUT, FUZZ_JOBS (parallel fuzzing processes per target, default 1),
# FUZZ_FLAGS (more libFuzzer flags, e.g. -len_control=0 to try long inputs
# from the start).
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${1:-60}
shift || true
targets=("$@")
[ ${#targets[@]} -eq 0 ] && targets=(query_file image_list image_file http_request)

cxx=${CXX:-clang++-14}
build=${FUZZ_BUILD:-build-fuzz}
out=${FUZZ_OUT:-$build/findings}
jobs=${FUZZ_JOBS:-1}
read -r -a extra <<<"${FUZZ_FLAGS:-}"

if ! command -v "$cxx" >/dev/null 2>&1; then
  echo "fuzz: $cxx not found (Debian: apt-get install clang-14 libclang-rt-14-dev)" >&2
  exit 1
fi

cmake -S . -B "$build" -DCMAKE_CXX_COMPILER="$cxx" \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DHUELOOM_FUZZ=ON -DHUELOOM_BENCH=OFF >/dev/null
cmake --build "$build" -j "$(nproc 2>/dev/null || echo 2)" \
  --target "${targets[@]/%/_fuzzer}"

# Longest input per target: a query file long enough for lines of thousands
# of items; a list of a few thousand paths.
max_len() {
  case "$1" in
    query_file) echo 262144 ;;
    *) echo 65536 ;;
  esac
}

# Parallel fuzzing in fork mode: -jobs would leave fuzz-N.log files in the
# working directory.
parallel=()
[ "$jobs" -gt 1 ] && parallel=(-fork="$jobs" -ignore_crashes=1 -ignore_timeouts=1)

failed=()
for t in "${targets[@]}"; do
  dir=$out/$t
  mkdir -p "$dir/corpus"
  stamp=$dir/.started
  touch "$stamp"
  dict=()
  [ -f "tests/fuzz/$t.dict" ] && dict=(-dict="tests/fuzz/$t.dict")
  echo "fuzz: $t for $seconds s, findings in $dir" >&2
  # The first corpus directory receives the new inputs; the committed one
  # after it is only read. -timeout: the work is linear in the input, but a
  # query file of max_len made of tiny query lines is tens of thousands of
  # searches, some 0.3 ms each under the coverage and sanitizer
  # instrumentation; the limit leaves room for that and still catches a
  # hang. Inputs over 10 s are written as slow-unit-* without stopping.
  # The program's warnings about skipped query items would flood the log;
  # everything else, the sanitizers' and libFuzzer's reports included, is
  # kept in $dir/log and shown.
  set +e
  "$build/tests/fuzz/${t}_fuzzer" \
    -max_total_time="$seconds" -max_len="$(max_len "$t")" \
    -timeout=60 -report_slow_units=10 -rss_limit_mb=2048 \
    -print_final_stats=1 "${dict[@]}" "${parallel[@]}" "${extra[@]}" \
    -artifact_prefix="$dir/" "$dir/corpus" "tests/fuzz/corpus/$t" 2>&1 |
    grep -av --line-buffered '^warning: ' | tee "$dir/log" >&2
  status=${PIPESTATUS[0]}
  set -e
  # In fork mode the run goes on past a crash, so the artifacts tell.
  found=$(find "$dir" -maxdepth 1 -newer "$stamp" \
          \( -name 'crash-*' -o -name 'leak-*' -o -name 'timeout-*' \
             -o -name 'oom-*' \) | sort)
  if [ "$status" -ne 0 ] || [ -n "$found" ]; then
    failed+=("$t")
    [ -n "$found" ] && printf 'fuzz: %s\n' $found >&2
  fi
done

if [ ${#failed[@]} -gt 0 ]; then
  echo "fuzz: findings for ${failed[*]}; see $out" >&2
  exit 1
fi
echo "fuzz: nothing found" >&2
