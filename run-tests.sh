#!/bin/sh
# Installs what is missing (Debian 12, as root), builds everything and runs
# the whole test suite: the native build, then the arm64 board build under
# qemu-user. Arguments go to the native ctest and skip the board build
# (e.g. -L unit, -R Uci); VELKOR_SKIP_CROSS=1 skips it too.
set -eu
cd "$(dirname "$0")"
sh cmake/install-deps.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j"$(nproc)"
ctest --test-dir build --output-on-failure -j"$(nproc)" "$@"
if [ $# -eq 0 ] && [ "${VELKOR_SKIP_CROSS:-0}" != 1 ]; then
  sh cmake/cross-test.sh arm64
fi
