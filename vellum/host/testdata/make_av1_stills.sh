#!/bin/sh
# Makes the lossless AV1 stills the icon tests decode. Run once by hand (needs Debian's aom-tools);
# the outputs are committed, so building and testing need no encoder.
#   still_8x6.obu: 8x6, Y = 16 + 4 * (8y + x), U = 40 + 16 * (3 * (y/2) + x/2), V = 220 - 12 * (same)
#   still_3x3.obu: 3x3, Y = 128, chroma 2x2 with U = 60, 90, 120, 150 and V = 200, 170, 140, 110
#   still_4x4_444.obu, still_4x4_10bit.obu: mid grey in layouts the icon decoder refuses
set -eu
cd "$(dirname "$0")"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
python3 - "$tmp" <<'PY'
import sys
out = sys.argv[1]
y = bytes(16 + 4 * (8 * r + c) for r in range(6) for c in range(8))
k = [3 * r + c for r in range(3) for c in range(4)]
u = bytes(40 + 16 * (3 * (i // 4) + i % 4) for i in range(12))
v = bytes(220 - 12 * (3 * (i // 4) + i % 4) for i in range(12))
open(f"{out}/8x6.yuv", "wb").write(y + u + v)
open(f"{out}/444.yuv", "wb").write(bytes([128] * 48))
open(f"{out}/10bit.yuv", "wb").write(bytes([0, 2] * 24))
open(f"{out}/3x3.yuv", "wb").write(bytes([128] * 9) + bytes([60, 90, 120, 150]) + bytes([200, 170, 140, 110]))
PY
enc() {
  aomenc --quiet --obu --lossless=1 --limit=1 --i420 --input-bit-depth=8 --bit-depth=8 \
    --full-still-picture-hdr -w "$1" -h "$2" -o "$3" "$4"
}
enc 8 6 still_8x6.obu "$tmp/8x6.yuv"
enc 3 3 still_3x3.obu "$tmp/3x3.yuv"
aomenc --quiet --obu --lossless=1 --limit=1 --i444 --profile=1 --input-bit-depth=8 --bit-depth=8 \
  --full-still-picture-hdr -w 4 -h 4 -o still_4x4_444.obu "$tmp/444.yuv"
aomenc --quiet --obu --lossless=1 --limit=1 --i420 --input-bit-depth=10 --bit-depth=10 \
  --full-still-picture-hdr -w 4 -h 4 -o still_4x4_10bit.obu "$tmp/10bit.yuv"
