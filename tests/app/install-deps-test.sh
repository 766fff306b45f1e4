#!/usr/bin/env bash
# `install-deps-test.sh SOURCE_DIR`: with another package manager running, scripts/install-deps.sh
# says that it waits, and has apt wait for the locks rather than fail at once. apt and dpkg-query
# are stand-ins on PATH; the other package manager is a process of that name.
set -euo pipefail
source_dir="$1"
work="$(mktemp -d)"
holder=""
cleanup() {
  [ -z "$holder" ] || kill "$holder" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
mkdir -p "$work/bin"
# Nothing is installed; apt-get notes how it was called.
printf '#!/bin/sh\nexit 1\n' >"$work/bin/dpkg-query"
printf '#!/bin/sh\necho "$*" >>"%s/apt-calls"\n' "$work" >"$work/bin/apt-get"
# Run as another user, the script asks sudo, which must find the stand-in too.
printf '#!/bin/sh\nexec "$@"\n' >"$work/bin/sudo"
chmod +x "$work/bin/dpkg-query" "$work/bin/apt-get" "$work/bin/sudo"
# Automatic updates at boot: the kernel names the process by the first 15 bytes of its file.
cp "$(command -v sleep)" "$work/unattended-upgrades"
"$work/unattended-upgrades" 300 &
holder=$!
# The process has its name once it runs its own file.
for _ in $(seq 100); do
  [ "$(cat /proc/$holder/comm 2>/dev/null)" = unattended-upgr ] && break
  sleep 0.05
done
[ "$(cat /proc/$holder/comm)" = unattended-upgr ] || { echo "the stand-in package manager did not start" >&2; exit 1; }

said="$(PATH="$work/bin:$PATH" KELVARA_APT_LOCK_WAIT=120 "$source_dir/scripts/install-deps.sh" run 2>&1)"
echo "$said"
grep -q "^Waiting for the package manager already running (.*unattended-upgr.*) to finish: up to 2 min" <<<"$said" \
  || { echo "it did not say that it waits" >&2; exit 1; }
calls="$(cat "$work/apt-calls")"
echo "$calls"
[ "$(grep -c -- '-o DPkg::Lock::Timeout=120 ' <<<"$calls")" = 2 ] \
  || { echo "apt-get was not told to wait for the lock in both its calls" >&2; exit 1; }
grep -q -- '-o DPkg::Lock::Timeout=120 update' <<<"$calls"
grep -q -- '-o DPkg::Lock::Timeout=120 install' <<<"$calls"
