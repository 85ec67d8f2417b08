#!/usr/bin/env bash
# Draws the app's icons: a white "Z" on a rounded blue square, at every size the bundle
# lists. Outside the rounded square every pixel is transparent (alpha 0), so the icon sits on
# any panel colour without a box around it. Needs ImageMagick (Debian's convert) and /usr/bin/python3 (for the .icns container,
# which this ImageMagick cannot write).
set -euo pipefail
cd "$(dirname "$0")"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
convert=/usr/bin/convert

# The gradient has no alpha channel of its own: without -alpha set, DstIn has nothing to cut
# and the corners stay opaque black. -compose Over again before drawing the "Z" on top.
"$convert" -size 1024x1024 gradient:'#4f8df7-#1d3fa0' -alpha set \
  \( -size 1024x1024 xc:none -fill white -draw "roundrectangle 48,48 975,975 200,200" \) \
  -compose DstIn -composite -compose Over \
  -fill white -draw "polygon 300,280 724,280 724,370 430,664 724,664 724,744 300,744 300,654 594,360 300,360" \
  "$work/master.png"
for size in 32 128 256 512; do
  "$convert" "$work/master.png" -resize "${size}x${size}" -depth 8 -strip -define png:exclude-chunks=date,time "PNG32:$work/$size.png"
done
cp "$work/32.png" 32x32.png
cp "$work/128.png" 128x128.png
cp "$work/256.png" 128x128@2x.png
"$convert" "$work/master.png" -depth 8 -define icon:auto-resize=256,128,48,32,16 icon.ico
/usr/bin/python3 - "$work" <<'PY'
import pathlib, struct, sys
work = pathlib.Path(sys.argv[1])
# icns: "icns", total length, then entries of type, length and PNG data.
entries = [(b"ic07", "128.png"), (b"ic08", "256.png"), (b"ic09", "512.png")]
body = b"".join(kind + struct.pack(">I", 8 + len(data)) + data
                for kind, data in ((k, (work / f).read_bytes()) for k, f in entries))
pathlib.Path("icon.icns").write_bytes(b"icns" + struct.pack(">I", 8 + len(body)) + body)
PY
