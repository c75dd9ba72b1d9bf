#!/usr/bin/env bash
# Renders a data set that several tests read, once per build of lumisim: a folder rendered
# by a lumisim no older than its stamp, with the same options, is kept as it is. The
# folder appears whole or not at all (rendered beside it, then renamed), and the tests
# only read it: each links the photographs it needs into a folder of its own.
# Usage: scripts/testdata.sh LUMISIM DIR [lumisim options...]
set -eu
lumisim=$1
dir=$2
shift 2
stamp=$dir/cavalo/lumisim.txt
if [ -f "$stamp" ] && [ "$stamp" -nt "$lumisim" ] && [ "$(cat "$dir/options" 2>/dev/null)" = "$*" ]; then
  exit 0
fi
tmp=$dir.tmp.$$
trap 'rm -rf "$tmp"' EXIT
rm -rf "$tmp"
mkdir -p "$tmp"
"$lumisim" "$@" --out "$tmp" > "$tmp/lumisim.log"
printf '%s' "$*" > "$tmp/options"
rm -rf "$dir"
mv "$tmp" "$dir"
