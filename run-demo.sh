#!/bin/sh
# Installs what is missing (Debian 12, as root), builds everything and runs
# the main job: the simulated appliance with both daemons, watched through
# the management client.
set -eu
cd "$(dirname "$0")"
sh cmake/install-deps.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j"$(nproc)"
if [ -x build/bin/velkor-sim ]; then
  exec sh sim/demo.sh build
fi
echo "The simulated appliance is not built yet; what exists:"
build/bin/c_api
