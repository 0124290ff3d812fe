#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Starts pelk-sim on a pseudo-terminal and the chosen edition of pelk beside
# it, with the simulator's device already in the port box; pelk-sim ends when
# the window is closed. Without a display it shows pelk-cli against pelk-sim
# instead, and says how to see the window.
#
# The exit status is the window's (or 0 for the demonstration without a
# display), whether pelk-sim is still running at the end or was stopped
# first; pelk-sim's log is removed however the script ends.
set -euo pipefail
edition=${1:-full}
build=${2:-build/default}
case "$edition" in
  full) program="$build/app/pelk" ;;
  basic) program="$build/app/pelk-basic" ;;
  *) echo "run: EDITION is full or basic, not '$edition'" >&2; exit 2 ;;
esac
cli="$build/tools/pelk-cli"

sim=""
log=""
# Runs at every exit, with errexit off: a pelk-sim that has already ended
# (stopped by the operator to see the disconnect) or ends by our signal is
# no failure of the script, and nothing must stop the log's removal.
cleanup() {
  local status=$?
  set +e
  if [ -n "$sim" ]; then
    kill "$sim" 2>/dev/null
    wait "$sim" 2>/dev/null
  fi
  [ -n "$log" ] && rm -f "$log"
  exit "$status"
}
trap cleanup EXIT
trap 'exit 129' HUP
trap 'exit 130' INT
trap 'exit 143' TERM

log=$(mktemp -t pelk-sim.XXXXXX)
# shellcheck disable=SC2086  # SIM_ARGS is a list of options
"$build/tools/pelk-sim" ${SIM_ARGS:-} >"$log" 2>&1 &
sim=$!
device=""
for _ in $(seq 50); do
  # pelk-sim's first line: "pelk-sim: type /dev/pts/N into the port box"
  device=$(sed -n '1s/^pelk-sim: type \([^ ]*\) .*/\1/p' "$log" 2>/dev/null)
  [ -n "$device" ] && break
  sleep 0.1
done
if [ -z "$device" ]; then
  echo "run: pelk-sim did not start:" >&2
  cat "$log" >&2
  exit 1
fi

if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "run: no display, so here is pelk-cli against pelk-sim on $device instead."
  demo() { echo "\$ pelk-cli $*"; "$cli" "$@" || true; }
  demo "$device" read 128
  demo "$device" --modbus read 128
  demo "$device" --modbus write 102 2
  demo "$device" --modbus read 102
  demo "$device" sample 10
  echo
  echo "run: to see the window, run 'make run' in a desktop session, or under a"
  echo "virtual X server: xvfb-run -a make run (then take a screenshot of it)."
  exit 0
fi

echo "pelk-sim: $device is in the port box; press \"OPEN\" (its traffic log: $log)"
"$program" --port "$device"
