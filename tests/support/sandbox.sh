#!/bin/sh
# Runs a command with the host protected, inside the private mount namespace
# that `unshare -m --propagation private` made for it: the host's programs that
# would change the machine are covered by a stub that only logs, and /proc/sys
# and /sys become read-only. A slip then fails a test instead of rebooting the
# machine. Usage: unshare -m --propagation private sandbox.sh PROGRAM ARGS...
set -eu
here=$(cd "$(dirname "$0")" && pwd)
stub="$here/host-stub.sh"
for prog in reboot halt poweroff shutdown passwd opkg tcpdump dropbear mount umount; do
  for dir in /sbin /usr/sbin /bin /usr/bin /usr/local/sbin /usr/local/bin; do
    if [ -e "$dir/$prog" ]; then
      # mount itself is covered last, once nothing more needs it
      /bin/mount --bind "$stub" "$dir/$prog" 2>/dev/null || true
    fi
  done
done
for ro in /proc/sys /sys; do
  /bin/mount --bind "$ro" "$ro" 2>/dev/null && /bin/mount -o remount,bind,ro "$ro" 2>/dev/null || true
done
exec "$@"
