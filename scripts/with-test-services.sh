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
wm_pid=""
bus_pid=""
cleanup() {
  [ -n "$wm_pid" ] && kill "$wm_pid" 2>/dev/null || true
  [ -n "$pulse_pid" ] && kill "$pulse_pid" 2>/dev/null || true
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null || true
  [ -n "$bus_pid" ] && kill "$bus_pid" 2>/dev/null || true
  wait 2>/dev/null || true
  rm -rf "$run_dir"
}
trap cleanup EXIT INT TERM

# A private session bus. Without one, each Qt program that asks for the bus (its accessibility
# bridge does, at the first accessible name) has libdbus autolaunch one, forking from a threaded
# process, and the fork can hang there for good.
if command -v dbus-daemon >/dev/null; then
  dbus-daemon --session --nofork --nopidfile --address="unix:path=$run_dir/session-bus" >"$run_dir/dbus.log" 2>&1 &
  bus_pid=$!
  for _ in $(seq 1 100); do [ -S "$run_dir/session-bus" ] && break; kill -0 "$bus_pid" 2>/dev/null || break; sleep 0.1; done
  if [ -S "$run_dir/session-bus" ]; then
    export DBUS_SESSION_BUS_ADDRESS="unix:path=$run_dir/session-bus"
  else
    echo "The session bus did not start:" >&2
    cat "$run_dir/dbus.log" >&2 || true
    exit 1
  fi
fi

# Xvfb picks a free display number itself and writes it to a pipe once it accepts clients, so two
# runs started together never share a server.
if command -v Xvfb >/dev/null; then
  mkfifo "$run_dir/displayfd"
  Xvfb -displayfd 9 -screen 0 1920x1080x24 -nolisten tcp -noreset 9>"$run_dir/displayfd" >"$run_dir/xvfb.log" 2>&1 &
  xvfb_pid=$!
  number=""
  if read -r -t 30 number <"$run_dir/displayfd" && [ -n "$number" ] && kill -0 "$xvfb_pid" 2>/dev/null; then
    export DISPLAY=":${number}"
    export KELVARA_TEST_DISPLAY=":${number}"
  else
    echo "Xvfb did not start:" >&2
    cat "$run_dir/xvfb.log" >&2 || true
    exit 1
  fi
fi

# A real window manager on that display, for the tests of our windows (stacking, focus, placement).
# It leaves override-redirect windows alone, so the capture tests' own windows stay where they are
# put. Openbox runs the startup command once it manages the screen.
if [ -n "${DISPLAY:-}" ] && command -v openbox >/dev/null; then
  mkdir -p "$run_dir/wm-home"
  HOME="$run_dir/wm-home" XDG_CONFIG_HOME="$run_dir/wm-home" \
    openbox --sm-disable --startup "touch $run_dir/wm-ready" >"$run_dir/openbox.log" 2>&1 &
  wm_pid=$!
  for _ in $(seq 1 100); do [ -e "$run_dir/wm-ready" ] && break; kill -0 "$wm_pid" 2>/dev/null || break; sleep 0.1; done
  if [ -e "$run_dir/wm-ready" ]; then
    export KELVARA_TEST_WINDOW_MANAGER=openbox
  else
    echo "Openbox did not start:" >&2
    cat "$run_dir/openbox.log" >&2 || true
    exit 1
  fi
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
    exit 1
  fi
fi

mkdir -p "$run_dir/tmp"
chmod 700 "$run_dir/tmp"
export TMPDIR="$run_dir/tmp"

"$@"
