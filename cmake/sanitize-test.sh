#!/bin/sh
# The sanitizer runs of CI, each in a build directory of its own:
#   asan  the whole suite built with AddressSanitizer and UndefinedBehaviorSanitizer
#         (-DVELKOR_SANITIZE=ON) in build-asan/; leaks are reported too
#   tsan  the daemons' end-to-end tests built with ThreadSanitizer
#         (-DVELKOR_TSAN=ON) in build-tsan/
# Usage: cmake/sanitize-test.sh [asan|tsan|all]   (default all; JOBS=8 by default)
# Any sanitizer report fails the test that produced it, and so this script.
set -eu
src=$(cd "$(dirname "$0")/.." && pwd)
jobs=${JOBS:-8}
what=${1:-all}

# Reports end the process that makes them (UBSan aborts by its compile flag).
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1:detect_stack_use_after_return=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
export TSAN_OPTIONS=${TSAN_OPTIONS:-halt_on_error=1:second_deadlock_stack=1}

configure_build() {  # <dir> <cmake options...>
  dir=$1
  shift
  cmake -S "$src" -B "$dir" -DVELKOR_BENCH=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" >/dev/null
  cmake --build "$dir" -j"$jobs" >/dev/null
}

run_asan() {
  start=$(date +%s)
  configure_build "$src/build-asan" -DVELKOR_SANITIZE=ON
  ctest --test-dir "$src/build-asan" -j"$jobs" --output-on-failure -LE long
  echo "asan: $(($(date +%s) - start)) s"
}

run_tsan() {
  start=$(date +%s)
  configure_build "$src/build-tsan" -DVELKOR_TSAN=ON
  ctest --test-dir "$src/build-tsan" -j"$jobs" --output-on-failure -L e2e -LE long \
    -R 'Vigild|Farlinkd|Farlink'
  echo "tsan: $(($(date +%s) - start)) s"
}

case $what in
  asan) run_asan ;;
  tsan) run_tsan ;;
  all) run_asan && run_tsan ;;
  *) echo "usage: $0 [asan|tsan|all]" >&2; exit 2 ;;
esac
