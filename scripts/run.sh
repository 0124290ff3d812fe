#!/usr/bin/env bash
# Starts pelk-sim on a pseudo-terminal and the chosen edition of pelk beside
# it; pelk-sim ends when the window is closed.
set -euo pipefail
edition=${1:-full}
build=${2:-build/default}
case "$edition" in
  full) program="$build/app/pelk" ;;
  basic) program="$build/app/pelk-basic" ;;
  *) echo "run: EDITION is full or basic, not '$edition'" >&2; exit 2 ;;
esac

if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "run: no display; starting under a virtual X server (xvfb-run)"
  exec xvfb-run -a "$0" "$edition" "$build"
fi

log=$(mktemp -t pelk-sim.XXXXXX)
# shellcheck disable=SC2086  # SIM_ARGS is a list of options
"$build/tools/pelk-sim" ${SIM_ARGS:-} >"$log" 2>&1 &
sim=$!
trap 'kill $sim 2>/dev/null; wait $sim 2>/dev/null; rm -f "$log"' EXIT
for _ in $(seq 50); do
  grep -q 'type' "$log" 2>/dev/null && break
  sleep 0.1
done
# pelk-sim's first line names the device to type into the port box.
echo "$(head -n 1 "$log")   (its traffic log: $log)"
"$program"
