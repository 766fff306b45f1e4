#!/usr/bin/env bash
# Builds the Debian package from the build folder, checks what it holds and declares, installs it
# into an empty root with dpkg and starts the installed program on the test X server.
set -euo pipefail
build="$1"
work="$(mktemp -d "${TMPDIR:-/tmp}/kelvara-package.XXXXXX")"
program_pid=""
cleanup() {
  if [ -n "$program_pid" ]; then kill -KILL "$program_pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "$*" >&2; exit 1; }

cpack --config "$build/CPackConfig.cmake" -G DEB -B "$work/cpack" -D "CPACK_OUTPUT_FILE_PREFIX=$work/out" >"$work/cpack.log" 2>&1 \
  || { cat "$work/cpack.log" >&2; fail "cpack failed"; }
version="$(sed -n 's/^set(CPACK_PACKAGE_VERSION "\(.*\)")$/\1/p' "$build/CPackConfig.cmake")"
deb="$work/out/kelvara_${version}_amd64.deb"
[ -f "$deb" ] || fail "no package named kelvara_${version}_amd64.deb in: $(ls "$work/out")"

# Dependencies come from the linked libraries, plus what the program loads without linking.
depends="$(dpkg-deb -f "$deb" Depends)"
for needed in libqt6widgets6 libavcodec libtesseract libheif1 libpulse0 tesseract-ocr-eng qt6-image-formats-plugins; do
  case "$depends" in *"$needed"*) ;; *) fail "Depends lacks $needed: $depends" ;; esac
done

contents="$(dpkg-deb --contents "$deb" | awk '{print $6}')"
for f in ./usr/bin/kelvara ./usr/share/applications/co.kelvara.Kelvara.desktop \
         ./usr/share/icons/hicolor/scalable/apps/co.kelvara.Kelvara.svg \
         ./usr/share/mime/packages/co.kelvara.Kelvara.xml \
         ./usr/share/metainfo/co.kelvara.Kelvara.metainfo.xml \
         ./usr/share/doc/kelvara/icons/LICENSE \
         ./usr/lib/x86_64-linux-gnu/kelvara/kelvara-ocr.so ./usr/lib/x86_64-linux-gnu/kelvara/kelvara-ocr-worker \
         ./usr/lib/x86_64-linux-gnu/kelvara/kelvara-phonenumbers.so \
         ./usr/lib/x86_64-linux-gnu/kelvara/kelvara-denoiser.so; do
  printf '%s\n' "$contents" | grep -qxF "$f" || fail "the package lacks $f"
done

# An empty root: dpkg's own database and nothing else. The libraries come from this system, so the
# dependencies are not installed into the root.
root="$work/root"
mkdir -p "$root/var/lib/dpkg/info" "$root/var/lib/dpkg/updates" "$root/var/log"
touch "$root/var/lib/dpkg/status" "$root/var/lib/dpkg/available"
dpkg --root="$root" --force-depends --log=/dev/null -i "$deb" >"$work/dpkg.log" 2>&1 \
  || { cat "$work/dpkg.log" >&2; fail "dpkg could not install the package"; }
dpkg --root="$root" -s kelvara | grep -q '^Status: install ok installed' || fail "dpkg does not list kelvara as installed"

# The program looks for the stand-ins of libraries first, relative to itself: no folder of the build
# tree is named, and no entry is empty (the dynamic loader would search the working folder).
rpath="$(readelf -d "$root/usr/bin/kelvara" | sed -n 's/.*(RPATH).*\[\(.*\)\]$/\1/p')"
[ "$rpath" = '$ORIGIN/../lib/x86_64-linux-gnu/kelvara/stand-ins' ] || fail "the program's library path is '$rpath'"
stand_ins="$root/usr/lib/x86_64-linux-gnu/kelvara/stand-ins"
[ -n "$(ls "$stand_ins")" ] || fail "the package has no stand-ins"
for standin in "$stand_ins"/*; do
  readelf -d "$standin" | grep -qF "Library soname: [$(basename "$standin")]" || fail "$standin is not named by its soname"
done

appstreamcli validate --no-net "$root/usr/share/metainfo/co.kelvara.Kelvara.metainfo.xml" >"$work/appstream.log" 2>&1 \
  || { cat "$work/appstream.log" >&2; fail "the AppStream file does not validate"; }
if command -v desktop-file-validate >/dev/null; then
  desktop-file-validate "$root/usr/share/applications/co.kelvara.Kelvara.desktop"
fi
exec_name="$(sed -n 's/^Exec=\([^ ]*\).*/\1/p' "$root/usr/share/applications/co.kelvara.Kelvara.desktop")"
[ -x "$root/usr/bin/$exec_name" ] || fail "the desktop entry starts $exec_name, which the package does not install"

# The installed program starts on the test display, in a home of its own, and shows its window.
[ -n "${DISPLAY:-}" ] || fail "no test display (run under scripts/with-test-services.sh)"
home="$work/home"
mkdir -p "$home/runtime"
chmod 700 "$home/runtime"
HOME="$home" XDG_CONFIG_HOME="$home/config" XDG_CACHE_HOME="$home/cache" XDG_DATA_HOME="$home/data" \
  XDG_RUNTIME_DIR="$home/runtime" QT_QPA_PLATFORM=xcb "$root/usr/bin/kelvara" >"$work/program.log" 2>&1 &
program_pid=$!
shown=0
for _ in $(seq 1 600); do
  kill -0 "$program_pid" 2>/dev/null || { cat "$work/program.log" >&2; fail "the installed program ended before showing a window"; }
  for id in $(xwininfo -root -tree 2>/dev/null | awk '/\("kelvara" "Kelvara"\)/ {print $1}'); do
    if xwininfo -id "$id" 2>/dev/null | grep -q 'Map State: IsViewable'; then shown=1; fi
  done
  [ "$shown" = 1 ] && break
  sleep 0.1
done
[ "$shown" = 1 ] || { cat "$work/program.log" >&2; fail "the installed program showed no window within 60 s"; }
kill -TERM "$program_pid"
status=0
wait "$program_pid" || status=$?
program_pid=""
[ "$status" = 0 ] || { cat "$work/program.log" >&2; fail "the installed program ended with status $status on SIGTERM"; }
echo "package $(basename "$deb") installs into an empty root and starts: ok"
