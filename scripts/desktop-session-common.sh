# Sourced by scripts/with-wayland-session.sh and scripts/with-gnome-session.sh: what every private
# headless desktop session of the tests shares. A private folder under build/ (runtime folder,
# home, configuration, temporary files), the processes started, stopped in reverse order and the
# folder removed when the script ends; the check of what is installed; the session bus; PipeWire
# with WirePlumber.

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"

# session_begin <name>: the session's folder, build/.<name>.XXXXXX, and its clean-up.
session_begin() {
  mkdir -p "${root}/build"
  run_dir="$(mktemp -d "${root}/build/.$1.XXXXXX")"
  chmod 700 "$run_dir"
  pids=()
  extra_dirs=()
  trap session_cleanup EXIT INT TERM
}

session_cleanup() {
  local i
  for ((i = ${#pids[@]} - 1; i >= 0; i--)); do kill "${pids[$i]}" 2>/dev/null || true; done
  wait 2>/dev/null || true
  # The document portal, which the session bus starts on demand, mounts its file system in the
  # runtime folder and may still hold it: unmount what lies in the folder before removing it.
  local device target rest
  while read -r device target rest; do
    case "$target" in
      "$run_dir"/*) umount -l "$target" 2>/dev/null || fusermount3 -u -z "$target" 2>/dev/null || true ;;
    esac
  done </proc/mounts
  # The clean-up never changes the command's own exit status.
  rm -rf "$run_dir" "${extra_dirs[@]}" || true
}

# session_require <what> <variable> <tools...> -- <command...>: when a tool or the toolkit's
# Wayland platform is missing (or a package the caller found missing, named in session_missing),
# the command runs without the session, <variable> naming what is missing, so the tests that need
# it skip; with KELVARA_REQUIRE_WAYLAND=1 (and in CI) it is an error instead. Returns when
# everything is there.
session_require() {
  local what="$1" variable="$2" missing="${session_missing:-}" tool
  shift 2
  while [ "$#" -gt 0 ] && [ "$1" != "--" ]; do
    command -v "$1" >/dev/null || missing="${missing:+$missing, }$(basename "$1")"
    shift
  done
  shift
  if [ -z "$(find /usr/lib -path '*qt6/plugins/platforms/libqwayland-generic.so' 2>/dev/null | head -1)" ]; then
    missing="${missing:+$missing, }qt6-wayland"
  fi
  [ -z "$missing" ] && return 0
  if [ "${KELVARA_REQUIRE_WAYLAND:-${CI:+1}}" = 1 ]; then
    echo "$what needs: $missing (scripts/install-deps.sh installs them)" >&2
    exit 1
  fi
  export "$variable=$missing"
  exec "$@"
}

# wait_for <what> <pid> <test...>: until the test holds, for 30 seconds at most while the process
# lives; otherwise the logs and an error.
wait_for() {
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

# session_environment <desktop>: the private folders and the variables of a Wayland session of
# that desktop, nothing of the caller's desktop left in them.
session_environment() {
  runtime="$run_dir/runtime"
  mkdir -p "$runtime" "$run_dir/home" "$run_dir/config" "$run_dir/tmp"
  chmod 700 "$runtime" "$run_dir/tmp"
  export XDG_RUNTIME_DIR="$runtime"
  export HOME="$run_dir/home"
  export XDG_CONFIG_HOME="$run_dir/config"
  export XDG_SESSION_TYPE=wayland
  export XDG_CURRENT_DESKTOP="$1"
  unset DISPLAY WAYLAND_DISPLAY SWAYSOCK PULSE_SERVER KELVARA_TEST_DISPLAY KELVARA_TEST_PULSE_SERVER
}

start_session_bus() {
  dbus-daemon --session --nofork --nopidfile --address="unix:path=$run_dir/session-bus" >"$run_dir/dbus.log" 2>&1 &
  pids+=($!)
  wait_for "The session bus" "$!" test -S "$run_dir/session-bus"
  export DBUS_SESSION_BUS_ADDRESS="unix:path=$run_dir/session-bus"
}

start_pipewire() {
  pipewire >"$run_dir/pipewire.log" 2>&1 &
  pids+=($!)
  wait_for "PipeWire" "$!" test -S "$runtime/pipewire-0"
  wireplumber >"$run_dir/wireplumber.log" 2>&1 &
  pids+=($!)
}
