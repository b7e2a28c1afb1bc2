#!/bin/sh
# Installs what the cross build for one board architecture needs (Debian 12,
# as root), only what is missing: the architecture is added to dpkg, then the
# native lists (cmake/packages/*.txt) and cmake/packages/cross/<arch>.txt are
# installed in one apt-get run, so that the host's and the target's copies of
# a multiarch library stay at the same version.
# Usage: cmake/cross-deps.sh arm64|armhf
set -eu
here=$(cd "$(dirname "$0")" && pwd)
arch=${1:-}
list="$here/packages/cross/$arch.txt"
if [ -z "$arch" ] || [ ! -f "$list" ]; then
  echo "usage: $0 arm64|armhf" >&2
  exit 2
fi
if [ "$arch" != "$(dpkg --print-architecture)" ] &&
   ! dpkg --print-foreign-architectures | grep -qx "$arch"; then
  echo "adding dpkg architecture $arch"
  dpkg --add-architecture "$arch"
fi
exec sh "$here/install-deps.sh" "$list"
