#!/usr/bin/env bash
# imgprobe against files made by PIL and img2webp; its PNG output must pass
# pngcheck and carry the Make exiftool reads.
set -euo pipefail
tool=$1
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
cd "$dir"
/usr/bin/python3 - <<'PY'
from PIL import Image
a = Image.new("RGBA", (30, 20), (200, 10, 10, 255)); a.save("a.png")
b = Image.new("RGBA", (30, 20), (10, 200, 10, 128)); b.save("b.png")
a.convert("RGB").save("a.jpg")
PY
img2webp -loop 0 -lossless a.png b.png -o anim.webp >/dev/null 2>&1
[[ "$("$tool" a.png)" == "png 4 30x20 animated=false" ]]
[[ "$("$tool" a.jpg)" == "jpeg 4 30x20 animated=false" ]]
[[ "$("$tool" anim.webp --first-frame first.png)" == "webp 4 30x20 animated=true" ]]
pngcheck -q first.png
"$tool" a.png --addexif tagged.png >/dev/null
pngcheck -q tagged.png
[[ "$(exiftool -s3 -Make tagged.png)" == "Vela" ]]
if "$tool" nothing.txt 2>/dev/null; then exit 1; fi
echo ok
