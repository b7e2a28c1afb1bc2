#!/bin/sh
# Stands in for a host program that would change the machine (reboot, mount,
# passwd ...) inside the test sandbox: says what it was asked and refuses.
echo "velkor sandbox: refused host program: $(basename "$0") $*" >&2
exit 1
