#!/usr/bin/env bash
# Installs the Debian packages pelk needs to build, run and test, when any is
# missing. As root it installs them; otherwise it prints the one line to run.
set -euo pipefail

packages=(
  cmake make g++ pkg-config dpkg-dev
  qt6-base-dev qt6-base-dev-tools libgl-dev
  fonts-wqy-microhei
  libgtest-dev libgmock-dev libbenchmark-dev
  clang libclang-rt-14-dev
  xvfb xauth
  mbpoll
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
