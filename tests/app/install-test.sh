#!/usr/bin/env bash
# Installs the build into a temporary prefix, checks what landed, uninstalls and checks that only
# what was installed is gone.
set -euo pipefail
build="$1"
source="$2"
prefix="$(mktemp -d "${TMPDIR:-/tmp}/kelvara-prefix.XXXXXX")"
trap 'rm -rf "$prefix"' EXIT
mkdir -p "$prefix/share/applications"
touch "$prefix/share/applications/someone-else.desktop"

cmake --install "$build" --prefix "$prefix" >/dev/null
for f in bin/kelvara share/applications/co.kelvara.Kelvara.desktop \
         share/icons/hicolor/scalable/apps/co.kelvara.Kelvara.svg \
         share/doc/kelvara/icons/LICENSE share/doc/kelvara/icons/LGPL-3 share/doc/kelvara/linked-libraries.txt \
         share/doc/kelvara/copyright share/man/man1/kelvara.1.gz share/doc/kelvara/models/LICENSE; do
  [ -e "$prefix/$f" ] || { echo "missing after install: $f" >&2; exit 1; }
done
[ -x "$prefix/bin/kelvara" ] || { echo "the program is not executable" >&2; exit 1; }
env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM "$prefix/bin/kelvara" --help | grep -q "PATH" \
  || { echo "the installed program does not run" >&2; exit 1; }
if command -v desktop-file-validate >/dev/null; then
  desktop-file-validate "$prefix/share/applications/co.kelvara.Kelvara.desktop"
fi

"$source/scripts/uninstall.sh" "$build/install_manifest.txt" "$prefix"
left="$(cd "$prefix" && find . -mindepth 1 | sort | tr '\n' ' ')"
if [ "$left" != "./share ./share/applications ./share/applications/someone-else.desktop " ]; then
  echo "left after uninstall: $left" >&2
  exit 1
fi
echo "install and uninstall into $prefix: ok"
