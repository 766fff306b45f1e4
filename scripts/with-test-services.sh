#!/usr/bin/env bash
# Runs a command with a private Xvfb display and a private PulseAudio server (one null sink), both
# started for this run on their own display number and socket and stopped afterwards; the user's
# own session is never touched. Temporary files of the run stay in a private folder.
set -euo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
run_dir="$(mktemp -d "${root}/build/.test-services.XXXXXX" 2>/dev/null || { mkdir -p "${root}/build"; mktemp -d "${root}/build/.test-services.XXXXXX"; })"
chmod 700 "$run_dir"

xvfb_pid=""
pulse_pid=""
cleanup() {
  [ -n "$pulse_pid" ] && kill "$pulse_pid" 2>/dev/null || true
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null || true
  wait 2>/dev/null || true
  rm -rf "$run_dir"
}
trap cleanup EXIT INT TERM

# A display number nobody uses.
display=""
for n in $(seq 90 140); do
  if [ ! -e "/tmp/.X${n}-lock" ] && [ ! -e "/tmp/.X11-unix/X${n}" ]; then display=":${n}"; break; fi
done
if [ -n "$display" ] && command -v Xvfb >/dev/null; then
  Xvfb "$display" -screen 0 1920x1080x24 -nolisten tcp -noreset >"$run_dir/xvfb.log" 2>&1 &
  xvfb_pid=$!
  for _ in $(seq 1 50); do [ -e "/tmp/.X11-unix/X${display#:}" ] && break; sleep 0.1; done
  export DISPLAY="$display"
  export KELVARA_TEST_DISPLAY="$display"
fi

if command -v pulseaudio >/dev/null; then
  mkdir -p "$run_dir/pulse-runtime" "$run_dir/pulse-home"
  chmod 700 "$run_dir/pulse-runtime"
  socket="$run_dir/pulse-runtime/native"
  HOME="$run_dir/pulse-home" XDG_RUNTIME_DIR="$run_dir/pulse-runtime" XDG_CONFIG_HOME="$run_dir/pulse-home" \
    pulseaudio --daemonize=no --exit-idle-time=-1 --disallow-exit -n --use-pid-file=no \
      --load="module-native-protocol-unix socket=$socket auth-anonymous=1" \
      --load="module-null-sink sink_name=kelvara_test_sink" \
      --load="module-always-sink" \
      >"$run_dir/pulse.log" 2>&1 &
  pulse_pid=$!
  for _ in $(seq 1 50); do [ -S "$socket" ] && break; sleep 0.1; done
  if [ -S "$socket" ]; then
    export PULSE_SERVER="unix:$socket"
    export KELVARA_TEST_PULSE_SERVER="unix:$socket"
  else
    echo "PulseAudio did not start:" >&2
    cat "$run_dir/pulse.log" >&2 || true
  fi
fi

mkdir -p "$run_dir/tmp"
chmod 700 "$run_dir/tmp"
export TMPDIR="$run_dir/tmp"

"$@"
