#!/usr/bin/env bash
# The one list of Debian packages Kelvara needs, in sets by what they are for:
#   run    build tools, the libraries the program links and the data it loads at run time
#   test   run + the test services (X server, window manager, sound server), test libraries, a locale
#   bench  test + the reference programs the benchmarks measure against
#   fuzz   test + the compiler of the fuzz targets
# `install-deps.sh [SET]` installs what is missing of SET (default: run); `install-deps.sh --list SET`
# prints SET's packages, one a line, and installs nothing. Idempotent and quiet when all is there.
# Only `test` and the sets above it touch system configuration (a German locale for the tests).
set -euo pipefail

RUN=(
  # toolchain (build-essential brings dpkg-dev, whose dpkg-shlibdeps `make deb` uses)
  build-essential cmake ninja-build ccache pkg-config
  # Qt 6
  qt6-base-dev qt6-svg-dev qt6-image-formats-plugins libgl-dev
  # the icon set the windows draw from (a few of its SVGs are bundled as resources)
  breeze-icon-theme
  # FFmpeg libraries
  libavformat-dev libavcodec-dev libavutil-dev libswscale-dev libswresample-dev libavfilter-dev
  # other libraries (fontconfig: the fonts Qt draws with, whose set is read at start)
  nlohmann-json3-dev libfmt-dev libsndfile1-dev libfontconfig-dev
  # HEIF pictures
  libheif-dev
  # speech denoiser (RNNoise is used instead when pkg-config finds it)
  libwebrtc-audio-processing-dev
  # capture: PulseAudio, X11 pointer and key monitors (XInput2, XFixes, RECORD), screen grabs
  # (MIT-SHM, Composite, Damage)
  libpulse-dev libxcb1-dev libxcb-xfixes0-dev libxcb-record0-dev libxcb-randr0-dev
  libxcb-shm0-dev libxcb-composite0-dev libxcb-damage0-dev
  # the screen of a Wayland session: the screen-cast portal's PipeWire stream
  libpipewire-0.3-dev
  linux-libc-dev
  # camera hot-plug notices
  libudev-dev
  # text recognition with its English data, and the matching of what it reads
  libtesseract-dev tesseract-ocr-eng libphonenumber-dev libicu-dev
  # fetches the webcam's person-segmentation models from their npm package at build time
  npm
)

TEST=(
  # XTest drives the pointer and keys in the capture tests
  libxcb-xtest0-dev
  # test libraries; libebur128 checks our loudness measurement
  libgtest-dev libgmock-dev googletest libebur128-dev
  # fixture checks
  ffmpeg
  # the private X server, sound server and session bus of scripts/with-test-services.sh
  xvfb xauth x11-utils pulseaudio pulseaudio-utils dbus-daemon locales
  # the window manager of the real-window tests and screenshots
  openbox
  # the monospaced fonts terminals and editors show, drawn by the privacy tests
  fonts-dejavu-core fonts-liberation fonts-noto-mono
  # check the package: its AppStream file, Debian's rules (lintian), its desktop entry and the
  # default applications it leaves (update-desktop-database, xdg-mime)
  appstream lintian desktop-file-utils xdg-utils
  # the headless Wayland session of the Wayland tests (scripts/with-wayland-session.sh)
  sway pipewire pipewire-bin pipewire-pulse wireplumber xdg-desktop-portal xdg-desktop-portal-wlr
  qt6-wayland
  # GNOME's compositor, headless, for the tests of its screen-cast stream (scripts/with-gnome-session.sh),
  # and the cursor theme its pointer shapes come from (read by the stand-in portal through libXcursor)
  mutter adwaita-icon-theme libxcursor1
  # GNOME's desktop portal, whose "Screen Share" chooser the GNOME tests answer through mutter's
  # remote desktop pointer
  xdg-desktop-portal-gnome
  # the GTK window with a text entry the GNOME tests put under mutter's pointer, which mutter
  # shows (and sends the shapes of) only over a client's surface
  python3-gi gir1.2-gtk-3.0
)

BENCH=(
  # the start-up benchmark's reference: a light Qt 6 Widgets program
  qt6ct
  # the playback benchmark's reference: a movie player on the same X server
  mpv
  # the sensitive-text benchmark's reference
  tesseract-ocr
  # the Wayland benchmark's reference recorder
  wf-recorder
  # the person masks' reference: the model's own web solution in a headless browser, on
  # scikit-image's sample portraits (bench/segmentation-reference/run.sh)
  chromium python3-skimage python3-pil
  # the peak memory of the export benchmark's ffmpeg command
  time
)

FUZZ=(
  clang
)

usage() {
  echo "usage: $0 [--list] [run|test|bench|fuzz]" >&2
  exit 2
}

list_only=0
if [ "${1:-}" = "--list" ]; then
  list_only=1
  shift
fi
set_name="${1:-run}"
[ $# -le 1 ] || usage

case "$set_name" in
  run) PACKAGES=("${RUN[@]}") ;;
  test) PACKAGES=("${RUN[@]}" "${TEST[@]}") ;;
  bench) PACKAGES=("${RUN[@]}" "${TEST[@]}" "${BENCH[@]}") ;;
  fuzz) PACKAGES=("${RUN[@]}" "${TEST[@]}" "${FUZZ[@]}") ;;
  *) usage ;;
esac

if [ "$list_only" = 1 ]; then
  printf '%s\n' "${PACKAGES[@]}"
  exit 0
fi

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi

missing=()
for p in "${PACKAGES[@]}"; do
  # A Node.js that brings its own npm serves as well (and Debian's npm would conflict with it).
  if [ "$p" = npm ] && command -v npm >/dev/null; then continue; fi
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

# Another package manager may hold apt's and dpkg's locks (a fresh machine's automatic updates do
# at boot): apt waits for them this many seconds rather than failing at once.
LOCK_WAIT_SECONDS="${KELVARA_APT_LOCK_WAIT:-900}"

# The locks apt and dpkg take (KELVARA_APT_LOCK_FILES replaces them in tests).
read -r -a LOCK_FILES <<<"${KELVARA_APT_LOCK_FILES:-/var/lib/dpkg/lock-frontend /var/lib/dpkg/lock /var/lib/apt/lists/lock /var/cache/apt/archives/lock}"

# Who holds a lock on FILE now, from the kernel's table of locks (apt's fcntl locks and flock
# alike): "NAME (process PID)" a line, or "a process of another namespace" where the pid is not ours.
lock_holders() {
  local dev ino id pid name
  read -r dev ino < <(stat -L -c '%d %i' "$1" 2>/dev/null) || return 0
  id="$(printf '%02x:%02x:%s' $(((dev >> 8) & 0xfff)) $(((dev & 0xff) | ((dev >> 12) & 0xfff00))) "$ino")"
  # Holders only: a waiter's line has "->" in its second field.
  awk -v id="$id" '$2 != "->" && $6 == id { print $5 }' /proc/locks 2>/dev/null | sort -u | while read -r pid; do
    if [ "$pid" -gt 0 ] 2>/dev/null && read -r name 2>/dev/null <"/proc/$pid/comm"; then
      echo "$name (process $pid)"
    else
      echo "a process of another namespace"
    fi
  done
}

# apt-get with the lock wait, saying first who holds a lock it needs and that it waits for them.
apt_get() {
  local file holders
  for file in "${LOCK_FILES[@]}"; do
    holders="$(lock_holders "$file" | paste -sd ',' - | sed 's/,/, /g')"
    if [ -n "$holders" ]; then
      local limit="$((LOCK_WAIT_SECONDS / 60)) min"
      [ "$LOCK_WAIT_SECONDS" -ge 60 ] || limit="$LOCK_WAIT_SECONDS s"
      echo "Waiting for $holders, which holds the package lock $file, to finish: up to $limit..." >&2
      break
    fi
  done
  $SUDO apt-get -o "DPkg::Lock::Timeout=$LOCK_WAIT_SECONDS" "$@"
}

if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  apt_get update -qq
  DEBIAN_FRONTEND=noninteractive apt_get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

# A German locale lets the tests prove that numbers never follow the user's locale.
if [ "$set_name" != run ] && ! locale -a 2>/dev/null | grep -qi '^de_DE\.utf8$'; then
  if [ -f /etc/locale.gen ]; then
    $SUDO sed -i 's/^# *de_DE.UTF-8 UTF-8/de_DE.UTF-8 UTF-8/' /etc/locale.gen
    grep -q '^de_DE.UTF-8 UTF-8' /etc/locale.gen || echo 'de_DE.UTF-8 UTF-8' | $SUDO tee -a /etc/locale.gen >/dev/null
    $SUDO locale-gen >/dev/null
  fi
fi
