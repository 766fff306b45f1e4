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

# Dependencies come from the libraries the program and its modules link (FFmpeg and libsndfile
# through the media module alone), each with the version it needs, plus what the program loads that is not a library.
depends="$(dpkg-deb -f "$deb" Depends)"
for needed in libqt6widgets6 libavcodec libavfilter libtesseract libheif1 libpulse0 libsndfile1; do
  grep -qE "(^|, )$needed[^ ,]* \\(>= [^)]+\\)" <<<"$depends" || fail "Depends lacks a versioned $needed: $depends"
done
for needed in tesseract-ocr-eng qt6-image-formats-plugins; do
  case "$depends" in *"$needed"*) ;; *) fail "Depends lacks $needed: $depends" ;; esac
done

contents="$(dpkg-deb --contents "$deb" | awk '{print $6}')"
for f in ./usr/bin/kelvara ./usr/share/applications/co.kelvara.Kelvara.desktop \
         ./usr/share/icons/hicolor/scalable/apps/co.kelvara.Kelvara.svg \
         ./usr/share/metainfo/co.kelvara.Kelvara.metainfo.xml \
         ./usr/share/doc/kelvara/icons/LICENSE ./usr/share/doc/kelvara/copyright ./usr/share/doc/kelvara/changelog.gz \
         ./usr/share/man/man1/kelvara.1.gz \
         ./usr/lib/x86_64-linux-gnu/kelvara/kelvara-ocr.so ./usr/lib/x86_64-linux-gnu/kelvara/kelvara-ocr-worker \
         ./usr/lib/x86_64-linux-gnu/kelvara/kelvara-phonenumbers.so \
         ./usr/lib/x86_64-linux-gnu/kelvara/kelvara-denoiser.so ./usr/lib/x86_64-linux-gnu/kelvara/kelvara-heif.so \
         ./usr/lib/x86_64-linux-gnu/kelvara/kelvara-media.so ./usr/lib/x86_64-linux-gnu/kelvara/kelvara-filters.so; do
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

# Every ELF file of the package links as any program does: no library path of its own, and no
# library of the package under a system library's name.
while IFS= read -r -d '' file; do
  head -c 4 "$file" | grep -q "ELF" || continue
  dynamic="$(readelf -d "$file")"
  if grep -qE '\((RPATH|RUNPATH)\)' <<<"$dynamic"; then fail "$file carries a library path"; fi
  if grep -q '(SONAME)' <<<"$dynamic"; then fail "$file carries a soname: $(grep '(SONAME)' <<<"$dynamic")"; fi
done < <(find "$root/usr" -type f -print0)

# Debian's own checks find no error (the copyright file must name every licence the package
# carries in the machine-readable form).
lintian --fail-on error "$deb" >"$work/lintian.log" 2>&1 \
  || { cat "$work/lintian.log" >&2; fail "lintian finds errors in the package"; }
grep -q '^Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/' "$root/usr/share/doc/kelvara/copyright" \
  || fail "the copyright file is not machine-readable"
for licence in LGPL-3+ Apache-2.0 MIT; do
  grep -q "^License: $licence\$" "$root/usr/share/doc/kelvara/copyright" || fail "the copyright file does not name $licence"
done

# Installing Kelvara leaves movies to the user's player: with no choice of the user's, no video
# type has Kelvara as its default application.
update-desktop-database "$root/usr/share/applications"
for type in video/mp4 video/quicktime video/x-matroska video/webm; do
  default="$(env -i PATH="$PATH" HOME="$work/home" XDG_DATA_HOME="$work/home/data" XDG_CONFIG_HOME="$work/home/config" \
    XDG_DATA_DIRS="$root/usr/share" XDG_CONFIG_DIRS="$root/etc/xdg" xdg-mime query default "$type")"
  [ -z "$default" ] || fail "installing makes $default the default application of $type"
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
