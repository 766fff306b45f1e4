#!/usr/bin/env bash
# The person masks of our interpreter beside the model's own web solution (the same npm package's
# JavaScript and WebAssembly, in headless Chromium), on photographs of people: scikit-image's
# sample portraits and the stored test photograph. At most 1 % of mask pixels may differ by more
# than 0.1. Slow and needs chromium, python3-skimage and python3-pil (`make deps-bench`); not part
# of `make test`.
#   bench/segmentation-reference/run.sh [BUILD]   (BUILD: a build with bench_segmentation; build/bench)
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/../.." && pwd)"
build="${1:-$root/build/bench}"
bench="$build/bench/bench_segmentation"
[ -x "$bench" ] || { echo "no $bench: build the target bench_segmentation first" >&2; exit 2; }
browser="$(command -v chromium || command -v chromium-browser || true)"
[ -n "$browser" ] || { echo "chromium is not installed" >&2; exit 2; }

work="$(mktemp -d)"
trap 'kill "${server:-}" 2>/dev/null || true; [ -n "${KEEP:-}" ] || rm -rf "$work"; [ -z "${KEEP:-}" ] || echo "kept $work"' EXIT
"$root/scripts/fetch-models.sh" "$work/models" # the same checked package
mkdir -p "$work/site/pkg" "$work/site/pictures"
( cd "$work" && npm pack --silent "@mediapipe/selfie_segmentation@$(awk '$1 == "version" { print $2 }' "$root/resources/models/selfie-segmentation.txt")" >/dev/null )
tar -xzf "$work"/*.tgz -C "$work/site/pkg" --strip-components=1 --no-same-owner
cp "$here/page.html" "$work/site/"

# Photographs of people, each at most 512 pixels wide.
/usr/bin/python3 - "$work/site/pictures" "$root/tests/platform/segmentation/fixtures/astronaut.jpg" <<'PY'
import sys
from PIL import Image
import skimage.data
out = sys.argv[1]
Image.fromarray(skimage.data.astronaut()).save(f"{out}/astronaut.png")
Image.fromarray(skimage.data.camera()).convert("RGB").save(f"{out}/camera.png")
Image.open(sys.argv[2]).convert("RGB").save(f"{out}/astronaut-small.png")
PY

port=$((20000 + RANDOM % 20000))
( cd "$work/site" && exec /usr/bin/python3 -m http.server "$port" --bind 127.0.0.1 >/dev/null 2>&1 ) &
server=$!
sleep 1

status=0
for picture in "$work"/site/pictures/*.png; do
  name="$(basename "$picture")"
  # Headless Chromium sometimes dumps the page before the solution answers (its GPU process
  # failing to start, or virtual time running out): ask again a few times.
  for attempt in 1 2 3 4; do
    dom="$("$browser" --headless --no-sandbox --use-gl=swiftshader --enable-unsafe-swiftshader --virtual-time-budget=60000 \
            --user-data-dir="$work/profile" --dump-dom "http://127.0.0.1:$port/page.html?picture=pictures/$name" 2>/dev/null)"
    b64="$(printf '%s' "$dom" | sed -n 's:.*<pre id="mask">\([^<]*\)</pre>.*:\1:p')"
    error="$(printf '%s' "$dom" | sed -n 's:.*<pre id="error">\([^<]*\)</pre>.*:\1:p')"
    [ -z "$b64" ] && [ -z "$error" ] || break
  done
  if [ -z "$b64" ]; then
    echo "$name: the web solution gave no mask: ${error:-no answer in $attempt tries}"
    status=1
    continue
  fi
  printf '%s' "$b64" | base64 -d >"$work/reference-$name"
  "$bench" --mask "$picture" "$work/ours-$name" --models "$work/models"
  /usr/bin/python3 "$here/compare.py" "$work/reference-$name" "$work/ours-$name" 0.01 || status=1
done
exit "$status"
