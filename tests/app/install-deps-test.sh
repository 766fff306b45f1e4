#!/usr/bin/env bash
# `install-deps-test.sh SOURCE_DIR`: while another program holds one of apt's locks, whoever it is,
# scripts/install-deps.sh names it (from the lock's owner) and says that it waits, and has apt wait
# for the locks rather than fail at once; with the locks free it says nothing of waiting. apt and
# dpkg-query are stand-ins on PATH; the locks are files of the test's own, held as apt and dpkg
# hold theirs (an fcntl write lock on the whole file) by a process that names itself.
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
locks="$work/lock-frontend $work/lock"
touch $locks

# Holds LOCK as NAME until killed; returns once it holds it.
hold() {
  local name="$1" lock="$2"
  rm -f "$work/held"
  python3 -c '
import fcntl, sys, time
with open("/proc/self/comm", "w") as comm:
    comm.write(sys.argv[1])
lock = open(sys.argv[2], "w")
fcntl.lockf(lock, fcntl.LOCK_EX)
open(sys.argv[3], "w").close()
time.sleep(300)
' "$name" "$lock" "$work/held" &
  holder=$!
  for _ in $(seq 600); do
    [ -e "$work/held" ] && return 0
    kill -0 "$holder" 2>/dev/null || break
    sleep 0.05
  done
  echo "the stand-in lock holder did not take the lock" >&2
  exit 1
}

run() {
  rm -f "$work/apt-calls"
  PATH="$work/bin:$PATH" KELVARA_APT_LOCK_FILES="$locks" KELVARA_APT_LOCK_WAIT=120 "$source_dir/scripts/install-deps.sh" run 2>&1
}

# The desktop's software tools' daemon, a program no list could know, and automatic updates (the
# kernel names a process by the first 15 bytes of its name), each on a lock of its own.
for case in "packagekitd $work/lock-frontend" "my-updater $work/lock" "unattended-upgr $work/lock-frontend"; do
  read -r name lock <<<"$case"
  hold "$name" "$lock"
  said="$(run)"
  echo "$said"
  grep -qF "Waiting for $name (process $holder), which holds the package lock $lock, to finish: up to 2 min" <<<"$said" \
    || { echo "$name: it did not say who holds the lock and that it waits" >&2; exit 1; }
  calls="$(cat "$work/apt-calls")"
  echo "$calls"
  [ "$(grep -c -- '-o DPkg::Lock::Timeout=120 ' <<<"$calls")" = 2 ] \
    || { echo "apt-get was not told to wait for the lock in both its calls" >&2; exit 1; }
  grep -q -- '-o DPkg::Lock::Timeout=120 update' <<<"$calls"
  grep -q -- '-o DPkg::Lock::Timeout=120 install' <<<"$calls"
  kill "$holder"
  wait "$holder" 2>/dev/null || true
  holder=""
done

# The locks free: nothing is said of waiting.
said="$(run)"
echo "$said"
! grep -q "Waiting" <<<"$said" || { echo "it said it waits with the locks free" >&2; exit 1; }
