#!/usr/bin/env bash
# Runs every benchmark of the toolkit and prints figures and ratios.
set -eu
BUILD=${1:-build-bench}
echo "bench: no benchmarks yet"
