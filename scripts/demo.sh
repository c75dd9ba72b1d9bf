#!/usr/bin/env bash
# The main job: simulate the built-in turntable data set once (a complete one in scan/ is
# reused), reconstruct it with lumistrip in scan/ (the default run) and in scan/dense/
# (lumistrip --dense --mesh, on the same photographs: its points and the mesh made of them),
# and grade both point sets and the mesh against the true surface,
# side by side. Usage: scripts/demo.sh BUILD_DIR. Exits non-zero when a step fails.
set -eu
ROOT=$(cd "$(dirname "$0")/.." && pwd)
cd "$ROOT"
BUILD_ARG=${1:-build}
if ! BUILD=$(cd "$BUILD_ARG" 2>/dev/null && pwd); then
  echo "demo: no build folder \"$BUILD_ARG\" (run make build first)" >&2
  exit 1
fi
LUMISIM=$BUILD/bin/lumisim
LUMISTRIP=$BUILD/bin/lumistrip
SCAN=$ROOT/scan
PHOTOS=192
PHOTO_BYTES=2359350  # 54-byte header + 1024 x 768 x 3
for exe in "$LUMISIM" "$LUMISTRIP"; do
  if [ ! -x "$exe" ]; then
    echo "demo: $exe is missing (run make build first)" >&2
    exit 1
  fi
done

# lumisim writes its stamp last, marks it only for the default data set, and records its
# rendering model there, so that photographs of an older model are rendered again.
MODEL=$("$LUMISIM" --version | awk '{print $NF}')
complete() {
  grep -qsx "default data set" "$SCAN/cavalo/lumisim.txt" || return 1
  grep -qsx "model $MODEL" "$SCAN/cavalo/lumisim.txt" || return 1
  [ "$(find "$SCAN/cavalo" -maxdepth 1 -name 'Cavalo *.bmp' -size ${PHOTO_BYTES}c | wc -l)" -eq $PHOTOS ]
}

echo "demo: [1/4] data set: scan/cavalo"
if complete; then
  echo "demo: reusing the complete default data set ($PHOTOS photographs; delete scan/ to render it again)"
else
  start=$(date +%s)
  if ! "$LUMISIM" --out "$SCAN"; then
    echo "demo: lumisim failed to render the data set" >&2
    exit 1
  fi
  if ! complete; then
    echo "demo: lumisim finished but scan/cavalo is not complete" >&2
    exit 1
  fi
  echo "demo: rendered $PHOTOS photographs in $(( $(date +%s) - start )) s"
fi

echo "demo: [2/4] lumistrip in scan/ (console output in scan/lumistrip.log)"
if ! (cd "$SCAN" && "$LUMISTRIP" > lumistrip.log); then
  echo "demo: lumistrip failed; the end of its output:" >&2
  tail -n 5 "$SCAN/lumistrip.log" >&2
  exit 1
fi
echo "demo: $(wc -l < "$SCAN/pontos.txt") points in scan/pontos.txt," \
     "$(grep -c 'RAIOS MUITO SEPARADOS' "$SCAN/lumistrip.log" || true) pairs of rays too far apart"

echo "demo: [3/4] lumistrip --dense --mesh in scan/dense/ (console output in scan/dense/lumistrip.log)"
mkdir -p "$SCAN/dense"
ln -sfn ../cavalo "$SCAN/dense/cavalo"
if ! (cd "$SCAN/dense" && "$LUMISTRIP" --dense --mesh > lumistrip.log 2>&1); then
  echo "demo: lumistrip --dense failed; the end of its output:" >&2
  tail -n 5 "$SCAN/dense/lumistrip.log" >&2
  exit 1
fi
echo "demo: $(wc -l < "$SCAN/dense/pontos.txt") points in scan/dense/pontos.txt;" \
     "$(grep '^malha: ' "$SCAN/dense/lumistrip.log" | sed 's/^malha: //') in scan/dense/malha.ply"

echo "demo: [4/4] grades"
if ! "$LUMISIM" --compare "$SCAN" "$SCAN/dense"; then
  echo "demo: the grade failed" >&2
  exit 1
fi
echo "demo: the mesh of the dense run (scan/dense/malha.ply) against the true surface"
if ! "$LUMISIM" --evaluate-mesh "$SCAN/dense/malha.ply"; then
  echo "demo: the mesh's grade failed" >&2
  exit 1
fi
echo "demo: each grade in full: lumisim --evaluate scan --log scan/lumistrip.log;" \
     "lumisim --evaluate scan/dense --dense"

# The road from a new rig to a scan: chessboard photographs of a rig with lenses and a
# tilted turntable (calibrate/tests/fixtures/lens_rig.json), lumicalib, the calibrated
# rig graded against the truth, and two angles of a dense scan with either rig, graded
# side by side. In scan/calibration/ (its photographs are reused once rendered).
LUMICALIB=$BUILD/bin/lumicalib
if [ -x "$LUMICALIB" ]; then
  CAL=$SCAN/calibration
  echo "demo: [calibration 1/3] chessboard photographs and lumicalib in scan/calibration/"
  if [ ! -s "$CAL/photos/true_rig.json" ]; then
    "$LUMISIM" --calibration --rig "$ROOT/calibrate/tests/fixtures/lens_rig.json" --out "$CAL/photos" > /dev/null ||
      { echo "demo: lumisim could not render the calibration photographs" >&2; exit 1; }
  fi
  if ! "$LUMICALIB" --in "$CAL/photos" --square 10 --angles 0,30,2 --out "$CAL/estimated.json" > "$CAL/lumicalib.log"; then
    echo "demo: lumicalib failed" >&2
    exit 1
  fi
  grep -E '^(camera [12]:|stereo|turntable|time)' "$CAL/lumicalib.log" | sed 's/^/demo:   /'
  echo "demo: [calibration 2/3] the calibrated rig against the truth"
  "$LUMISIM" --compare-rig "$CAL/photos/true_rig.json" "$CAL/estimated.json" | sed 's/^/demo:   /'
  echo "demo: [calibration 3/3] a dense scan of angles 0 and 30 with the calibrated and the true rig"
  sed 's/"count": 12/"count": 2/' "$ROOT/calibrate/tests/fixtures/lens_rig.json" > "$CAL/true.json"
  if [ ! -s "$CAL/scan/cavalo/lumisim.txt" ] || ! grep -qsx "model $MODEL" "$CAL/scan/cavalo/lumisim.txt"; then
    "$LUMISIM" --rig "$CAL/true.json" --out "$CAL/scan" > /dev/null ||
      { echo "demo: lumisim could not render the scan" >&2; exit 1; }
  fi
  for rig in estimated true; do
    if ! "$LUMISTRIP" --dense --rig "$CAL/$rig.json" --in "$CAL/scan/cavalo" --out "$CAL/$rig" > "$CAL/$rig.log" 2>&1; then
      echo "demo: lumistrip --dense with the $rig rig failed" >&2
      exit 1
    fi
  done
  # The calibrated rig's world is camera 1's frame: its points go into the true world
  # (P = R^T X + C of the true camera 1) to be graded against the object.
  python3 - "$CAL/true.json" "$CAL/estimated" "$CAL/estimated_in_true_world" <<'PY'
import glob, json, os, sys
cam = json.load(open(sys.argv[1]))["cameras"][0]
R, C = cam["R"], cam["C"]
os.makedirs(sys.argv[3], exist_ok=True)
for path in glob.glob(os.path.join(sys.argv[2], "pontos*.txt")):
    with open(path) as src, open(os.path.join(sys.argv[3], os.path.basename(path)), "w") as dst:
        for line in src:
            x = [float(v) for v in line.split()]
            dst.write("%f %f %f\n" % tuple(sum(R[k][r] * x[k] for k in range(3)) + C[r] for r in range(3)))
PY
  for rig in estimated_in_true_world true; do
    echo "demo:   the scan with the ${rig%_in_true_world} rig:"
    "$LUMISIM" --evaluate "$CAL/$rig" --dense --rig "$CAL/true.json" | tail -n 3 | sed 's/^/demo:     /'
  done
fi

# The capture road: lumicapture with sim cameras and turntable takes angles 0 and 30 of
# the built-in rig (PNG photographs, as a real rig's would be) into scan/capture, lumistrip
# --dense reconstructs them, and their points are set beside the dense run's on lumisim's
# own rendering (scan/dense): the sim cameras render with lumisim's settings and seeds.
LUMICAPTURE=$BUILD/bin/lumicapture
if [ -x "$LUMICAPTURE" ]; then
  CAP=$SCAN/capture
  echo "demo: [capture] lumicapture with sim hardware, angles 0 and 30, into scan/capture"
  rm -rf "$CAP"
  mkdir -p "$CAP"
  "$LUMISTRIP" --print-rig | sed 's/"count": 12/"count": 2/' > "$CAP/rig.json"
  if ! "$LUMICAPTURE" --rig "$CAP/rig.json" --out "$CAP" --camera sim --camera sim --turntable sim > "$CAP/lumicapture.log" 2>&1; then
    echo "demo: lumicapture failed; the end of its output:" >&2
    tail -n 5 "$CAP/lumicapture.log" >&2
    exit 1
  fi
  grep -E 'quick decode|angle [0-9]+ \(' "$CAP/lumicapture.log" | sed 's/^lumicapture: /demo:   /'
  if ! "$LUMISTRIP" --dense --rig "$CAP/rig.json" --in "$CAP/cavalo" --out "$CAP" > "$CAP/lumistrip.log" 2>&1; then
    echo "demo: lumistrip --dense on the capture failed" >&2
    exit 1
  fi
  for angle in 0 30; do
    if cmp -s "$CAP/pontos_$angle.txt" "$SCAN/dense/pontos_$angle.txt"; then
      same="the same points as on lumisim's rendering"
    else
      same="points that differ from those on lumisim's rendering"
    fi
    echo "demo:   angle $angle: $(wc -l < "$CAP/pontos_$angle.txt") points, $same"
  done
fi
