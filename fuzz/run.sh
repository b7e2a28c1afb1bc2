#!/bin/sh
# Builds the libFuzzer targets (clang, build-fuzz/) and runs each from its
# committed corpus for SECONDS (default 30) on one core each, JOBS at a time.
# New inputs go to a scratch corpus under the build directory, never into
# the committed one; a crash, leak or sanitizer report leaves its input in
# build-fuzz/findings/<target>/ and makes the script fail.
#   fuzz/run.sh [seconds] [target...]
set -eu
here=$(cd "$(dirname "$0")" && pwd)
src=$(dirname "$here")
build=${VELKOR_FUZZ_BUILD:-$src/build-fuzz}
seconds=${1:-30}
[ $# -gt 0 ] && shift
jobs=${JOBS:-8}

CC=clang CXX=clang++ cmake -S "$src" -B "$build" -DVELKOR_FUZZ=ON -DVELKOR_TESTS=OFF \
  -DVELKOR_BENCH=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j"$jobs" --target fuzz >/dev/null

targets=${*:-$(cd "$here/corpus" && ls)}
# The targets' board roots live in memory: the library's atomic writes
# flush every file, which on a disk makes a target a hundred times slower.
scratch=$(mktemp -d "${SCRATCH_DIR:-/dev/shm}/velkor-fuzz.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
out=$build/fuzz-logs
rm -rf "$out" && mkdir -p "$out"

run_one() {
  t=$1
  work=$build/fuzz-corpus/$t
  findings=$build/findings/$t
  mkdir -p "$work" "$findings"
  dict=
  [ -f "$here/dict/$t.dict" ] && dict=-dict=$here/dict/$t.dict
  # detect_leaks stays on: a leak is a finding like any other.
  TMPDIR=$scratch ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 \
    "$build/bin/fuzz_$t" -max_total_time="$seconds" -max_len=16384 -timeout=10 -rss_limit_mb=2048 \
      -print_final_stats=1 -artifact_prefix="$findings/" $dict "$work" "$here/corpus/$t" \
      >"$out/$t.log" 2>&1
}

status=0
running=0
pids=
for t in $targets; do
  run_one "$t" &
  pids="$pids $!:$t"
  running=$((running + 1))
  if [ "$running" -ge "$jobs" ]; then wait; running=0; fi
done
for p in $pids; do
  if ! wait "${p%%:*}"; then :; fi
done
for t in $targets; do
  log=$out/$t.log
  execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")
  cov=$(grep -o 'cov: [0-9]*' "$log" | tail -1)
  ft=$(grep -o 'ft: [0-9]*' "$log" | tail -1)
  if grep -qE 'ERROR: (AddressSanitizer|LeakSanitizer|libFuzzer)|runtime error:|fuzz property broken|SUMMARY: ' "$log"; then
    echo "FAIL $t: see $log and $build/findings/$t/"
    status=1
  else
    echo "ok   $t: ${execs:-?} executions, ${cov:-cov: ?}, ${ft:-ft: ?}"
  fi
done
exit $status
