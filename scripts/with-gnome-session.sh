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

# shellcheck source=desktop-session-common.sh
. "$(dirname "$0")/desktop-session-common.sh"
session_require "The GNOME test session" KELVARA_TEST_GNOME_MISSING mutter dbus-daemon pipewire wireplumber busctl -- "$@"
session_begin gnome-session

session_environment GNOME
# The pointer's shapes come from the default theme, as on a GNOME desktop.
export XCURSOR_THEME=Adwaita XCURSOR_SIZE=24
start_session_bus
start_pipewire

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
