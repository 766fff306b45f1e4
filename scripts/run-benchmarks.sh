#!/usr/bin/env bash
# Runs every benchmark executable of a build folder (bench/ targets are named bench_*).
set -euo pipefail
build="${1:-build/bench}"
found=0
while IFS= read -r exe; do
  found=1
  # Has its own entry below.
  [ "$(basename "$exe")" = bench_frame_render ] && continue
  echo "== $(basename "$exe")"
  "$exe"
done < <(find "$build/bench" -maxdepth 2 -type f -name 'bench_*' -perm -u+x 2>/dev/null | sort)

# Frame drawing (1 thread and all cores, per layer) beside libx264 encoding the same frames.
if [ -x "$build/bench/bench_frame_render" ]; then
  found=1
  echo "== bench_frame_render"
  "$build/bench/bench_frame_render"
fi
[ "$found" = 1 ] || echo "No benchmarks built."
