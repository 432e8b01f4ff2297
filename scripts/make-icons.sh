#!/usr/bin/env bash
# Renders every packaging icon from the one vector source, icons/icon.svg:
# 32x32.png, 128x128.png, 256x256.png (also the window icon compiled into the
# executable), icon.ico (16, 24, 32, 48, 64, 256) and icon.icns (16 to 256).
# The output is byte-for-byte reproducible: PNGs are re-encoded as plain RGBA
# without ancillary chunks (no timestamps, no background hints).
#   scripts/make-icons.sh [OUTPUT_DIR]     default: icons/
set -euo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
out="${1:-$root/icons}"
svg="$root/icons/icon.svg"
pack="$root/scripts/icon_pack.py"
command -v rsvg-convert >/dev/null || { echo "rsvg-convert missing (apt-get install librsvg2-bin)" >&2; exit 1; }

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

# Each size is rendered from the vector source, not scaled from another PNG.
for size in 16 24 32 48 64 128 256; do
  rsvg-convert --width "$size" --height "$size" --format png "$svg" --output "$work/raw-$size.png"
  python3 "$pack" rgba "$work/raw-$size.png" "$work/$size.png"
done

mkdir -p "$out"
for size in 32 128 256; do cp "$work/$size.png" "$out/${size}x${size}.png"; done
python3 "$pack" ico "$out/icon.ico" "$work"/{16,24,32,48,64,256}.png
python3 "$pack" icns "$out/icon.icns" icp4="$work/16.png" icp5="$work/32.png" icp6="$work/64.png" \
  ic07="$work/128.png" ic08="$work/256.png"
