#!/usr/bin/env bash
# The built program and its modules link as any program does: no library path of their own, no
# library of ours under a system library's name, and every library they need found where the
# system keeps it.
#   linking-test.sh <program> <module folder> <build folder>
set -euo pipefail
program="$1"
modules="$2"
build="$3"
fail() { echo "$*" >&2; exit 1; }

files=("$program")
for module in "$modules"/*.so; do
  [ -e "$module" ] && files+=("$module")
done
[ ${#files[@]} -gt 1 ] || fail "no modules in $modules"

for file in "${files[@]}"; do
  dynamic="$(readelf -d "$file")" || fail "readelf cannot read $file"
  if grep -qE '\((RPATH|RUNPATH)\)' <<<"$dynamic"; then
    fail "$file carries a library path: $(grep -E '\((RPATH|RUNPATH)\)' <<<"$dynamic")"
  fi
  # The modules are opened by path: nothing may find them by a name.
  if [ "$file" != "$program" ] && grep -q '(SONAME)' <<<"$dynamic"; then
    fail "$file carries a soname: $(grep '(SONAME)' <<<"$dynamic")"
  fi
  libraries="$(ldd "$file")" || fail "ldd cannot list the libraries of $file"
  if grep -q 'not found' <<<"$libraries"; then
    fail "$file needs libraries that are not found: $(grep 'not found' <<<"$libraries")"
  fi
  build_real="$(realpath "$build")"
  while read -r path; do
    case "$(realpath "$path")" in
      "$build_real"/*) fail "$file loads $path from the build tree" ;;
    esac
  done < <(sed -n 's/.* => \(\/[^ ]*\) (.*/\1/p' <<<"$libraries")
done

# FFmpeg and libsndfile, with the codec libraries they bring, are mapped only with the media module,
# never as the program starts.
[ -e "$modules/kelvara-media.so" ] || fail "no media module in $modules"
program_needs="$(readelf -d "$program" | sed -n 's/.*(NEEDED).*\[\(.*\)\]$/\1/p')"
if grep -qE '^lib(avcodec|avformat|avfilter|avutil|swscale|swresample|sndfile)\.so' <<<"$program_needs"; then
  fail "$program links media libraries itself: $(grep -E '^lib(av|sw|sndfile)' <<<"$program_needs" | tr '\n' ' ')"
fi
# (PulseAudio's own library brings libsndfile, but nothing the program links brings FFmpeg.)
if ldd "$program" | grep -qE '\<lib(avcodec|avformat|avfilter)\.so'; then
  fail "$program loads FFmpeg as it starts: $(ldd "$program" | grep -E 'lib(avcodec|avformat|avfilter)' | tr '\n' ' ')"
fi

# The filter library brings dozens of libraries of its own; a movie's opening loads the media
# module and never needs them, so only the filters module links it.
[ -e "$modules/kelvara-filters.so" ] || fail "no filters module in $modules"
if readelf -d "$modules/kelvara-media.so" | grep -q '\[libavfilter\.so'; then
  fail "$modules/kelvara-media.so links the filter library, which only kelvara-filters.so may"
fi

# No shared object the build made takes the name of a library the system has.
system_sonames="$(ldconfig -p | sed -n 's/^\t\([^ ]*\) (.*/\1/p' | sort -u)"
while IFS= read -r -d '' object; do
  soname="$(readelf -d "$object" 2>/dev/null | sed -n 's/.*(SONAME).*\[\(.*\)\]$/\1/p')"
  [ -n "$soname" ] || continue
  if grep -qxF "$soname" <<<"$system_sonames"; then
    fail "$object, built here, is named $soname like a library of the system"
  fi
done < <(find "$build" -type f \( -name '*.so' -o -name '*.so.*' \) -print0)

echo "the program and $(( ${#files[@]} - 1 )) modules link without library paths or stand-ins: ok"
