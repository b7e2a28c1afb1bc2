#!/bin/sh
# The cross build for one board architecture and its tests under qemu-user:
# installs what is missing (cmake/cross-deps.sh), configures build-<arch>/
# with cmake/toolchain-<arch>.cmake, builds everything and runs ctest, every
# test program under the emulator. Tests that qemu-user cannot run are left
# out: the e2e label (real daemons started inside the host's namespaces) and
# the patterns of cmake/cross-skip.txt, each with its reason there.
# Usage: cmake/cross-test.sh arm64|armhf [ctest arguments]
# JOBS sets the parallelism (default: all cores).
set -eu
arch=${1:-}
[ -n "$arch" ] && shift
cd "$(dirname "$0")/.."
sh cmake/cross-deps.sh "$arch"
jobs=${JOBS:-$(nproc)}
build=build-$arch
# Benchmarks measure the PC against its peers; under an emulator their figures
# mean nothing, so the cross build leaves them out.
cmake -S . -B "$build" -DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/toolchain-$arch.cmake" \
      -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELKOR_BENCH=OFF >/dev/null
cmake --build "$build" -j"$jobs"
skip=$(sed -e 's/#.*//' -e 's/[[:space:]]*$//' -e '/^$/d' cmake/cross-skip.txt | paste -sd'|')
echo "under qemu-user, left out: label e2e and ${skip:-nothing else} (reasons: cmake/cross-skip.txt)"
ctest --test-dir "$build" --output-on-failure -j"$jobs" -LE '^e2e$' ${skip:+-E "$skip"} "$@"
