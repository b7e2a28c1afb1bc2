#!/bin/sh
# The main job on a PC: a simulated board in a temporary directory, its
# model, and vigild and farlinkd (each once it is built) in the foreground
# settings inside the host-protecting sandbox; every few seconds the
# daemons' new log lines, the board's state and the farlink status view.
# Ctrl-C ends it (or VELKOR_DEMO_SECONDS seconds, when set): every process
# it started is stopped and the trace and chart are named.
# Usage: sh sim/demo.sh BUILD-DIR
set -eu
build=${1:-build}
bin=$(cd "$build/bin" && pwd)
top=$(cd "$(dirname "$0")/.." && pwd)
sandbox="$top/tests/support/sandbox.sh"
refresh=${VELKOR_DEMO_REFRESH:-5}

work=$(mktemp -d "${TMPDIR:-/tmp}/velkor-demo-XXXXXX")
root="$work/board"
"$bin/velkor-sim" init "$root"
platform=$(sed -n 's/^platform=//p' "$root/sim/config")
port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')

# Each program runs in a session of its own, so that stopping its process
# group also stops what it started (the mining process among them).
pids=""
start() {  # NAME PROGRAM ARGS...
  name=$1
  shift
  setsid "$@" >"$work/$name.log" 2>&1 &
  pids="$pids $!"
  echo "started $name (pid $!), log $work/$name.log"
}

# A daemon in its foreground settings (the board, loopback, a free port, the
# stand-ins first on PATH) inside the sandbox; without root (no namespace)
# it runs as it is, and cannot change the host anyway.
start_daemon() {  # NAME
  if [ "$(id -u)" = 0 ]; then guard="unshare -m --propagation private $sandbox"; else guard=""; fi
  # shellcheck disable=SC2086 # $guard is words on purpose
  start "$1" env VELKOR_ROOT="$root" CONTROL_BOARD_PLATFORM="$platform" VELKOR_FOREGROUND=1 VELKOR_IFACE=lo VELKOR_FARLINK_PORT="$port" \
      PATH="$root/sim/bin:$PATH" $guard "$bin/$1"
}

stopped=0
stop_all() {
  [ "$stopped" = 1 ] && return
  stopped=1
  echo
  echo "stopping ..."
  for p in $pids; do kill -TERM -- "-$p" 2>/dev/null || kill -TERM "$p" 2>/dev/null || true; done
  for p in $pids; do
    n=0
    while kill -0 "$p" 2>/dev/null && [ $n -lt 50 ]; do sleep 0.1; n=$((n + 1)); done
    kill -KILL -- "-$p" 2>/dev/null || true
  done
  VELKOR_ROOT="$root" "$root/etc/init.d/cgminer" stop >/dev/null 2>&1 || true
  "$bin/velkor-sim" plot "$root/sim/trace.csv" -o "$work/chart.svg" >/dev/null 2>&1 || true
  echo "trace: $root/sim/trace.csv"
  echo "chart: $work/chart.svg"
  echo "logs:  $work/*.log, journal of the stand-ins: $root/sim/journal"
}
trap 'stop_all; exit 0' INT TERM
trap 'stop_all' EXIT

start model env VELKOR_ROOT="$root" "$bin/velkor-sim" run "$root"
for d in vigild farlinkd; do
  if [ -x "$bin/$d" ]; then start_daemon "$d"; else echo "$d is not built yet: not started"; fi
done
echo "board: $root   farlinkd port: $port   accounts: super/super, user1/user1 ... (see README)"
echo "Ctrl-C stops everything."

shown_vigild=0
shown_farlinkd=0
new_lines() {  # NAME: prints the log lines not shown yet
  f="$work/$1.log"
  [ -f "$f" ] || return 0
  eval "seen=\$shown_$1"
  total=$(wc -l <"$f")
  if [ "$total" -gt "$seen" ]; then
    tail -n "+$((seen + 1))" "$f" | head -n "$((total - seen))" | sed "s/^/$1| /"
    eval "shown_$1=$total"
  fi
}

began=$(date +%s)
sleep 2  # the daemons' start-up
while :; do
  echo
  echo "==== $(date '+%H:%M:%S') ===================================================="
  new_lines vigild
  new_lines farlinkd
  "$bin/velkor-sim" status "$root" || true
  if [ -x "$bin/farlink" ] && [ -x "$bin/farlinkd" ]; then
    echo "---- farlink status"
    "$bin/farlink" --host 127.0.0.1 --port "$port" --key "$root/etc/farlinkd.key" \
        --user super --password super status 2>&1 || true
  fi
  i=0
  while [ $i -lt "$refresh" ]; do
    sleep 1
    i=$((i + 1))
    if [ -n "${VELKOR_DEMO_SECONDS:-}" ] && [ $(($(date +%s) - began)) -ge "$VELKOR_DEMO_SECONDS" ]; then
      exit 0
    fi
  done
done
