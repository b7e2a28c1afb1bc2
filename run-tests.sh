#!/bin/sh
# Installs what is missing (Debian 12, as root), builds everything and runs
# the whole test suite: the native build, the arm64 board build under
# qemu-user, the suite under AddressSanitizer+UndefinedBehaviorSanitizer and
# the daemons' end-to-end tests under ThreadSanitizer, then every fuzz target
# for 30 s from its corpus. Arguments go to the native ctest and skip the
# rest (e.g. -L unit, -R Uci); so does VELKOR_QUICK=1.
set -eu
cd "$(dirname "$0")"
sh cmake/install-deps.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j"$(nproc)"
ctest --test-dir build --output-on-failure -j"$(nproc)" "$@"
if [ $# -gt 0 ] || [ "${VELKOR_QUICK:-0}" = 1 ]; then exit 0; fi
sh cmake/cross-test.sh arm64
sh cmake/sanitize-test.sh all
sh fuzz/run.sh 30
# The last word is the native suite's, so the closing line counts every test.
ctest --test-dir build -j"$(nproc)" -L unit 2>&1 | tail -n 3
