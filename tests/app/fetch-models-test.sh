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
# Notes npm's options, then answers as STAND-IN says.
noting() { printf 'echo "$*" >"%s/npm-options"\n%s' "$work" "$1"; }
# npm as it answers offline, as it answers a missing version, and silent.
check offline "$(noting 'echo "npm error code ENOTFOUND" >&2; echo "npm error FetchError: request to https://registry.npmjs.org/x failed, reason: getaddrinfo ENOTFOUND registry.npmjs.org" >&2; echo "npm error A complete log of this run can be found in: /x.log" >&2; exit 1')"
check missing 'echo "npm ERR! code E404" >&2; echo "npm ERR! 404 Not Found - GET https://registry.npmjs.org/x - Not found" >&2; exit 1'
check silent 'exit 1'

# Without a name service, as npm 10 says it: that the registry could not be reached, and what is
# left out without the models.
check "no name service" "$(noting 'printf "npm error code EAI_AGAIN\nnpm error syscall getaddrinfo\nnpm error errno EAI_AGAIN\nnpm error request to https://registry.npmjs.org/@mediapipe%%2fselfie_segmentation failed, reason: getaddrinfo EAI_AGAIN registry.npmjs.org\nnpm error A complete log of this run can be found in: /x.log\n" >&2; exit 1')" >"$work/said"
grep -q ': the npm registry could not be reached (EAI_AGAIN)\. Without the person-segmentation models the webcam.s "Remove Background" is unavailable\.$' "$work/said" \
  || { echo "no name service: it did not say that the registry could not be reached and what that leaves out" >&2; exit 1; }
# And it says so soon: npm's documented defaults (two retries, up to 60 s apart, 300 s for each
# request) wait over a minute; asked for here is at most 40 s however the network fails.
options=" $(cat "$work/npm-options") "
option() {
  local found="${options#* --$1=}"
  if [ "$found" = "$options" ]; then echo "$2"; else echo "${found%% *}"; fi
}
retries="$(option fetch-retries 2)"
between="$(option fetch-retry-maxtimeout 60000)"
each="$(option fetch-timeout 300000)"
longest=$(((retries + 1) * each + retries * between))
echo "longest wait offline: $((longest / 1000)) s"
[ "$longest" -le 40000 ] || { echo "npm may wait $((longest / 1000)) s before it says the registry cannot be reached" >&2; exit 1; }
