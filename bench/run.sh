#!/usr/bin/env bash
# Runs every benchmark of the toolkit, prints figures and ratios, and writes them into
# docs/performance.md (bench/report.sh: a header saying how and on what machine, then the
# figures as printed; the page's notes are kept).
# Usage: bench/run.sh BUILD_DIR (the programs' build, configured with -DLS_BUILD_BENCH=ON:
# make bench). LS_BENCH_REPORT=FILE writes the page elsewhere, LS_BENCH_REPORT=- not at all.
set -eu
BUILD=$(cd "${1:-build-bench}" && pwd)
ROOT=$(cd "$(dirname "$0")/.." && pwd)
REPORT=${LS_BENCH_REPORT:-$ROOT/docs/performance.md}
. "$ROOT/bench/report.sh"
LOAD=$(cut -d' ' -f1 /proc/loadavg 2>/dev/null || echo unknown)
LOG=$(mktemp)
trap 'rm -f "$LOG"' EXIT

# Every section prints its figures on standard output, which also goes to the report.
{
status=0

# Medians, and the median of paired ratios, of figures that bench_time appends: one
# "wall processor" line per run (seconds; processor = user + system time).
median() { sort -g | awk '{ v[NR] = $1 } END { if (NR == 0) print 0; else if (NR % 2) print v[(NR + 1) / 2]; else print (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
# bench_time FILE OUT COMMAND...: runs COMMAND (its output to OUT) and appends its wall and
# processor time to FILE, to the millisecond (bash's own timing); gives its status.
bench_time() {
  local file=$1 out=$2 rc t TIMEFORMAT='%3R %3U %3S'
  shift 2
  t=$( { time "$@" > "$out" 2>&1; } 2>&1 ) && rc=0 || rc=$?
  echo "$t" | tail -n 1 | awk '{ printf "%s %.3f\n", $1, $2 + $3 }' >> "$file"
  return $rc
}
# column FILE N: the median of column N (1 wall, 2 processor).
column() { cut -d' ' -f"$2" "$1" | median; }
# ratio A B N: the median over the runs of A's figure N over B's, run by run.
ratio() { paste -d' ' "$1" "$2" | awk -v n="$3" '{ b = $(n + 2); print (b > 0 ? $n / b : 0) }' | median; }

# ---- lumistrip ----
# The programs of this build folder, the ones users run. A whole run on a complete data
# set (12 angles x 16 photographs of 1024 x 768), the default run and the dense one, each
# against reading the same files (cat, after a warm-up) in the same round, seven rounds:
# medians of processor time (user + system: what the run costs, whatever the second core
# was doing) and of wall time, and the medians of the ratios round by round. Targets, on
# the wall time: the default run within 1.5x (peak memory < 80 MB), the dense run within
# 3x and peak memory <= 150 MB; a run with a rig file within 1.1x of the same run without
# it; a run with --ply (the PLY files too) within 1.1x of the run without options; the
# photographs converted to PNG within 1.3x of the BMP run, with the same lists (beside it,
# without targets: their inflation alone, and the dense run on PNG with the same lists).
# Data: lumisim's default data set when lumisim is built, else bench/lumistrip_data's
# generated one (LS_BENCH_DATA=gen forces the latter); made once, kept in $BUILD.
if [ -x "$BUILD/bin/lumistrip" ]; then
  echo "== lumistrip =="
  ls_data=
  if [ "${LS_BENCH_DATA:-}" != gen ] && [ -x "$BUILD/bin/lumisim" ]; then
    ls_data="$BUILD/lumistrip-bench/sim"
    ls_model=$("$BUILD/bin/lumisim" --version | awk '{print $NF}')
    # Render again when the stamp is missing or from an older rendering model.
    if ! grep -qsx "default data set" "$ls_data/cavalo/lumisim.txt" ||
       ! grep -qsx "model $ls_model" "$ls_data/cavalo/lumisim.txt"; then
      echo "rendering the data set with lumisim (once) ..."
      mkdir -p "$ls_data"
      "$BUILD/bin/lumisim" --out "$ls_data" > /dev/null || ls_data=
    fi
    ls_kind="lumisim's default data set"
  fi
  if [ -z "$ls_data" ] && [ -x "$BUILD/bench/lumistrip_data" ]; then
    ls_data="$BUILD/lumistrip-bench/gen"
    if [ "$(ls "$ls_data/cavalo" 2>/dev/null | wc -l)" -ne 192 ]; then
      echo "generating the data set (once) ..."
      mkdir -p "$ls_data"
      "$BUILD/bench/lumistrip_data" "$ls_data"
    fi
    ls_kind="generated data set"
  fi
  if [ -z "$ls_data" ]; then
    echo "lumistrip: no data set (neither lumisim nor lumistrip_data built)"
    status=1
  else
    (
      cd "$ls_data"
      LS="$BUILD/bin/lumistrip"
      T=$(mktemp -d)
      trap 'rm -rf "$T"' EXIT
      cat cavalo/* > /dev/null  # warm-up: the files are in the page cache from here on
      ok=1
      dense_ok=1
      mkdir -p dense
      ln -sfn ../cavalo dense/cavalo
      for i in 1 2 3 4 5 6 7; do
        bench_time "$T/cat" /dev/null cat cavalo/*
        bench_time "$T/run" run.log "$LS" || ok=0
        (cd dense && bench_time "$T/dense" run.log "$LS" --dense) || dense_ok=0
      done
      grep -q "Programa finalizado com sucesso." run.log || ok=0
      grep -q "Programa finalizado com sucesso." dense/run.log || dense_ok=0
      # The same run with a rig file, against the run without options: the built-in rig
      # as --print-rig writes it (the same lists), and that rig with a lens (k1 = -0.25:
      # every crossing undistorted); and with --ply. Interleaved, seven rounds.
      "$LS" --print-rig > rig.json
      sed 's/"D": \[0, 0, 0, 0, 0\]/"D": [-0.25, 0, 0, 0, 0]/' rig.json > lens.json
      for i in 1 2 3 4 5 6 7; do
        bench_time "$T/plain" /dev/null "$LS" || ok=0
        bench_time "$T/rig" /dev/null "$LS" --rig rig.json --out rig-run || ok=0
        bench_time "$T/lens" /dev/null "$LS" --rig lens.json --out lens-run || ok=0
        bench_time "$T/ply" /dev/null "$LS" --ply --out ply-run || ok=0
      done
      # The same photographs as PNG (ImageMagick's default compression: what a camera's
      # lossless files cost to read), made once; against the BMP run, seven rounds
      # interleaved, each after reading its files once (page cache). Beside them the PNG
      # files' data inflated alone (bench/png_inflate: libdeflate, one thread, no
      # unfiltering), the floor of any reader that must inflate, and the dense run on
      # PNG against the dense run on BMP.
      png_ok=1
      if [ "$(ls png/cavalo/*.png 2>/dev/null | wc -l)" -ne "$(ls cavalo/*.bmp | wc -l)" ]; then
        echo "converting the photographs to PNG (once) ..."
        mkdir -p png/cavalo
        (cd cavalo && for f in *.bmp; do convert "$f" "../png/cavalo/${f%.bmp}.png" || exit 1; done) || png_ok=0
      fi
      mkdir -p png/dn
      ln -sfn ../cavalo png/dn/cavalo
      floor_ok=1
      [ -x "$BUILD/bench/png_inflate" ] || { floor_ok=0; echo "not built" > png-inflate.log; }
      touch "$T/inflate"
      dpng_ok=1
      cat png/cavalo/* > /dev/null
      for i in 1 2 3 4 5 6 7; do
        bench_time "$T/bmp" /dev/null "$LS" || ok=0
        (cd png && bench_time "$T/png" /dev/null "$LS") || png_ok=0
        if [ "$floor_ok" -eq 1 ]; then
          bench_time "$T/inflate" png-inflate.log "$BUILD/bench/png_inflate" png/cavalo/*.png || floor_ok=0
        fi
        (cd dense && bench_time "$T/dbmp" /dev/null "$LS" --dense) || dense_ok=0
        (cd png/dn && bench_time "$T/dpng" /dev/null "$LS" --dense) || dpng_ok=0
      done
      cmp -s pontos.txt png/pontos.txt || png_ok=0
      cmp -s dense/pontos.txt png/dn/pontos.txt || dpng_ok=0
      png_mb=$(du -sm png/cavalo | cut -f1)
      same=1
      cmp -s pontos.txt rig-run/pontos.txt || same=0
      same_ply=1
      cmp -s pontos.txt ply-run/pontos.txt || same_ply=0
      [ "$(ls ply-run/*.ply | wc -l)" -eq "$(ls pontos*.txt | wc -l)" ] || same_ply=0
      peak_kb=$(/usr/bin/time -v "$LS" 2>&1 >/dev/null |
                sed -n 's/.*Maximum resident set size (kbytes): //p')
      dense_kb=$(cd dense && /usr/bin/time -v "$LS" --dense 2>&1 >/dev/null |
                 sed -n 's/.*Maximum resident set size (kbytes): //p')
      dense_points=$(wc -l < dense/pontos.txt)
      mb=$(du -sm cavalo | cut -f1)
      points=$(wc -l < pontos.txt)
      echo "$ls_kind: $(ls cavalo/*.bmp | wc -l) photographs, $mb MB; $points points, dense $dense_points;" \
           "medians of 7 rounds"
      awk -v cat_w="$(column "$T/cat" 1)" -v cat_c="$(column "$T/cat" 2)" \
          -v run_w="$(column "$T/run" 1)" -v run_c="$(column "$T/run" 2)" \
          -v run_rw="$(ratio "$T/run" "$T/cat" 1)" -v run_rc="$(ratio "$T/run" "$T/cat" 2)" \
          -v dense_w="$(column "$T/dense" 1)" -v dense_c="$(column "$T/dense" 2)" \
          -v dense_rw="$(ratio "$T/dense" "$T/cat" 1)" -v dense_rc="$(ratio "$T/dense" "$T/cat" 2)" \
          -v plain_w="$(column "$T/plain" 1)" -v rig_w="$(column "$T/rig" 1)" -v lens_w="$(column "$T/lens" 1)" \
          -v ply_w="$(column "$T/ply" 1)" -v plain_c="$(column "$T/plain" 2)" -v rig_c="$(column "$T/rig" 2)" \
          -v lens_c="$(column "$T/lens" 2)" -v ply_c="$(column "$T/ply" 2)" \
          -v q="$(ratio "$T/rig" "$T/plain" 1)" -v ql="$(ratio "$T/lens" "$T/plain" 1)" \
          -v qp="$(ratio "$T/ply" "$T/plain" 1)" \
          -v kb="$peak_kb" -v ok="$ok" -v dkb="$dense_kb" -v dok="$dense_ok" -v pts="$points" -v dpts="$dense_points" \
          -v same="$same" -v same_ply="$same_ply" \
          -v png_w="$(column "$T/png" 1)" -v png_c="$(column "$T/png" 2)" -v bmp_w="$(column "$T/bmp" 1)" \
          -v bmp_c="$(column "$T/bmp" 2)" -v qw="$(ratio "$T/png" "$T/bmp" 1)" -v qc="$(ratio "$T/png" "$T/bmp" 2)" \
          -v png_ok="$png_ok" -v png_mb="$png_mb" \
          -v inf_w="$(column "$T/inflate" 1)" -v inf_c="$(column "$T/inflate" 2)" \
          -v inf_rw="$(ratio "$T/inflate" "$T/bmp" 1)" -v inf_rc="$(ratio "$T/inflate" "$T/bmp" 2)" \
          -v floor_ok="$floor_ok" -v floor_why="$(tail -n 1 png-inflate.log)" -v dpng_ok="$dpng_ok" \
          -v dpng_w="$(column "$T/dpng" 1)" -v dpng_c="$(column "$T/dpng" 2)" \
          -v dbmp_w="$(column "$T/dbmp" 1)" -v dbmp_c="$(column "$T/dbmp" 2)" \
          -v dq_w="$(ratio "$T/dpng" "$T/dbmp" 1)" -v dq_c="$(ratio "$T/dpng" "$T/dbmp" 2)" 'BEGIN {
        printf "reading the input (cat): processor %.3f s, wall %.3f s\n", cat_c, cat_w
        printf "whole run: processor %.3f s, %.2fx cat; wall %.3f s, %.2fx cat (target <= 1.5x: %s)\n", run_c, run_rc, run_w, run_rw, run_rw <= 1.5 ? "met" : "MISSED"
        printf "peak memory %.1f MB (target < 80 MB: %s)\n", kb / 1024, kb / 1024 < 80 ? "met" : "MISSED"
        printf "dense run (--dense): processor %.3f s, %.2fx cat; wall %.3f s, %.2fx cat (target <= 3x: %s); %.1fx the points\n", dense_c, dense_rc, dense_w, dense_rw, dense_rw <= 3 ? "met" : "MISSED", pts ? dpts / pts : 0
        printf "dense peak memory %.1f MB (target <= 150 MB: %s)\n", dkb / 1024, dkb / 1024 <= 150 ? "met" : "MISSED"
        printf "with the built-in rig as a rig file: processor %.3f s, wall %.3f s; without options %.3f s, %.3f s: wall ratio %.3fx (target <= 1.1x: %s)%s\n", rig_c, rig_w, plain_c, plain_w, q, q <= 1.1 ? "met" : "MISSED", same ? "" : "; the lists DIFFER"
        printf "  with a lens in that rig (k1 = -0.25): processor %.3f s, wall %.3f s: wall ratio %.3fx (target <= 1.1x: %s)\n", lens_c, lens_w, ql, ql <= 1.1 ? "met" : "MISSED"
        printf "with --ply (the PLY files too): processor %.3f s, wall %.3f s: wall ratio %.3fx (target <= 1.1x: %s)%s\n", ply_c, ply_w, qp, qp <= 1.1 ? "met" : "MISSED", same_ply ? "" : "; the lists DIFFER or PLY files are missing"
        printf "PNG photographs (%d MB): processor %.3f s, %.2fx the BMP run (%.3f s); wall %.3f s, %.2fx (%.3f s; target <= 1.3x: %s)%s\n", png_mb, png_c, qc, bmp_c, png_w, qw, bmp_w, qw <= 1.3 ? "met" : "MISSED", png_ok ? "" : "; the run failed or the lists DIFFER"
        if (floor_ok) printf "  PNG inflation alone (libdeflate, one thread): processor %.3f s, %.2fx the BMP run (%.3f s); wall %.3f s, %.2fx (%.3f s)\n", inf_c, inf_rc, bmp_c, inf_w, inf_rw, bmp_w
        else print "  PNG inflation alone: bench/png_inflate: " floor_why
        printf "  dense run on PNG (--dense): processor %.3f s, %.2fx the dense BMP run (%.3f s); wall %.3f s, %.2fx (%.3f s)%s\n", dpng_c, dq_c, dbmp_c, dpng_w, dq_w, dbmp_w, dpng_ok ? "" : "; the run failed or the lists DIFFER"
        if (!ok) print "lumistrip: the run did not succeed (see run.log)"
        if (!dok) print "lumistrip --dense: the run did not succeed (see dense/run.log)"
        exit (ok && dok && run_rw <= 1.5 && kb / 1024 < 80 && dense_rw <= 3 && dkb / 1024 <= 150 && q <= 1.1 && ql <= 1.1 && same && qp <= 1.1 && same_ply && png_ok && qw <= 1.3 && floor_ok && dpng_ok) ? 0 : 1
      }'
    ) || status=1
  fi
fi

# ---- lumisim ----
# The full default data set (192 photographs of 1024 x 768) with all cores, into a fresh
# folder. Targets: under 20 s, peak memory under 500 MB. Then one pass (camera 1, angle
# 30) alone, so the whole run can be set against 24 passes.
if [ -x "$BUILD/bin/lumisim" ]; then
  echo "== lumisim =="
  sim_dir=$(mktemp -d)
  if /usr/bin/time -v "$BUILD/bin/lumisim" --out "$sim_dir" > "$sim_dir/run.log" 2> "$sim_dir/time.log"; then
    sim_photos=$(ls "$sim_dir/cavalo" | grep -c '\.bmp$' || true)
    awk -v photos="$sim_photos" -v cores="$(nproc)" '
      /Elapsed \(wall clock\)/ { n = split($NF, t, ":"); wall = 0; for (i = 1; i <= n; i++) wall = wall * 60 + t[i] }
      /User time/ { user = $NF }
      /System time/ { sys = $NF }
      /Maximum resident set size/ { kb = $NF }
      END {
        printf "data set: %d photographs in %.1f s (target < 20 s: %s, ratio %.2f of the target)\n", photos, wall, wall < 20 ? "met" : "MISSED", wall / 20
        printf "  CPU %.1f s user + %.1f s system on %d cores: %.2f cores busy on average\n", user, sys, cores, (user + sys) / wall
        printf "peak memory %.1f MB (target < 500 MB: %s, ratio %.2f)\n", kb / 1024, kb / 1024 < 500 ? "met" : "MISSED", kb / 1024 / 500
        exit (photos == 192 && wall < 20 && kb / 1024 < 500) ? 0 : 1
      }' "$sim_dir/time.log" || status=1
  else
    echo "lumisim: the run failed:"
    tail -n 5 "$sim_dir/time.log"
    status=1
  fi
  rm -rf "$sim_dir"
  if [ -x "$BUILD/bench/lumisim_bench" ]; then
    "$BUILD/bench/lumisim_bench" || status=1
  fi
fi

# ---- orbiscope numerics ----
# Targets: one load (read, axes, report) of a 50,000-point list under 20 ms; of a
# 1,000,000-point list under 250 ms, adding under 100 MB of resident memory.
if [ -x "$BUILD/bench/viewer_numerics_bench" ]; then
  echo "== orbiscope numerics =="
  if out=$("$BUILD/bench/viewer_numerics_bench" --benchmark_repetitions=5 \
        --benchmark_report_aggregates_only=true); then
    echo "$out"
    echo "$out" | awk '
      $1 == "BM_ReadPointFile_median" { load = $2 }
      $1 == "BM_ReadPointFile1M_median" { big = $2 }
      $1 == "BM_StrtodLoop_median" { plain = $2 }
      $1 == "BM_FscanfLoop_median" { scan = $2 }
      /^memory: / { for (i = 1; i <= NF; i++) if ($i == "adds") added = $(i + 1); peak = $(NF - 4); sub(/\(/, "", peak); peak += 0 }
      END {
        if (load == "" || load <= 0 || big == "" || added == "") { print "orbiscope numerics: missing figures"; exit 1 }
        printf "readPointFile, 50000 points: %.2f ms (target < 20 ms: %s)\n", load, load < 20 ? "met" : "MISSED"
        printf "  plain strtod loop over the same file: %.2f ms, %.1fx the load time\n", plain, plain / load
        printf "  fscanf \" %%lf %%lf %%lf\" loop: %.2f ms, %.1fx the load time\n", scan, scan / load
        printf "readPointFile, 1000000 points: %.1f ms (target < 250 ms: %s, ratio %.2f of the target)\n", big, big < 250 ? "met" : "MISSED", big / 250
        printf "  resident memory added %.1f MB, %.1f MB at the peak (target < 100 MB: %s)\n", added, peak, (added < 100 && peak < 100) ? "met" : "MISSED"
        exit (load < 20 && big < 250 && added < 100 && peak < 100) ? 0 : 1
      }' || status=1
  else
    echo "orbiscope numerics: benchmark failed"
    status=1
  fi
fi

# ---- PLY files ----
# Targets: orbiscope's load of a 1,000,000-point binary PLY under 60 ms and at least 3x
# faster than its load of the same points as a text list, both through pointsetLoadFile
# (reader, statistics and printed report, as appLoadPath loads) with orbiscope's heap
# setting; the 50,000-point figures beside them; the binary writer's time for the same
# points, against the text lines it is written beside. Medians of 5 runs, with their spread.
if [ -x "$BUILD/bench/ply_bench" ]; then
  echo "== PLY files =="
  if out=$("$BUILD/bench/ply_bench" --benchmark_repetitions=5 --benchmark_report_aggregates_only=true \
        --benchmark_counters_tabular=true 2>/dev/null); then
    echo "$out" | awk '
      # counters come as 50k or 1M
      function count(s,  m) { m = s ~ /k$/ ? 1000 : s ~ /M$/ ? 1000000 : 1; sub(/[kM]$/, "", s); return s * m }
      $1 ~ /_median$/ { split($1, a, "/"); name = a[1] "/" a[2]; sub(/_median$/, "", name); med[name] = $2; pts[name] = count($NF) }
      $1 ~ /_cv$/ { split($1, a, "/"); name = a[1] "/" a[2]; sub(/_cv$/, "", name); cv[name] = $2 }
      END {
        big = "1000000"; small = "50000"
        ply = med["BM_PlyRead/" big]; txt = med["BM_TextRead/" big]
        if (ply == "" || txt == "") { print "PLY files: no figures"; exit 1 }
        whole = pts["BM_PlyRead/" big] == big + 0 && pts["BM_TextRead/" big] == big + 0
        printf "binary PLY load, %d points: %.1f ms (cv %s %%; target < 60 ms: %s)\n", big, ply, cv["BM_PlyRead/" big], ply < 60 ? "met" : "MISSED"
        r = txt / ply
        printf "  text list load of the same points %.1f ms (cv %s %%): the PLY loads %.1fx faster (target >= 3x: %s)\n", txt, cv["BM_TextRead/" big], r, (r >= 3 ? "met" : "MISSED")
        if (!whole) printf "  a load did NOT keep every point (PLY %d, text %d)\n", pts["BM_PlyRead/" big], pts["BM_TextRead/" big]
        printf "  at %d points: PLY %.2f ms, text list %.2f ms\n", small, med["BM_PlyRead/" small], med["BM_TextRead/" small]
        w = med["BM_PlyWrite/" big]; tw = med["BM_TextWrite/" big]
        printf "binary PLY write, %d points: %.1f ms (cv %s %%); the text lines of the same points %.1f ms: ratio %.2f\n", big, w, cv["BM_PlyWrite/" big], tw, w / tw
        exit (ply < 60 && r >= 3 && whole) ? 0 : 1
      }' || status=1
  else
    echo "PLY files: benchmark failed"
    status=1
  fi
fi

# ---- orbiscope window ----
# Redraws of 10^6 and 50,000 points on a private Xvfb (Mesa's llvmpipe software
# renderer), medians of many frames; the benchmark prints its targets as ratios.
if [ -x "$BUILD/bench/orbiscope_redraw_bench" ]; then
  echo "== orbiscope window =="
  ob_dir=$(mktemp -d)
  Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp -noreset 3>"$ob_dir/display" 2>/dev/null &
  ob_xvfb=$!
  for _ in $(seq 100); do grep -q . "$ob_dir/display" 2>/dev/null && break; sleep 0.1; done
  ob_display=$(head -n 1 "$ob_dir/display" 2>/dev/null || true)
  if [ -z "$ob_display" ]; then
    echo "orbiscope window: Xvfb did not start"
    status=1
  else
    DISPLAY=":$ob_display" timeout 300 "$BUILD/bench/orbiscope_redraw_bench" || status=1
  fi
  kill "$ob_xvfb" 2>/dev/null || true
  wait "$ob_xvfb" 2>/dev/null || true
  rm -rf "$ob_dir"
fi

# ---- lumistrip --mesh ----
# The mesh stage alone (bench/mesh_bench: the points of lumistrip --dense --ply on
# lumisim's default data set, rendered by the lumistrip section above), best of three, and
# its peak memory; then --watertight. Targets: within 5 s on two cores and 1 GB.
if [ -x "$BUILD/bench/mesh_bench" ] && [ -n "${ls_data:-}" ] && [ -x "$BUILD/bin/lumisim" ]; then
  echo "== lumistrip --mesh =="
  mesh_dir="$ls_data/mesh"
  mkdir -p "$mesh_dir"
  ln -sfn ../cavalo "$mesh_dir/cavalo"
  if (cd "$mesh_dir" && "$BUILD/bin/lumistrip" --dense --ply > run.log 2>&1); then
    for mode in "" --watertight; do
      if /usr/bin/time -f "%M" -o "$mesh_dir/mem.log" "$BUILD/bench/mesh_bench" "$mesh_dir" "$mesh_dir/malha.ply" \
           --runs 3 $mode > "$mesh_dir/bench.log"; then
        secs=$(sed -n 's/.*best of 3: \([0-9.]*\) s.*/\1/p' "$mesh_dir/bench.log")
        mb=$(( $(tail -n 1 "$mesh_dir/mem.log") / 1024 ))
        echo "mesh stage ${mode:-(trimmed)}: $secs s (target 5 s), peak memory $mb MB (target 1024 MB)"
        sed -n 's/^mesh stage: /  /p' "$mesh_dir/bench.log"
        awk -v s="$secs" -v m="$mb" 'BEGIN { exit !(s <= 5 && m <= 1024) }' || status=1
      else
        echo "mesh stage ${mode:-(trimmed)}: failed"
        status=1
      fi
    done
  else
    echo "lumistrip --mesh: the dense run failed"
    status=1
  fi
fi

# ---- lumicapture ----
# Its own work per photograph at 1280 x 960 (bench/capture_bench; target 20 ms), and a sim
# capture of the built-in scan (12 angles, 192 photographs) against lumisim's rendering of
# the same data set in the same round, three rounds: target 1.5 times lumisim's processor
# time.
if [ -x "$BUILD/bin/lumicapture" ] && [ -x "$BUILD/bin/lumisim" ]; then
  echo "== lumicapture =="
  if [ -x "$BUILD/bench/capture_bench" ]; then
    "$BUILD/bench/capture_bench" "$ROOT/calibrate/tests/fixtures/lens_rig.json" || status=1
  fi
  T=$(mktemp -d)
  cap_ok=1
  for i in 1 2 3; do
    rm -rf "$T/sim" "$T/cap"
    bench_time "$T/lumisim" "$T/lumisim.log" "$BUILD/bin/lumisim" --out "$T/sim" || cap_ok=0
    bench_time "$T/capture" "$T/capture.log" "$BUILD/bin/lumicapture" --out "$T/cap" --camera sim --camera sim \
      --turntable sim || cap_ok=0
  done
  if [ "$cap_ok" -eq 1 ]; then
    awk -v c="$(column "$T/capture" 2)" -v s="$(column "$T/lumisim" 2)" -v r="$(ratio "$T/capture" "$T/lumisim" 2)" \
        -v cw="$(column "$T/capture" 1)" -v sw="$(column "$T/lumisim" 1)" 'BEGIN {
      printf "sim capture of the built-in scan: %.1f s of processor time (%.1f s wall) against lumisim'"'"'s rendering %.1f s (%.1f s wall): ratio %.2f (target 1.5: %s), medians of 3 rounds\n", c, cw, s, sw, r, r <= 1.5 ? "met" : "MISSED"
      exit r <= 1.5 ? 0 : 1 }' || status=1
  else
    echo "lumicapture: a run failed (see $T)"
    status=1
  fi
  [ "$cap_ok" -eq 1 ] && rm -rf "$T"
fi

# ---- lumicalib ----
# A calibration of 20 pose pairs and 12 turntable angles at 1280 x 960 (lumisim's
# photographs of calibrate/tests/fixtures/lens_rig.json, rendered once into $BUILD),
# best of three, on the cores there are. Target: within 10 s.
if [ -x "$BUILD/bin/lumicalib" ] && [ -x "$BUILD/bin/lumisim" ]; then
  echo "== lumicalib =="
  cal_dir="$BUILD/lumicalib-bench"
  if [ ! -s "$cal_dir/photos/true_rig.json" ]; then
    echo "rendering the calibration photographs with lumisim (once) ..."
    "$BUILD/bin/lumisim" --calibration --rig "$ROOT/calibrate/tests/fixtures/lens_rig.json" \
      --out "$cal_dir/photos" > /dev/null || status=1
  fi
  best=999999
  cal_ok=1
  for i in 1 2 3; do
    t=$(date +%s%N)
    "$BUILD/bin/lumicalib" --in "$cal_dir/photos" --square 10 --out "$cal_dir/rig.json" > "$cal_dir/run.log" ||
      cal_ok=0
    d=$(( ($(date +%s%N) - t) / 1000000 ))
    [ "$d" -lt "$best" ] && best=$d
  done
  if [ "$cal_ok" -eq 1 ]; then
    echo "lumicalib, 64 photographs of 1280 x 960: $best ms (target 10000 ms)"
    "$BUILD/bin/lumisim" --compare-rig "$cal_dir/photos/true_rig.json" "$cal_dir/rig.json" | sed 's/^/  /'
    [ "$best" -le 10000 ] || status=1
  else
    echo "lumicalib: failed (see $cal_dir/run.log)"
    status=1
  fi
fi

# ---- lumicalib on pose pairs alone ----
# Real photographs (OpenCV's stereo sample, 13 pairs of 640 x 480 JPEG) and a rendered set
# of 25 pairs at 640 x 512 (lumisim, the built-in cameras scaled, made once), each against
# OpenCV's own road from Python on the same files in the same round, three rounds:
# medians of processor time. Target: 25 pairs within 5 s of processor time.
if [ -x "$BUILD/calibrate/lumicalib" ] && [ -x "$BUILD/simulate/lumisim" ] && /usr/bin/python3 -c "import cv2" 2> /dev/null; then
  echo "== lumicalib, pose pairs alone =="
  pairs_dir="$BUILD/lumicalib-bench/pairs"
  mkdir -p "$pairs_dir/sample"
  for f in "$ROOT"/calibrate/tests/fixtures/opencv_stereo/*.jpg; do
    b=$(basename "$f" .jpg); n=${b#left}; n=${n#right}; c=1
    case $b in right*) c=2 ;; esac
    ln -sf "$f" "$pairs_dir/sample/Camera $c Pose $n.jpg"
  done
  if [ ! -s "$pairs_dir/rendered/true_rig.json" ]; then
    echo "rendering 25 pose pairs with lumisim (once) ..."
    "$BUILD/reconstruct/lumistrip" --print-rig |
      sed -e 's/\[1024, 768\]/[640, 512]/' -e 's/927.0580085, 0, 512/579.41125531, 0, 319.5/' \
          -e 's/0, 927.0580085, 383/0, 579.41125531, 255.5/' > "$pairs_dir/rig.json"
    "$BUILD/simulate/lumisim" --calibration --rig "$pairs_dir/rig.json" --poses 25 --out "$pairs_dir/rendered" > /dev/null &&
      rm -f "$pairs_dir/rendered/"*Rotacao* || status=1
  fi
  for set in sample rendered; do
    rm -f "$pairs_dir/$set.cal" "$pairs_dir/$set.py"
    for i in 1 2 3; do
      bench_time "$pairs_dir/$set.cal" "$pairs_dir/$set.log" "$BUILD/calibrate/lumicalib" --in "$pairs_dir/$set" \
        --square 10 || status=1
      bench_time "$pairs_dir/$set.py" "$pairs_dir/$set.pylog" /usr/bin/python3 "$ROOT/bench/opencv_calibrate.py" \
        "$pairs_dir/$set" || status=1
    done
    cpu=$(column "$pairs_dir/$set.cal" 2)
    echo "lumicalib, $set: $(grep -o '^stereo: [0-9]* pairs' "$pairs_dir/$set.log"), processor $cpu s" \
      "(OpenCV from Python $(column "$pairs_dir/$set.py" 2) s, ratio $(ratio "$pairs_dir/$set.cal" "$pairs_dir/$set.py" 2))"
    if [ "$set" = rendered ]; then awk -v t="$cpu" 'BEGIN { exit !(t <= 5) }' || status=1; fi
  done
fi

exit $status
} | tee "$LOG"
status=${PIPESTATUS[0]}

if [ "$REPORT" != - ]; then
  if bench_report "$LOG" "$REPORT" "$status" "$LOAD"; then
    echo "bench: the figures are in ${REPORT#"$ROOT"/}"
  else
    echo "bench: could not write $REPORT"
    status=1
  fi
fi
exit $status
