#!/usr/bin/env bash
# Builds the libFuzzer targets through CMake (-DLS_BUILD_FUZZ=ON with clang: the targets and
# every library they reach instrumented, with AddressSanitizer and
# UndefinedBehaviorSanitizer) in the given folder and runs each for a minute: the BMP
# reader from the committed BMP fixtures, the rig file reader from the committed rig
# files, the PLY reader from the committed PLY files with a dictionary of header words,
# the STL reader from two committed STL files, the PNG reader from committed small PNGs,
# the viewer's load (point list or PLY, chosen by content) from its committed seed lists
# and those PLY files, and the whole reconstruction (random rigs and tiny rendered scans)
# from its committed seeds. The corpora they grow and any crash file stay in that folder.
# Usage: scripts/fuzz.sh BUILD_DIR [SECONDS]
set -eu
ROOT=$(cd "$(dirname "$0")/.." && pwd)
OUT=${1:-build-fuzz}
SECS=${2:-60}
mkdir -p "$OUT"
OUT=$(cd "$OUT" && pwd)
R="$ROOT/reconstruct"
F="$ROOT/formats"
V="$ROOT/viewer"
TARGETS=(fuzz_imgread fuzz_plyread fuzz_rigread fuzz_stlread fuzz_pngread fuzz_pointread fuzz_scan)
status=0

echo "fuzz: building ${TARGETS[*]} in $OUT"
# -O1 -g, as libFuzzer's documentation builds; the programs, tests and simulator are not needed.
cmake -S "$ROOT" -B "$OUT" -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG="-g -O1" \
  -DLS_BUILD_FUZZ=ON -DLS_BUILD_TESTS=OFF -DLS_BUILD_SIM=OFF > "$OUT/configure.log" 2>&1 ||
  { tail -n 20 "$OUT/configure.log"; echo "fuzz: cmake could not configure $OUT"; exit 1; }
cmake --build "$OUT" -j"$(nproc 2>/dev/null || echo 2)" --target "${TARGETS[@]}" -- --no-print-directory > "$OUT/build.log" 2>&1 ||
  { tail -n 30 "$OUT/build.log"; echo "fuzz: the build failed (log: $OUT/build.log)"; exit 1; }

# fuzz NAME SEED_GLOB DICT: runs the built fuzz_NAME from those seeds, reports; DICT is a
# libFuzzer dictionary, or - for none.
fuzz() {
  local name=$1 seeds=$2 dict=$3
  local extra=()
  [ "$dict" != - ] && extra=(-dict="$dict")
  local dir="$OUT/$name"
  local exe="$OUT/fuzz/fuzz_$name"
  mkdir -p "$dir/seeds" "$dir/corpus" "$dir/artifacts"
  cp $seeds "$dir/seeds/"
  echo "fuzz: running $name for $SECS s (seeds: $(ls "$dir/seeds" | wc -l) fixtures)"
  # The readers' own messages would flood the log: the target's stderr is closed
  # (-close_fd_mask=2); libFuzzer keeps its own copy for its report.
  set +e
  "$exe" -max_total_time="$SECS" -timeout=10 -rss_limit_mb=1024 -close_fd_mask=2 \
    "${extra[@]}" -artifact_prefix="$dir/artifacts/" "$dir/corpus" "$dir/seeds" > "$dir/fuzz.log" 2>&1
  local rc=$?
  set -e
  tail -n 3 "$dir/fuzz.log"
  local runs
  runs=$(sed -n 's/^Done \([0-9]*\) runs in \([0-9]*\) second.*/\1 executions in \2 s/p' "$dir/fuzz.log")
  if [ "$rc" -ne 0 ]; then
    echo "fuzz: $name FAILED (exit $rc); artifacts in $dir/artifacts, log in $dir/fuzz.log"
    for a in "$dir"/artifacts/*; do
      [ -f "$a" ] && "$exe" "$a" 2>&1 | tail -n 30
    done
    status=1
    return
  fi
  echo "fuzz: $name: no crash, leak or hang: ${runs:-unknown number of executions}; corpus $(ls "$dir/corpus" | wc -l) files"
}

fuzz imgread "$R/tests/fixtures/*.bmp" -
fuzz plyread "$F/tests/fixtures/*.ply" "$F/tests/ply.dict"
fuzz rigread "$R/tests/fixtures/*.json" -
fuzz stlread "$F/tests/fuzz_seeds/*.stl" -
fuzz pngread "$F/tests/fuzz_seeds/*.png" -
fuzz pointread "$V/tests/fuzz_seeds/* $F/tests/fixtures/*.ply" -
fuzz scan "$R/tests/fuzz_seeds/scan_*.bin" -
exit $status
