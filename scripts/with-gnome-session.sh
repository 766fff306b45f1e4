#!/usr/bin/env bash
# Runs a command inside a private headless GNOME compositor: mutter with two virtual monitors, the
# primary of 1280x720 and one of 1024x768 to its right (sizes differ, as a user's often do), or
# with the primary alone where KELVARA_GNOME_MONITORS=1, with software rendering, PipeWire with WirePlumber, on a private runtime folder and
# session bus that are stopped and removed afterwards. Mutter offers org.gnome.Mutter.ScreenCast
# and org.gnome.Mutter.RemoteDesktop there, the interfaces GNOME's desktop portal drives, so the
# tests meet the screen-cast stream as GNOME sends it; the remote desktop moves the pointer.
# GNOME's desktop portal runs on it too (xdg-desktop-portal with its GNOME back-end), so a take
# goes the whole way a user's does: its "Screen Share" chooser opens on mutter's monitor, where
# the tests answer it with the remote desktop's pointer. Where the tests need the pointer's shapes,
# they move it over a GTK window first, after which mutter sends them.
#
# When a piece is not installed the command still runs, with KELVARA_TEST_GNOME_MISSING naming
# it, so the tests that need the compositor skip with that reason. With KELVARA_REQUIRE_WAYLAND=1
# (and in CI) a missing piece is an error instead.
set -euo pipefail

# shellcheck source=desktop-session-common.sh
. "$(dirname "$0")/desktop-session-common.sh"
# The GTK window the tests put under mutter's pointer runs on Debian's own Python and its GTK bindings.
session_missing=""
/usr/bin/python3 -c 'import gi; gi.require_version("Gtk", "3.0")' 2>/dev/null || session_missing=gir1.2-gtk-3.0
session_require "The GNOME test session" KELVARA_TEST_GNOME_MISSING mutter dbus-daemon pipewire wireplumber busctl \
  /usr/libexec/xdg-desktop-portal /usr/libexec/xdg-desktop-portal-gnome -- "$@"
session_begin gnome-session

session_environment GNOME
# The pointer's shapes come from the default theme, as on a GNOME desktop.
export XCURSOR_THEME=Adwaita XCURSOR_SIZE=24
start_session_bus
start_pipewire

# No GPU: mutter renders with llvmpipe (surfaceless EGL) and shares in shared memory.
monitors=(--virtual-monitor 1280x720)
case "${KELVARA_GNOME_MONITORS:-2}" in
  1) ;;
  2) monitors+=(--virtual-monitor 1024x768) ;;
  *) echo "KELVARA_GNOME_MONITORS must be 1 or 2" >&2; exit 2 ;;
esac
LIBGL_ALWAYS_SOFTWARE=1 mutter --headless "${monitors[@]}" --wayland --no-x11 --wayland-display=wayland-kelvara \
  >"$run_dir/mutter.log" 2>&1 &
mutter_pid=$!
pids+=($mutter_pid)
wait_for "mutter" "$mutter_pid" \
  sh -c "busctl --user list 2>/dev/null | grep -q '^org.gnome.Mutter.ScreenCast ' && test -S '$runtime/wayland-kelvara'"
export WAYLAND_DISPLAY=wayland-kelvara
# What the bus starts draws on mutter, as on a GNOME desktop: GTK's portal back-end, which the
# desktop portal asks for the interfaces GNOME's lacks, failed there without, again and again.
busctl --user call org.freedesktop.DBus /org/freedesktop/DBus org.freedesktop.DBus UpdateActivationEnvironment 'a{ss}' 1 \
  WAYLAND_DISPLAY "$WAYLAND_DISPLAY" >/dev/null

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
