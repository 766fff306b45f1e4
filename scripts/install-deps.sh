#!/usr/bin/env bash
# The one list of Debian packages Kelvara needs to build, run, test and benchmark.
# Idempotent and quiet when everything is already installed.
set -euo pipefail

PACKAGES=(
  # toolchain
  build-essential cmake ninja-build ccache pkg-config clang
  # Qt 6
  qt6-base-dev qt6-multimedia-dev qt6-svg-dev qt6-image-formats-plugins libgl-dev
  # the icon set the windows draw from (a few of its SVGs are bundled as resources)
  breeze-icon-theme
  # FFmpeg libraries and the command-line tools (fixture checks, benchmarks)
  libavformat-dev libavcodec-dev libavutil-dev libswscale-dev libswresample-dev
  libavfilter-dev libavdevice-dev ffmpeg
  # other libraries
  nlohmann-json3-dev libfmt-dev libsndfile1-dev
  # HEIF pictures (its library also writes the test pictures)
  libheif-dev
  # speech denoiser (RNNoise is used instead when pkg-config finds it)
  libwebrtc-audio-processing-dev
  # capture: PulseAudio, X11 pointer and key monitors (XInput2, XFixes, RECORD, XTest for tests),
  # screen grabs (MIT-SHM, Composite, Damage)
  libpulse-dev libxcb1-dev libxcb-xinput-dev libxcb-xfixes0-dev libxcb-record0-dev libxcb-randr0-dev
  libxcb-shm0-dev libxcb-composite0-dev libxcb-damage0-dev
  libxcb-xtest0-dev
  # the screen of a Wayland session: the screen-cast portal's PipeWire stream
  libpipewire-0.3-dev
  linux-libc-dev
  # camera hot-plug notices
  libudev-dev
  # text recognition (the tesseract command is the benchmark's reference) and its matching
  libtesseract-dev tesseract-ocr tesseract-ocr-eng libphonenumber-dev libicu-dev
  # tests and benchmarks
  libgtest-dev libgmock-dev googletest libbenchmark-dev libebur128-dev
  # the start-up benchmark's reference: a light Qt desktop application
  simplescreenrecorder
  # the playback benchmark's reference: a movie player on the same X server
  mpv
  xvfb xauth pulseaudio pulseaudio-utils dbus-daemon locales
  # the window manager of the real-window tests and screenshots
  openbox
  # the headless Wayland session of the Wayland tests (scripts/with-wayland-session.sh), and the
  # Wayland benchmark's reference recorder
  sway pipewire pipewire-bin pipewire-pulse wireplumber xdg-desktop-portal xdg-desktop-portal-wlr
  qt6-wayland wf-recorder
)

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -gt 0 ]; then
  SUDO=""
  if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
  echo "Installing: ${missing[*]}"
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

# A German locale lets the tests prove that numbers never follow the user's locale.
if ! locale -a 2>/dev/null | grep -qi '^de_DE\.utf8$'; then
  SUDO=""
  if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
  if [ -f /etc/locale.gen ]; then
    $SUDO sed -i 's/^# *de_DE.UTF-8 UTF-8/de_DE.UTF-8 UTF-8/' /etc/locale.gen
    grep -q '^de_DE.UTF-8 UTF-8' /etc/locale.gen || echo 'de_DE.UTF-8 UTF-8' | $SUDO tee -a /etc/locale.gen >/dev/null
    $SUDO locale-gen >/dev/null
  fi
fi
