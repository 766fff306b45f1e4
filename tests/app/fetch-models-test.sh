#!/usr/bin/env bash
# `fetch-models-test.sh SOURCE_DIR`: an offline build's message about the models says why they
# could not be had, whatever npm prints, and never writes a model.
set -euo pipefail
source_dir="$1"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/bin"
check() {
  local name="$1" npm="$2"
  # As npm does, `--silent` keeps even the errors back.
  printf '#!/bin/sh\ncase " $* " in *" --silent "*) exit 1;; esac\n%s\n' "$npm" >"$work/bin/npm"
  chmod +x "$work/bin/npm"
  local said status=0
  said="$(PATH="$work/bin:$PATH" "$source_dir/scripts/fetch-models.sh" "$work/models" 2>&1)" || status=$?
  [ "$status" != 0 ] || { echo "$name: exit status 0 without the models" >&2; exit 1; }
  local reason="${said#*: npm could not fetch *: }"
  if [ "$reason" = "$said" ] || [ -z "${reason// /}" ]; then
    echo "$name: no reason given: '$said'" >&2
    exit 1
  fi
  [ ! -e "$work/models" ] || { echo "$name: wrote $work/models" >&2; exit 1; }
  echo "$name: $reason"
}
# npm as it answers offline, as it answers a missing version, and silent.
check offline 'echo "npm error code ENOTFOUND" >&2; echo "npm error FetchError: request to https://registry.npmjs.org/x failed, reason: getaddrinfo ENOTFOUND registry.npmjs.org" >&2; echo "npm error A complete log of this run can be found in: /x.log" >&2; exit 1'
check missing 'echo "npm ERR! code E404" >&2; echo "npm ERR! 404 Not Found - GET https://registry.npmjs.org/x - Not found" >&2; exit 1'
check silent 'exit 1'
