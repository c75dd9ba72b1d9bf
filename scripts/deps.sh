#!/usr/bin/env bash
# Installs the system packages that the build, the tests, the benchmarks and the
# demo need. Does nothing when they are all there, so every make target can call it.
set -eu

PACKAGES=(
  make g++ cmake                         # toolchain
  libgtest-dev libbenchmark-dev          # tests and benchmarks
  clang libclang-rt-14-dev               # libFuzzer for the BMP reader
  libeigen3-dev                          # independent oracle in the SVD tests
  libfltk1.3-dev libglu1-mesa-dev        # orbiscope's window and drawing
  libgl1-mesa-dri fonts-dejavu-core      # software OpenGL and a font for FLTK
  xvfb xdotool x11-utils imagemagick     # real-window tests and screenshots
  time                                   # peak memory in the benchmarks
)

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "deps: installing ${missing[*]}"
SUDO=
[ "$(id -u)" -eq 0 ] || SUDO=sudo
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq "${missing[@]}"
