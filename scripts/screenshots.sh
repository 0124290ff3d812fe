#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Makes the pictures of the README and the guide again, under a virtual X
# server, against pelk-sim: each edition's main window (pelk.png,
# pelk-basic.png), the traffic, watch and trend windows, and the bus
# monitor's frames and stations, listening to pelk-sim --bus while pelk-cli
# polls the master's side.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/default}
mkdir -p docs/images
shoot() {  # shot, picture, extra arguments
  local shot=$1 out=docs/images/$2.png
  shift 2
  QT_QPA_PLATFORM=xcb xvfb-run -a -s "-screen 0 1280x800x24" \
    "$build/tools/pelk-shot" "$shot" "$build/tools/pelk-sim" "$out" "$@"
  echo "$out"
}
shoot full pelk
shoot basic pelk-basic
shoot traffic pelk-traffic
shoot watch pelk-watch
shoot trend pelk-trend
shoot monitor pelk-monitor "$build/tools/pelk-cli"
shoot stations pelk-monitor-stations "$build/tools/pelk-cli"
