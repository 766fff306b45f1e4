#!/usr/bin/env bash
# Runs every benchmark executable of a build folder (bench/ targets are named bench_*).
set -euo pipefail
build="${1:-build/bench}"
found=0
while IFS= read -r exe; do
  found=1
  echo "== $(basename "$exe")"
  "$exe"
done < <(find "$build/bench" -maxdepth 2 -type f -name 'bench_*' -perm -u+x 2>/dev/null | sort)
[ "$found" = 1 ] || echo "No benchmarks built."
