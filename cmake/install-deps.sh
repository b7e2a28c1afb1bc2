#!/bin/sh
# Installs the Debian 12 packages that the build, the tests and the demo need,
# only those that are missing. Run as root. The lists are cmake/packages/*.txt
# (one package a line, # comments); more lists may be named on the command
# line (the cross builds add theirs).
set -eu
here=$(dirname "$0")
missing=""
for pkg in $(cat "$here"/packages/*.txt "$@" | sed 's/#.*//'); do
  dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed' || missing="$missing $pkg"
done
[ -z "$missing" ] && exit 0
echo "installing:$missing"
export DEBIAN_FRONTEND=noninteractive
apt-get update -qq
apt-get install -y -qq --no-install-recommends $missing
