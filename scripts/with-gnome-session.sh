#!/usr/bin/env bash
# Runs a command inside a private headless GNOME compositor: mutter with a virtual monitor of
# 1280x720 and software rendering, PipeWire with WirePlumber, on a private runtime folder and
# session bus that are stopped and removed afterwards. Mutter offers org.gnome.Mutter.ScreenCast
# and org.gnome.Mutter.RemoteDesktop there, the interfaces GNOME's desktop portal drives, so the
# tests meet the screen-cast stream as GNOME sends it; the remote desktop moves the pointer.
# GNOME's desktop portal runs on it too (xdg-desktop-portal with its GNOME back-end), so a take
# goes the whole way a user's does: its "Screen Share" chooser opens on mutter's monitor, where
# the tests answer it with the remote desktop's pointer.
#
# When a piece is not installed the command still runs, with KELVARA_TEST_GNOME_MISSING naming
# it, so the tests that need the compositor skip with that reason. With KELVARA_REQUIRE_WAYLAND=1
# (and in CI) a missing piece is an error instead.
set -euo pipefail

# shellcheck source=desktop-session-common.sh
. "$(dirname "$0")/desktop-session-common.sh"
session_require "The GNOME test session" KELVARA_TEST_GNOME_MISSING mutter dbus-daemon pipewire wireplumber busctl \
  /usr/libexec/xdg-desktop-portal /usr/libexec/xdg-desktop-portal-gnome -- "$@"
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

# The desktop portal, its GNOME back-end first (the portal picks its back-ends when it starts).
GDK_BACKEND=wayland /usr/libexec/xdg-desktop-portal-gnome >"$run_dir/portal-gnome.log" 2>&1 &
pids+=($!)
wait_for "GNOME's portal back-end" "$!" \
  sh -c "busctl --user call org.freedesktop.DBus /org/freedesktop/DBus org.freedesktop.DBus NameHasOwner s org.freedesktop.impl.portal.desktop.gnome 2>/dev/null | grep -q true"
/usr/libexec/xdg-desktop-portal -r >"$run_dir/portal.log" 2>&1 &
pids+=($!)
wait_for "The desktop portal" "$!" \
  sh -c "busctl --user call org.freedesktop.DBus /org/freedesktop/DBus org.freedesktop.DBus NameHasOwner s org.freedesktop.portal.Desktop 2>/dev/null | grep -q true"

export TMPDIR="$run_dir/tmp"
export KELVARA_TEST_GNOME=1
# A Wayland session: the tests' toolkit draws its windows there.
export KELVARA_TEST_WAYLAND=1
"$@"
