#!/usr/bin/env bash
# Runs a command inside a private headless GNOME compositor: mutter with a virtual monitor of
# 1280x720 and software rendering, PipeWire with WirePlumber, on a private runtime folder and
# session bus that are stopped and removed afterwards. Mutter offers org.gnome.Mutter.ScreenCast
# and org.gnome.Mutter.RemoteDesktop there, the interfaces GNOME's desktop portal drives, so the
# tests meet the screen-cast stream as GNOME sends it; the remote desktop moves the pointer.
#
# When a piece is not installed the command still runs, with KELVARA_TEST_GNOME_MISSING naming
# it, so the tests that need the compositor skip with that reason. With KELVARA_REQUIRE_WAYLAND=1
# (and in CI) a missing piece is an error instead.
set -euo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
mkdir -p "${root}/build"
run_dir="$(mktemp -d "${root}/build/.gnome-session.XXXXXX")"
chmod 700 "$run_dir"

pids=()
cleanup() {
  local i
  for ((i = ${#pids[@]} - 1; i >= 0; i--)); do kill "${pids[$i]}" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$run_dir"
}
trap cleanup EXIT INT TERM

missing=""
for tool in mutter dbus-daemon pipewire wireplumber busctl; do
  command -v "$tool" >/dev/null || missing="${missing:+$missing, }$tool"
done
if [ -z "$(find /usr/lib -path '*qt6/plugins/platforms/libqwayland-generic.so' 2>/dev/null | head -1)" ]; then
  missing="${missing:+$missing, }qt6-wayland"
fi
if [ -n "$missing" ]; then
  if [ "${KELVARA_REQUIRE_WAYLAND:-${CI:+1}}" = 1 ]; then
    echo "The GNOME test session needs: $missing (scripts/install-deps.sh installs them)" >&2
    exit 1
  fi
  export KELVARA_TEST_GNOME_MISSING="$missing"
  exec "$@"
fi

wait_for() { # wait_for <what> <pid> <test...>
  local what="$1" pid="$2"
  shift 2
  for _ in $(seq 1 300); do
    "$@" && return 0
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  echo "$what did not start:" >&2
  cat "$run_dir"/*.log >&2 || true
  exit 1
}

runtime="$run_dir/runtime"
mkdir -p "$runtime" "$run_dir/home" "$run_dir/config" "$run_dir/tmp"
chmod 700 "$runtime" "$run_dir/tmp"
export XDG_RUNTIME_DIR="$runtime"
export HOME="$run_dir/home"
export XDG_CONFIG_HOME="$run_dir/config"
export XDG_SESSION_TYPE=wayland
export XDG_CURRENT_DESKTOP=GNOME
# The pointer's shapes come from the default theme, as on a GNOME desktop.
export XCURSOR_THEME=Adwaita XCURSOR_SIZE=24
unset DISPLAY WAYLAND_DISPLAY SWAYSOCK PULSE_SERVER KELVARA_TEST_DISPLAY KELVARA_TEST_PULSE_SERVER

dbus-daemon --session --nofork --nopidfile --address="unix:path=$run_dir/session-bus" >"$run_dir/dbus.log" 2>&1 &
pids+=($!)
wait_for "The session bus" "$!" test -S "$run_dir/session-bus"
export DBUS_SESSION_BUS_ADDRESS="unix:path=$run_dir/session-bus"

pipewire >"$run_dir/pipewire.log" 2>&1 &
pids+=($!)
wait_for "PipeWire" "$!" test -S "$runtime/pipewire-0"
wireplumber >"$run_dir/wireplumber.log" 2>&1 &
pids+=($!)

# No GPU: mutter renders with llvmpipe (surfaceless EGL) and shares in shared memory.
LIBGL_ALWAYS_SOFTWARE=1 mutter --headless --virtual-monitor 1280x720 --wayland --no-x11 --wayland-display=wayland-kelvara \
  >"$run_dir/mutter.log" 2>&1 &
mutter_pid=$!
pids+=($mutter_pid)
wait_for "mutter" "$mutter_pid" \
  sh -c "busctl --user list 2>/dev/null | grep -q '^org.gnome.Mutter.ScreenCast ' && test -S '$runtime/wayland-kelvara'"
export WAYLAND_DISPLAY=wayland-kelvara

export TMPDIR="$run_dir/tmp"
export KELVARA_TEST_GNOME=1
# A Wayland session: the tests' toolkit draws its windows there.
export KELVARA_TEST_WAYLAND=1
"$@"
