#!/usr/bin/env bash
# Builds the libFuzzer target of the BMP reader (clang, AddressSanitizer and
# UndefinedBehaviorSanitizer) in the given folder and runs it for a minute, starting from
# the committed BMP fixtures. The corpus it grows and any crash file stay in that folder.
# Then the same for orbiscope's point list reader (readPointFile), from a few small lists.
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

# ---- orbiscope's point list reader ----
echo "fuzz: building $OUT/fuzz_pointread"
clang++ -std=c++17 -g -O1 -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined \
  -I"$ROOT/viewer" "$ROOT/viewer/tests/fuzz_pointread.cpp" "$ROOT/viewer/pointset.cpp" "$ROOT/viewer/dense.cpp" \
  -o "$OUT/fuzz_pointread"
PT="$OUT/pointread"
mkdir -p "$PT/seeds" "$PT/corpus" "$PT/artifacts"
printf '1.000000 2.000000 3.000000\n-4.5 5.25 -6\n' > "$PT/seeds/list.txt"
printf '\357\273\277# x y z\n1 2 3\r\n4 5 6\n' > "$PT/seeds/bom-comment.txt"
printf 'nan 1 inf\n1e400 0x1p3 .5\n1e 2 3 1,5\n' > "$PT/seeds/odd-numbers.txt"
echo "fuzz: running for $SECS s (seeds: $(ls "$PT/seeds" | wc -l) lists)"
# The reader's console report would flood the log: the target's stdout and stderr are
# closed (-close_fd_mask=3).
set +e
"$OUT/fuzz_pointread" -max_total_time="$SECS" -timeout=10 -rss_limit_mb=1024 -close_fd_mask=3 \
  -artifact_prefix="$PT/artifacts/" "$PT/corpus" "$PT/seeds" > "$PT/fuzz.log" 2>&1
rc=$?
set -e
tail -n 3 "$PT/fuzz.log"
runs=$(sed -n 's/^Done \([0-9]*\) runs in \([0-9]*\) second.*/\1 executions in \2 s/p' "$PT/fuzz.log")
if [ "$rc" -ne 0 ]; then
  echo "fuzz: point reader FAILED (exit $rc); artifacts in $PT/artifacts, log in $PT/fuzz.log"
  for a in "$PT"/artifacts/*; do
    [ -f "$a" ] && "$OUT/fuzz_pointread" "$a" 2>&1 | tail -n 30
  done
  exit 1
fi
echo "fuzz: point reader: no crash, leak or hang: ${runs:-unknown number of executions}; corpus $(ls "$PT/corpus" | wc -l) files"
