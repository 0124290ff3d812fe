#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Makes docs/images/pelk.png and docs/images/pelk-basic.png again: each
# edition's window under a virtual X server, against pelk-sim.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/default}
mkdir -p docs/images
for edition in full basic; do
  name=pelk; [ "$edition" = basic ] && name=pelk-basic
  QT_QPA_PLATFORM=xcb xvfb-run -a -s "-screen 0 1024x768x24" \
    "$build/tools/pelk-shot" "$edition" "$build/tools/pelk-sim" "docs/images/$name.png"
  echo "docs/images/$name.png"
done
