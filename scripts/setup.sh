#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Installs the Debian packages pelk needs to build, run and test, when any is
# missing. As root it installs them; otherwise it prints the one line to run.
set -euo pipefail

# Each package with what needs it. Add new ones in their group, with the
# reason; what nothing uses any more goes.
packages=(
  # Building
  cmake                # the build (CMakeLists.txt, CMakePresets.json)
  make                 # the Makefile's commands
  g++                  # the default and the sanitizer builds (brings ASan and UBSan)
  qt6-base-dev         # Qt 6 Widgets for the window; brings moc, uic and rcc
                       # (qt6-base-dev-tools), the GL headers Qt's CMake files look
                       # for (libgl-dev) and the offscreen platform the tests use
  qt6-charts-dev       # Qt Charts for the trend window's plots
  libqt6opengl6-dev  # Qt Charts' CMake package looks for Qt6OpenGL
  fonts-wqy-microhei   # the window's Chinese captions, on screen and in the screenshots
  nlohmann-json3-dev   # JSON: pelk-sim's map file (--map)

  # Testing
  libgtest-dev         # the unit, link, pseudo-terminal and window tests (GTest)
  clang                # the fuzz preset builds with clang++
  libclang-rt-14-dev   # clang's libFuzzer and sanitizer runtimes for the fuzz targets
  mbpoll               # a MODBUS master by others: tests/sim/mbpoll_peer_test
                       # (skipped without it), and make bench's rows beside pelk-cli

  # The screenshots (scripts/screenshots.sh), and scripts/run.sh without a display
  xvfb                 # xvfb-run, the virtual X server
  xauth                # xvfb-run needs it; xvfb only recommends it

  # Packaging (make deb)
  dpkg-dev             # dpkg-shlibdeps, which CPack runs for the package's dependencies
  lintian              # checks the .deb that make deb builds

  # More for the second release go here.
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

if [ "$(id -u)" -eq 0 ]; then
  echo "setup: installing ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}"
else
  echo "setup: some packages are missing. Run as root:"
  echo "  apt-get install -y ${missing[*]}"
  exit 1
fi
