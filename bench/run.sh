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
# Target: one load (read, axes, report) of a 50,000-point list under 20 ms.
if [ -x "$BUILD/bench/viewer_numerics_bench" ]; then
  echo "== orbiscope numerics =="
  if out=$("$BUILD/bench/viewer_numerics_bench" --benchmark_repetitions=5 \
        --benchmark_report_aggregates_only=true); then
    echo "$out"
    echo "$out" | awk '
      $1 == "BM_ReadPointFile_median" { load = $2 }
      $1 == "BM_StrtodLoop_median" { plain = $2 }
      $1 == "BM_FscanfLoop_median" { scan = $2 }
      END {
        if (load == "" || load <= 0) { print "orbiscope numerics: no load figure"; exit }
        printf "readPointFile, 50000 points: %.2f ms (target < 20 ms: %s)\n", load, load < 20 ? "met" : "MISSED"
        printf "  plain strtod loop over the same file: %.2f ms, %.1fx the load time\n", plain, plain / load
        printf "  fscanf \" %%lf %%lf %%lf\" loop: %.2f ms, %.1fx the load time\n", scan, scan / load
      }'
  else
    echo "orbiscope numerics: benchmark failed"
    status=1
  fi
fi

# ---- orbiscope window ----

exit $status
