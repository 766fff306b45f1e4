#!/usr/bin/env bash
# Runs every fuzz target of a build folder for a bounded time each, on a small generated corpus.
set -euo pipefail
build="${1:-build/fuzz}"
seconds="${2:-60}"
# Undefined behaviour ends the run as a crash does, rather than being reported and passed over.
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1${UBSAN_OPTIONS:+:$UBSAN_OPTIONS}"
found=0
while IFS= read -r exe; do
  found=1
  name="$(basename "$exe")"
  corpus="$build/corpus/$name"
  mkdir -p "$corpus"
  [ -x "${exe}_seed" ] && "${exe}_seed" "$corpus"
  echo "== $name for ${seconds}s"
  # What makes a target fail is kept in the build folder, not wherever the script was started.
  mkdir -p "$build/crashes"
  "$exe" -max_total_time="$seconds" -print_final_stats=1 -artifact_prefix="$build/crashes/$name-" "$corpus"
done < <(find "$build/fuzz" -maxdepth 2 -type f -name 'fuzz_*' ! -name '*_seed' -perm -u+x 2>/dev/null | sort)
[ "$found" = 1 ] || { echo "No fuzz targets built." >&2; exit 1; }
