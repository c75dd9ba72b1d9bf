#!/usr/bin/env bash
# Builds the libFuzzer target of the BMP reader (clang, AddressSanitizer and
# UndefinedBehaviorSanitizer) in the given folder and runs it for a minute, starting from
# the committed BMP fixtures. The corpus it grows and any crash file stay in that folder.
# The PLY reader's target follows, the same way.
# Usage: scripts/fuzz.sh BUILD_DIR [SECONDS]
set -eu
ROOT=$(cd "$(dirname "$0")/.." && pwd)
OUT=${1:-build-fuzz}
SECS=${2:-60}
mkdir -p "$OUT"
OUT=$(cd "$OUT" && pwd)

echo "fuzz: building $OUT/fuzz_imgread"
clang++ -std=c++17 -g -O1 -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined \
  -I"$ROOT/reconstruct" "$ROOT/reconstruct/tests/fuzz_imgread.cpp" "$ROOT/reconstruct/img.cpp" \
  -o "$OUT/fuzz_imgread"

mkdir -p "$OUT/seeds" "$OUT/corpus" "$OUT/artifacts"
cp "$ROOT"/reconstruct/tests/fixtures/*.bmp "$OUT/seeds/"

echo "fuzz: running for $SECS s (seeds: $(ls "$OUT/seeds" | wc -l) fixtures)"
# The reader's own messages would flood the log: the target's stderr is closed
# (-close_fd_mask=2); libFuzzer keeps its own copy for its report.
set +e
"$OUT/fuzz_imgread" -max_total_time="$SECS" -timeout=10 -rss_limit_mb=1024 -close_fd_mask=2 \
  -artifact_prefix="$OUT/artifacts/" "$OUT/corpus" "$OUT/seeds" > "$OUT/fuzz.log" 2>&1
rc=$?
set -e
tail -n 3 "$OUT/fuzz.log"
runs=$(sed -n 's/^Done \([0-9]*\) runs in \([0-9]*\) second.*/\1 executions in \2 s/p' "$OUT/fuzz.log")
if [ "$rc" -ne 0 ]; then
  echo "fuzz: FAILED (exit $rc); artifacts in $OUT/artifacts, log in $OUT/fuzz.log"
  for a in "$OUT"/artifacts/*; do
    [ -f "$a" ] && "$OUT/fuzz_imgread" "$a" 2>&1 | tail -n 30
  done
  exit 1
fi
echo "fuzz: no crash, leak or hang: ${runs:-unknown number of executions}; corpus $(ls "$OUT/corpus" | wc -l) files"

# ---- PLY reader (viewer/ply.cpp): the same minute, from the committed PLY seeds and a
# dictionary of header words; corpus and artifacts in $OUT/ply-*.
echo "fuzz: building $OUT/fuzz_plyread"
clang++ -std=c++17 -g -O1 -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined \
  -I"$ROOT/viewer" "$ROOT/viewer/tests/fuzz_plyread.cpp" "$ROOT/viewer/ply.cpp" \
  -o "$OUT/fuzz_plyread"
mkdir -p "$OUT/ply-seeds" "$OUT/ply-corpus" "$OUT/ply-artifacts"
cp "$ROOT"/viewer/tests/fixtures/*.ply "$OUT/ply-seeds/"
echo "fuzz: running the PLY reader for $SECS s (seeds: $(ls "$OUT/ply-seeds" | wc -l) files)"
set +e
"$OUT/fuzz_plyread" -max_total_time="$SECS" -timeout=10 -rss_limit_mb=1024 \
  -dict="$ROOT/viewer/tests/ply.dict" -artifact_prefix="$OUT/ply-artifacts/" \
  "$OUT/ply-corpus" "$OUT/ply-seeds" > "$OUT/fuzz-ply.log" 2>&1
rc=$?
set -e
tail -n 3 "$OUT/fuzz-ply.log"
runs=$(sed -n 's/^Done \([0-9]*\) runs in \([0-9]*\) second.*/\1 executions in \2 s/p' "$OUT/fuzz-ply.log")
if [ "$rc" -ne 0 ]; then
  echo "fuzz: PLY reader FAILED (exit $rc); artifacts in $OUT/ply-artifacts, log in $OUT/fuzz-ply.log"
  for a in "$OUT"/ply-artifacts/*; do
    [ -f "$a" ] && "$OUT/fuzz_plyread" "$a" 2>&1 | tail -n 30
  done
  exit 1
fi
echo "fuzz: PLY reader: no crash, leak or hang: ${runs:-unknown number of executions}; corpus $(ls "$OUT/ply-corpus" | wc -l) files"
