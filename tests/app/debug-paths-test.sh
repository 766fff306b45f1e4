#!/usr/bin/env bash
# `debug-paths-test.sh SOURCE_DIR OBJECT...`: the debug information of built objects names no
# absolute path inside the clone, so a clone elsewhere compiles to the same objects and builds
# from the compiler cache.
set -euo pipefail
source_dir="$(cd "$1" && pwd -P)"
shift
[ $# -gt 0 ] || { echo "no objects given" >&2; exit 1; }
status=0
for object in "$@"; do
  # Every string the debug information holds (names, the compile folder, the line table's files),
  # resolved as readelf prints them.
  if ! dump="$(readelf --debug-dump=info,line "$object" 2>&1)"; then
    echo "$object: readelf failed: $dump" >&2
    exit 1
  fi
  if ! grep -q "DW_AT_comp_dir" <<<"$dump"; then
    echo "$object: no debug information to check" >&2
    exit 1
  fi
  if found="$(grep -F -m 3 "$source_dir" <<<"$dump")"; then
    echo "$object names the clone's folder $source_dir in its debug information:" >&2
    echo "$found" >&2
    status=1
  fi
done
exit "$status"
