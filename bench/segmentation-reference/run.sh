#!/usr/bin/env bash
# The person masks of our interpreter beside the model's own web solution (the same npm package's
# JavaScript and WebAssembly, in headless Chromium), on photographs of people: scikit-image's
# sample portraits and the stored test photograph, square ones by the square model and wide ones
# by the landscape model, as the cameras get them. At most 1 % of mask pixels may differ by more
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

# Photographs of people, one larger than the model's input by an uneven ratio (at exactly twice
# its size, the model's bilinear sampling and a block mean give the same input).
/usr/bin/python3 - "$work/site/pictures" "$root/tests/platform/segmentation/fixtures/astronaut.jpg" <<'PY'
import sys
from PIL import Image
import skimage.data
out = sys.argv[1]
Image.fromarray(skimage.data.astronaut()).save(f"{out}/astronaut.png")
Image.fromarray(skimage.data.astronaut()).resize((800, 800), Image.LANCZOS).save(f"{out}/astronaut-large.png")
Image.fromarray(skimage.data.camera()).convert("RGB").save(f"{out}/camera.png")
Image.open(sys.argv[2]).convert("RGB").save(f"{out}/astronaut-small.png")
# Wide pictures get the landscape model: the stored photograph in a grey 16:9 frame (the test's
# stored reference, tests/platform/segmentation/fixtures/astronaut-wide-mask.png, is this one's),
# and the top of the portrait.
wide = Image.new("RGB", (284, 160), (128, 128, 128))
wide.paste(Image.open(sys.argv[2]).convert("RGB"), (62, 0))
wide.save(f"{out}/astronaut-wide.png")
Image.fromarray(skimage.data.astronaut()).crop((0, 0, 512, 288)).save(f"{out}/astronaut-top-wide.png")
PY

port=$((20000 + RANDOM % 20000))
( cd "$work/site" && exec /usr/bin/python3 -m http.server "$port" --bind 127.0.0.1 >/dev/null 2>&1 ) &
server=$!
sleep 1

status=0
for picture in "$work"/site/pictures/*.png; do
  name="$(basename "$picture")"
  model=0
  case "$name" in *-wide.png) model=1 ;; esac
  if ! /usr/bin/python3 "$here/webmask.py" "$browser" "http://127.0.0.1:$port/page.html?picture=pictures/$name&model=$model" \
         "$work/reference-$name" "$work/profile-$name" 2>"$work/error"; then
    echo "$name: the web solution gave no mask: $(cat "$work/error")"
    status=1
    continue
  fi
  "$bench" --mask "$picture" "$work/ours-$name" --models "$work/models"
  /usr/bin/python3 "$here/compare.py" "$work/reference-$name" "$work/ours-$name" 0.01 || status=1
done
exit "$status"
