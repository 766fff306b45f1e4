#!/usr/bin/env bash
# Removes what `cmake --install` put under PREFIX, as its install manifest lists it: only those files
# (never a folder's other contents), then the folders they leave empty, up to PREFIX.
set -euo pipefail

manifest="${1:?usage: uninstall.sh MANIFEST PREFIX}"
prefix="${2:?usage: uninstall.sh MANIFEST PREFIX}"
prefix="$(cd "$prefix" && pwd -P)"
[ -f "$manifest" ] || { echo "Nothing to uninstall: $manifest is missing." >&2; exit 1; }

while IFS= read -r file || [ -n "$file" ]; do
  [ -n "$file" ] || continue
  case "$file" in
    "$prefix"/*) ;;
    *) continue ;;
  esac
  if [ -f "$file" ] || [ -L "$file" ]; then
    rm -f -- "$file"
  fi
  dir="$(dirname -- "$file")"
  while [ "$dir" != "$prefix" ] && [ "${dir#"$prefix"/}" != "$dir" ]; do
    rmdir -- "$dir" 2>/dev/null || break
    dir="$(dirname -- "$dir")"
  done
done <"$manifest"

