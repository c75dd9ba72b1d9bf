#!/usr/bin/env bash
# Installs the system packages that the build, the tests, the benchmarks and the
# demo need. Does nothing when they are all there, so every make target can call it.
# A first run prints one line per package set; apt's own output goes to a log that is
# shown only when an install fails.
set -eu

# One set per line: "name|packages".
SETS=(
  "toolchain|make g++ cmake"
  "tests and benchmarks|libgtest-dev libbenchmark-dev"
  "fuzzing (libFuzzer)|clang libclang-rt-14-dev"
  "test oracles (Eigen)|libeigen3-dev"
  "orbiscope's window and drawing|libfltk1.3-dev libglu1-mesa-dev libgl1-mesa-dri fonts-dejavu-core libpng-dev"
  "number and rig parsing|libfast-float-dev nlohmann-json3-dev"
  "lumistrip's PNG photographs (libpng)|libpng-dev"
  "lumicalib's calibration (OpenCV: core, imgproc, imgcodecs, calib3d)|libopencv-dev"
  "real-window tests and screenshots|xvfb xdotool x11-utils imagemagick"
  "readers that other tools use (OpenCV, Open3D)|python3-opencv python3-open3d"
  "peak memory in the benchmarks|time"
)

installed() {
  dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q 'install ok installed'
}

missing_sets=()
for set in "${SETS[@]}"; do
  for p in ${set#*|}; do
    if ! installed "$p"; then
      missing_sets+=("$set")
      break
    fi
  done
done
[ ${#missing_sets[@]} -eq 0 ] && exit 0

SUDO=
[ "$(id -u)" -eq 0 ] || SUDO=sudo
export DEBIAN_FRONTEND=noninteractive
LOG=$(mktemp /tmp/lumistrip-deps.XXXXXX.log)
echo "deps: updating the package lists (apt's output: $LOG)"
if ! $SUDO apt-get update -qq >>"$LOG" 2>&1; then
  cat "$LOG" >&2
  echo "deps: apt-get update failed" >&2
  exit 1
fi
for set in "${missing_sets[@]}"; do
  name=${set%%|*}
  packages=${set#*|}
  echo "deps: installing $name: $packages"
  # shellcheck disable=SC2086
  if ! $SUDO apt-get install -y -qq $packages >>"$LOG" 2>&1; then
    tail -n 30 "$LOG" >&2
    echo "deps: could not install $name ($packages); apt's output is in $LOG" >&2
    exit 1
  fi
done
rm -f "$LOG"
