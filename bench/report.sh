#!/usr/bin/env bash
# The figures that bench/run.sh printed, written as docs/performance.md: a header saying how
# they were measured and on what machine, then each section's lines as it printed them.
# The page's notes (from its line "## Notes" to the end) are written by hand and kept.
# bench/run.sh sources this file and calls bench_report; run alone it writes a page from a
# saved log, which is how the writing is tried without timing anything:
#   bash bench/report.sh LOG OUT [STATUS [LOAD]]
# LOG: run.sh's standard output; OUT: the page (replaced whole); STATUS: run.sh's exit
# status (default 0); LOAD: the load average when the run began (default: now).

# bench_report LOG OUT STATUS LOAD: writes OUT; gives 1 when it cannot.
bench_report() {
  local log=$1 out=$2 status=${3:-0} load=${4:-}
  local tmp here cores model commit missed verdict
  [ -n "$load" ] || load=$(cut -d' ' -f1 /proc/loadavg 2>/dev/null || echo unknown)
  cores=$(nproc 2>/dev/null || echo "?")
  model=$(sed -n 's/^model name[[:space:]]*: //p' /proc/cpuinfo 2>/dev/null | head -n 1)
  here=$(dirname "${BASH_SOURCE[0]}")
  commit=$(git -C "$here" rev-parse --short HEAD 2>/dev/null || true)
  if [ -n "$commit" ] && ! git -C "$here" diff --quiet HEAD -- 2>/dev/null; then
    commit="$commit (with changes not committed)"
  fi
  [ "$cores" = 1 ] && cores="1 core" || cores="$cores cores"
  missed=$(grep -c 'MISSED' "$log" || true)
  if [ "$missed" -gt 0 ]; then
    verdict="a target MISSED on $missed line(s)"
  elif [ "$status" -ne 0 ]; then
    verdict="a benchmark failed"
  else
    verdict="every target met"
  fi
  [ "$status" -ne 0 ] && verdict="$verdict; \`make bench\` ended with status $status"
  tmp=$(mktemp "$(dirname "$out")/.performance.XXXXXX") || return 1
  {
    echo "# Performance"
    echo
    echo "[README](../README.md) · [methods](methods.md) · [testing](testing.md)"
    echo
    echo "Written by \`make bench\` (\`bench/run.sh\`): the figures below are what it printed, not"
    echo "to be edited by hand; the notes at the end are kept from one run to the next."
    echo
    echo "How they are measured: the programs as users build them (\`-O3\` with debug"
    echo "information), each figure the median of several rounds (their number is on its line)"
    echo "of processor time (user + system: what a run costs, whatever else the machine does)"
    echo "beside wall time. Each program runs in the same rounds as its yardstick: lumistrip"
    echo "against \`cat\` of the same photographs, the PNG run against the BMP run, a run with a"
    echo "rig file or \`--ply\` against the run without, a binary PLY load against a text list's,"
    echo "lumicapture against lumisim's rendering of the same scan, lumicalib against OpenCV from"
    echo "Python. A ratio is the median of the rounds' own ratios, so that load from other work"
    echo "moves both sides alike. Each target is printed beside its figure, met or MISSED."
    echo
    echo "Measured on $(date +%Y-%m-%d)${commit:+ at commit $commit}, on $cores${model:+ ($model)},"
    echo "load average $load when the run began."
    echo
    echo "Result: $verdict."
    # Sections ("== name ==") become headings, their lines a block each, as printed;
    # the lines that say a data set is being made once are left out.
    awk '
      /^== .* ==$/ {
        if (open) print "```"
        name = $0; sub(/^== /, "", name); sub(/ ==$/, "", name)
        printf "\n## %s\n\n```text\n", name
        open = 1
        next
      }
      / \(once\) \.\.\.$/ { next }
      { if (!open) { printf "\n```text\n"; open = 1 } print }
      END { if (open) print "```" }
    ' "$log"
    if [ -f "$out" ] && grep -qx '## Notes' "$out"; then
      echo
      sed -n '/^## Notes$/,$p' "$out"
    fi
  } > "$tmp" && mv -f "$tmp" "$out" || { rm -f "$tmp"; return 1; }
}

if [ "${BASH_SOURCE[0]}" = "$0" ]; then
  set -eu
  if [ $# -lt 2 ]; then
    echo "usage: bench/report.sh LOG OUT [STATUS [LOAD]]" >&2
    exit 2
  fi
  bench_report "$@"
fi
