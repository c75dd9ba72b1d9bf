#!/usr/bin/env bash
# Installs the system packages that a make target needs, and nothing else: the programs
# need a compiler, CMake and the libraries they link; the tests, the benchmarks and the
# fuzzing each add their own tools. Does nothing when they are all there, so every make
# target can call it. A run that installs prints one line per package set; apt's own
# output goes to a log that is shown only when an install fails.
# Usage: scripts/deps.sh [TARGET ...]  (demo, test, bench, fuzz; none: all of them)
set -eu

# One set per line: "name|for|packages". "for" says who needs the set: programs (every
# target, since every target builds them), test, bench or fuzz. A library the programs
# link goes in a "programs" set.
SETS=(
  "toolchain|programs|make g++ cmake ninja-build"
  "number and rig parsing|programs|libfast-float-dev nlohmann-json3-dev"
  "orbiscope's window and drawing|programs|libfltk1.3-dev libglu1-mesa-dev libgl1-mesa-dri fonts-dejavu-core libpng-dev"
  "lumistrip's PNG photographs (libpng, libdeflate)|programs|libpng-dev libdeflate-dev pkg-config"
  "lumicalib's calibration (OpenCV: core, imgproc, imgcodecs, calib3d; libjpeg)|programs|libopencv-dev libjpeg-dev"
  "tests|test|libgtest-dev"
  "test oracles (Eigen)|test|libeigen3-dev"
  "real-window tests: input (XTEST, xdotool), screenshots (MIT-SHM, import), PNG read-back|test|xvfb xdotool x11-utils libx11-dev libxext-dev libxtst-dev imagemagick"
  "lumicapture's GStreamer camera test (videotestsrc, appsink)|test|gstreamer1.0-plugins-base"
  "readers that other tools use (OpenCV, Open3D)|test|python3-opencv python3-open3d"
  "benchmarks (Google Benchmark, peak memory, a display for the redraws, PNG photographs, zlib beside libdeflate)|bench|libbenchmark-dev time xvfb imagemagick zlib1g-dev"
  "fuzzing (libFuzzer)|fuzz|clang libclang-rt-14-dev"
)

# What each target needs besides the programs.
needs_of() {
  case $1 in
    demo|build) echo "programs" ;;
    test) echo "programs test" ;;
    bench) echo "programs bench" ;;
    fuzz) echo "programs fuzz" ;;
    *) echo "deps: unknown target \"$1\" (demo, test, bench or fuzz)" >&2; return 1 ;;
  esac
}

wanted=" "
if [ $# -eq 0 ]; then
  wanted=" programs test bench fuzz "
fi
for target in "$@"; do
  wanted+="$(needs_of "$target") "
done

installed() {
  dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q 'install ok installed'
}

missing_sets=()
for set in "${SETS[@]}"; do
  rest=${set#*|}
  case $wanted in *" ${rest%%|*} "*) ;; *) continue ;; esac
  for p in ${rest#*|}; do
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
  packages=${set##*|}
  echo "deps: installing $name: $packages"
  # Recommended packages are not needed to build or run anything here.
  # shellcheck disable=SC2086
  if ! $SUDO apt-get install -y -qq --no-install-recommends $packages >>"$LOG" 2>&1; then
    tail -n 30 "$LOG" >&2
    echo "deps: could not install $name ($packages); apt's output is in $LOG" >&2
    exit 1
  fi
done
rm -f "$LOG"
