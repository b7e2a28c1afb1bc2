#!/bin/sh
# Installs the Debian 12 packages the build, the tests and the demo need,
# only those that are missing. Run as root. Extra lists may be named on the
# command line (the cross builds add their own).
set -eu
here=$(dirname "$0")
lists="$here/debian-packages.txt $*"
missing=""
for pkg in $(cat $lists | sed 's/#.*//'); do
  dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed' || missing="$missing $pkg"
done
[ -z "$missing" ] && exit 0
echo "installing:$missing"
export DEBIAN_FRONTEND=noninteractive
apt-get update -qq
apt-get install -y -qq --no-install-recommends $missing
