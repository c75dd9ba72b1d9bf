#!/usr/bin/env bash
# The main job: simulate the built-in turntable data set once, reconstruct it with
# lumistrip and grade the points against the true surface.
set -eu
BUILD=${1:-build}
echo "demo: the scan simulator and its grade are not built yet; lumistrip is in $BUILD/reconstruct"
