#!/bin/sh
# Installs what is missing (Debian 12, as root), builds everything and runs
# the whole test suite. Extra arguments go to ctest (e.g. -L unit, -R Uci).
set -eu
cd "$(dirname "$0")"
sh cmake/install-deps.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j"$(nproc)"
ctest --test-dir build --output-on-failure -j"$(nproc)" "$@"
