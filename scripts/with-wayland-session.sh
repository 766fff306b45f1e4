#!/usr/bin/env bash
# Runs a command inside a private headless Wayland session: sway with software rendering and no
# input devices, PipeWire with WirePlumber (and its PulseAudio server when installed), and the
# desktop portal with its wlroots back-end, all on a private runtime folder and session bus that
# are stopped and removed afterwards. The portal's source chooser answers without asking: it picks
# the headless output, or cancels while the file named by KELVARA_TEST_PORTAL_CANCEL exists.
#
# The wlroots portal of Debian 12 (0.7) starts no cast on a compositor without a GPU (it wants a
# DMA-BUF format besides the shared-memory one it then uses); the tests' small preload
# (tests/support/portal, built as kelvara_test_portal_shm.so; KELVARA_PORTAL_PRELOAD names it,
# else the test build's is used) lets it take the shared-memory path.
#
# With KELVARA_TEST_FAKE_PORTAL=1 the tests' stand-in portal (tests/support/portal, built as
# kelvara_test_fake_portal; KELVARA_FAKE_PORTAL names it) owns the portal's bus name instead: it
# offers windows and the pointer as data, which Debian's wlroots portal does not.
#
# When a piece is not installed the command still runs, with KELVARA_TEST_WAYLAND_MISSING naming
# it, so the tests that need the session skip with that reason. With KELVARA_REQUIRE_WAYLAND=1 (and in CI)
# a missing piece is an error instead.
set -euo pipefail

# shellcheck source=desktop-session-common.sh
. "$(dirname "$0")/desktop-session-common.sh"

fake_portal=""
portals=(/usr/libexec/xdg-desktop-portal /usr/libexec/xdg-desktop-portal-wlr)
if [ "${KELVARA_TEST_FAKE_PORTAL:-}" = 1 ]; then
  fake_portal="${KELVARA_FAKE_PORTAL:-$root/build/test/tests/support/kelvara_test_fake_portal}"
  portals=("$fake_portal")
fi
session_require "The Wayland test session" KELVARA_TEST_WAYLAND_MISSING sway swaymsg dbus-daemon pipewire wireplumber "${portals[@]}" -- "$@"
session_begin wayland-session
session_environment sway
mkdir -p "$run_dir/config/xdg-desktop-portal-wlr"
# The desktop portal (started here or by the bus) knows the wlroots back-end alone: else it starts
# GNOME's and GTK's, installed for the GNOME tests, again for each interface the wlroots one
# lacks, and each fails outside its desktop: some 30 starts and 8 s as every session begins.
mkdir -p "$run_dir/portals"
if [ -e /usr/share/xdg-desktop-portal/portals/wlr.portal ]; then
  ln -s /usr/share/xdg-desktop-portal/portals/wlr.portal "$run_dir/portals/wlr.portal"
fi
export XDG_DESKTOP_PORTAL_DIR="$run_dir/portals"
start_session_bus

# sway refuses to run as root, so there it runs as nobody in a runtime folder of its own; its
# socket is then named by full path, which Wayland clients accept.
sway_dir="$runtime"
as_sway=()
if [ "$(id -u)" -eq 0 ]; then
  sway_dir="$(mktemp -d /tmp/kelvara-sway.XXXXXX)"
  chmod 700 "$sway_dir"
  chown nobody "$sway_dir"
  as_sway=(setpriv --reuid=nobody --regid=nogroup --clear-groups --)
  extra_dirs+=("$sway_dir")
fi
# One 1280x720 output at 60 Hz; the wallpaper is plain so the pictures are predictable.
cat >"$sway_dir/sway.conf" <<EOF
output HEADLESS-1 resolution 1280x720@60Hz position 0 0 bg #202020 solid_color
default_border none
focus_follows_mouse no
exec touch $sway_dir/sway-ready
EOF
chmod 644 "$sway_dir/sway.conf"
XDG_RUNTIME_DIR="$sway_dir" HOME="$sway_dir" XDG_CONFIG_HOME="$sway_dir" \
  WLR_BACKENDS=headless WLR_RENDERER=pixman WLR_LIBINPUT_NO_DEVICES=1 \
  "${as_sway[@]}" sway -c "$sway_dir/sway.conf" >"$run_dir/sway.log" 2>&1 &
sway_pid=$!
pids+=($sway_pid)
wait_for "sway" "$sway_pid" test -e "$sway_dir/sway-ready"
WAYLAND_DISPLAY="$sway_dir/$(cd "$sway_dir" && ls wayland-* 2>/dev/null | grep -v '\.lock$' | head -1)"
export WAYLAND_DISPLAY
SWAYSOCK="$(ls "$sway_dir"/sway-ipc.*.sock 2>/dev/null | head -1)"
export SWAYSOCK

start_pipewire
if command -v pipewire-pulse >/dev/null; then
  pipewire-pulse >"$run_dir/pipewire-pulse.log" 2>&1 &
  pids+=($!)
  wait_for "PipeWire's PulseAudio server" "$!" test -S "$runtime/pulse/native"
  export PULSE_SERVER="unix:$runtime/pulse/native"
  export KELVARA_TEST_PULSE_SERVER="$PULSE_SERVER"
  # No sound hardware here: one output to record the sound of, and one microphone.
  if command -v pactl >/dev/null; then
    pactl load-module module-null-sink sink_name=kelvara_test_sink >/dev/null
    pactl load-module module-null-sink media.class=Audio/Source/Virtual sink_name=kelvara_test_mic channel_map=mono >/dev/null
    pactl set-default-sink kelvara_test_sink
    pactl set-default-source kelvara_test_mic
  fi
fi

if [ -n "$fake_portal" ]; then
  "$fake_portal" >"$run_dir/fake-portal.log" 2>&1 &
  pids+=($!)
  wait_for "The tests' screen-cast portal" "$!" \
    sh -c "busctl --user list 2>/dev/null | grep -q '^org.freedesktop.portal.Desktop '"
else
  # The chooser: the headless output, or a cancel while the test asks for one.
  export KELVARA_TEST_PORTAL_CANCEL="$run_dir/cancel-chooser"
  cat >"$run_dir/chooser.sh" <<EOF
#!/bin/sh
[ -e "$KELVARA_TEST_PORTAL_CANCEL" ] && exit 1
echo HEADLESS-1
EOF
  chmod 700 "$run_dir/chooser.sh"
  cat >"$XDG_CONFIG_HOME/xdg-desktop-portal-wlr/config" <<EOF
[screencast]
chooser_type=dmenu
chooser_cmd=$run_dir/chooser.sh
max_fps=60
EOF
  preload="${KELVARA_PORTAL_PRELOAD:-$root/build/test/tests/support/kelvara_test_portal_shm.so}"
  [ -f "$preload" ] || preload=""
  LD_PRELOAD="$preload" /usr/libexec/xdg-desktop-portal-wlr -l ${KELVARA_WAYLAND_PORTAL_LOG:-ERROR} >"$run_dir/portal-wlr.log" 2>&1 &
  pids+=($!)
  # The tests end a take's stream by stopping the portal's back-end, as the desktop does when the
  # user stops the sharing.
  export KELVARA_TEST_PORTAL_BACKEND_PID=$!
  wait_for "The wlroots portal" "$!" \
    sh -c "busctl --user list 2>/dev/null | grep -q org.freedesktop.impl.portal.desktop.wlr"
  /usr/libexec/xdg-desktop-portal -r >"$run_dir/portal.log" 2>&1 &
  pids+=($!)
  wait_for "The desktop portal" "$!" \
    sh -c "busctl --user list 2>/dev/null | grep -q '^org.freedesktop.portal.Desktop '"
fi

export TMPDIR="$run_dir/tmp"
export KELVARA_TEST_WAYLAND=1
"$@"
