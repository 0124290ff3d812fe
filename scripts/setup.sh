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
  ninja-build          # the presets' generator: starts a library's files without
                       # waiting for the libraries it links to
  make                 # the Makefile's commands
  clang                # the default build (make run, make test) and the fuzz preset
  g++                  # the sanitizer build (brings ASan and UBSan); clang links
                       # with its libstdc++
  qt6-base-dev         # Qt 6 Widgets for the window; brings moc, uic and rcc
                       # (qt6-base-dev-tools), the GL headers Qt's CMake files look
                       # for (libgl-dev) and the offscreen platform the tests use
  qt6-charts-dev       # Qt Charts for the trend window's plots
  libqt6opengl6-dev  # Qt Charts' CMake package looks for Qt6OpenGL
  fonts-wqy-microhei   # the window's Chinese captions, on screen and in the screenshots
  nlohmann-json3-dev   # JSON: pelk-sim's map file (--map)

  # Testing
  python3              # scripts/check-layers.py, which make test runs first
  libgtest-dev         # the unit, link, pseudo-terminal and window tests (GTest)
  libclang-rt-14-dev   # clang's libFuzzer and sanitizer runtimes for the fuzz targets
  mbpoll               # a MODBUS master by others: tests/sim/mbpoll_peer_test
                       # (skipped without it), and make bench's rows beside pelk-cli
  ser2net              # a serial server by others: tests/net/ser2net_peer_test puts it in
                       # front of a pseudo-terminal (raw and RFC 2217 accepters)
  tshark               # Wireshark's reader by others: tests/cli/pcap_tshark_test reads the
                       # monitor's pcap files with it (its debconf question about
                       # wireshark-common is answered by DEBIAN_FRONTEND=noninteractive)
  strace               # make bench: the system calls of one fast exchange
  python3-pymodbus     # a MODBUS TCP server by others: tests/sim/pymodbus_peer_test
  python3-serial-asyncio  # pymodbus's server imports it (only recommended by it)
  locales              # locale-gen: the decimal-comma tests of the CSV files run
                       # under de_DE.UTF-8, which this script generates (below)

  # The screenshots (scripts/screenshots.sh), and scripts/run.sh without a display
  xvfb                 # xvfb-run, the virtual X server
  xauth                # xvfb-run needs it; xvfb only recommends it

  # Packaging (make deb)
  dpkg-dev             # dpkg-shlibdeps, which CPack runs for the package's dependencies
  lintian              # checks the .deb that make deb builds

  # More for the second release go here.
)

# One query for the lot: its Status is "install ok installed" for each
# package in place; a package dpkg has never heard of gives no line at all.
missing=()
installed=$(dpkg-query -W -f='${Status} ${Package}\n' "${packages[@]}" 2>/dev/null |
            sed -n 's/^install ok installed //p' || true)
for p in "${packages[@]}"; do
  if ! grep -qxF "$p" <<<"$installed"; then
    missing+=("$p")
  fi
done

# The locale whose numbers read "1.234,5", for the tests that prove the files
# keep '.' (locale -a spells it de_DE.utf8).
comma_locale=de_DE.UTF-8
has_comma_locale() { locale -a 2>/dev/null | grep -qix 'de_DE\.utf-\?8'; }

if [ ${#missing[@]} -eq 0 ] && has_comma_locale; then
  exit 0
fi

if [ "$(id -u)" -ne 0 ]; then
  if [ ${#missing[@]} -ne 0 ]; then
    echo "setup: some packages are missing. Run as root:"
    echo "  apt-get install -y ${missing[*]}"
    exit 1
  fi
  # Only the tests need it: they say so and skip (fail under CI=true).
  echo "setup: the decimal-comma tests need the $comma_locale locale;"
  echo "  run scripts/setup.sh as root to generate it."
  exit 0
fi

if [ ${#missing[@]} -ne 0 ]; then
  echo "setup: installing ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# Enabled in /etc/locale.gen, so that the locales package keeps it when it
# generates the list again; --keep-existing leaves the others alone.
if ! has_comma_locale; then
  echo "setup: generating the $comma_locale locale"
  if grep -q "^# *$comma_locale UTF-8\$" /etc/locale.gen; then
    sed -i "s/^# *\($comma_locale UTF-8\)\$/\1/" /etc/locale.gen
  elif ! grep -q "^$comma_locale UTF-8\$" /etc/locale.gen; then
    echo "$comma_locale UTF-8" >>/etc/locale.gen
  fi
  locale-gen --keep-existing >/dev/null
  has_comma_locale || { echo "setup: could not generate $comma_locale" >&2; exit 1; }
fi
