#!/usr/bin/env bash
# Builds the libFuzzer targets (clang, AddressSanitizer and UndefinedBehaviorSanitizer) in
# the given folder and runs each for a minute: the BMP reader from the committed BMP
# fixtures, the rig file reader from the committed rig files, the PLY reader from the
# committed PLY files with a dictionary of header words, the viewer's load (point list or
# PLY, chosen by content) from a few small lists made here and those PLY files. The
# corpora they grow and any crash file stay in that folder.
# Usage: scripts/fuzz.sh BUILD_DIR [SECONDS]
set -eu
ROOT=$(cd "$(dirname "$0")/.." && pwd)
OUT=${1:-build-fuzz}
SECS=${2:-60}
mkdir -p "$OUT"
OUT=$(cd "$OUT" && pwd)
R="$ROOT/reconstruct"
status=0

# fuzz NAME SEED_GLOB DICT SOURCES...: builds fuzz_NAME, runs it, reports; DICT is a
# libFuzzer dictionary, or - for none.
fuzz() {
  local name=$1 seeds=$2 dict=$3
  shift 3
  local extra=()
  [ "$dict" != - ] && extra=(-dict="$dict")
  local dir="$OUT/$name"
  echo "fuzz: building $OUT/fuzz_$name"
  clang++ -std=c++17 -g -O1 -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined \
    -I"$ROOT" "$@" -o "$OUT/fuzz_$name"
  mkdir -p "$dir/seeds" "$dir/corpus" "$dir/artifacts"
  cp $seeds "$dir/seeds/"
  echo "fuzz: running $name for $SECS s (seeds: $(ls "$dir/seeds" | wc -l) fixtures)"
  # The readers' own messages would flood the log: the target's stderr is closed
  # (-close_fd_mask=2); libFuzzer keeps its own copy for its report.
  set +e
  "$OUT/fuzz_$name" -max_total_time="$SECS" -timeout=10 -rss_limit_mb=1024 -close_fd_mask=2 \
    "${extra[@]}" -artifact_prefix="$dir/artifacts/" "$dir/corpus" "$dir/seeds" > "$dir/fuzz.log" 2>&1
  local rc=$?
  set -e
  tail -n 3 "$dir/fuzz.log"
  local runs
  runs=$(sed -n 's/^Done \([0-9]*\) runs in \([0-9]*\) second.*/\1 executions in \2 s/p' "$dir/fuzz.log")
  if [ "$rc" -ne 0 ]; then
    echo "fuzz: $name FAILED (exit $rc); artifacts in $dir/artifacts, log in $dir/fuzz.log"
    for a in "$dir"/artifacts/*; do
      [ -f "$a" ] && "$OUT/fuzz_$name" "$a" 2>&1 | tail -n 30
    done
    status=1
    return
  fi
  echo "fuzz: $name: no crash, leak or hang: ${runs:-unknown number of executions}; corpus $(ls "$dir/corpus" | wc -l) files"
}

V="$ROOT/viewer"
F="$ROOT/formats"
fuzz imgread "$R/tests/fixtures/*.bmp" - "$R/tests/fuzz_imgread.cpp" "$R/img.cpp" "$F/bmp.cpp" "$F/file.cpp"
fuzz plyread "$F/tests/fixtures/*.ply" "$F/tests/ply.dict" "$F/tests/fuzz_plyread.cpp" "$F/ply.cpp" "$F/file.cpp"
fuzz rigread "$R/tests/fixtures/*.json" - "$R/tests/fuzz_rigread.cpp" "$R/rig.cpp" "$R/cam.cpp" \
  "$ROOT/algebra/mat.cpp" "$ROOT/algebra/vec.cpp"
SS="$OUT/stlread-seeds"
mkdir -p "$SS"
printf 'solid a\n facet normal 0 0 1\n  outer loop\n   vertex 0 0 0\n   vertex 1 0 0\n   vertex 0 1 0\n  endloop\n endfacet\nendsolid a\n' > "$SS/ascii.stl"
{ head -c 80 /dev/zero; printf '\001\000\000\000'; head -c 50 /dev/zero; } > "$SS/binary.stl"
fuzz stlread "$SS/*" - "$F/tests/fuzz_stlread.cpp" "$F/stl.cpp" "$F/file.cpp"
PS="$OUT/pointread-seeds"
mkdir -p "$PS"
printf '1.000000 2.000000 3.000000\n-4.5 5.25 -6\n' > "$PS/list.txt"
printf '\357\273\277# x y z\n1 2 3\r\n4 5 6\n' > "$PS/bom-comment.txt"
printf 'nan 1 inf\n1e400 0x1p3 .5\n1e 2 3 1,5\n' > "$PS/odd-numbers.txt"
cp "$F"/tests/fixtures/*.ply "$PS/"  # the same load opens PLY files
fuzz pointread "$PS/*" - "$V/tests/fuzz_pointread.cpp" "$V/pointset.cpp" "$V/axes.cpp" "$V/mesh.cpp" "$V/dense.cpp" \
  "$F/ply.cpp" "$F/pointlist.cpp" "$F/stl.cpp" "$F/file.cpp"
exit $status
