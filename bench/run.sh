#!/usr/bin/env bash
# Runs every benchmark of the toolkit and prints figures and ratios.
# Usage: bench/run.sh BUILD_DIR (a build configured with -DLS_BUILD_BENCH=ON).
set -eu
BUILD=$(cd "${1:-build-bench}" && pwd)
ROOT=$(cd "$(dirname "$0")/.." && pwd)
status=0

# ---- lumistrip ----

# ---- lumisim ----

# ---- orbiscope numerics ----

# ---- orbiscope window ----

exit $status
