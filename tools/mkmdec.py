#!/usr/bin/env python3
"""Encodes an image (binary PPM, P6, sides multiples of 16) into an MDEC picture: 16x16
macroblocks in rows, each as six 8x8 blocks (Cr, Cb at half resolution, then the four Y blocks),
through the forward DCT, quantisation and the run-length codes the MDEC decodes.

Output ("MVMD"): u32 magic, u16 width, u16 height, u32 stream words, the scale table as uploaded
with MDEC command 3 (32 words), the quantisation tables as uploaded with command 2 (luma then
chroma, 32 words), then the stream (halfwords, each block ending with 0xFE00)."""

import argparse
import math
import os
import struct
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from mktexture import read_ppm  # noqa: E402

ZIGZAG = [0, 8, 1, 2, 9, 16, 24, 17, 10, 3, 4, 11, 18, 25, 32, 40, 33, 26, 19, 12, 5, 6, 13,
          20, 27, 34, 41, 48, 56, 49, 42, 35, 28, 21, 14, 7, 15, 22, 29, 36, 43, 50, 57, 58,
          51, 44, 37, 30, 23, 31, 38, 45, 52, 59, 60, 53, 46, 39, 47, 54, 61, 62, 55, 63]
Q_SCALE = 2
# Quantisation steps by zig-zag position: fine for the low frequencies, coarser above.
LUMA = [4] + [min(63, 6 + k // 3) for k in range(1, 64)]
CHROMA = [4] + [min(63, 8 + k // 2) for k in range(1, 64)]
# Orthonormal DCT basis: T[k][n] = c(k) cos((2n + 1) k pi / 16).
T = [[(math.sqrt(0.125) if k == 0 else 0.5) * math.cos((2 * n + 1) * k * math.pi / 16) for n in range(8)]
     for k in range(8)]


def scale_upload():
    """Scale table entry (k, n) = 2^15 * c'(k) cos((2n + 1) k pi / 16), c'(0) = sqrt(1/2), else 1."""
    vals = []
    for k in range(8):
        for n in range(8):
            c = math.sqrt(0.5) if k == 0 else 1.0
            vals.append(max(-32768, min(32767, round(32768 * c * math.cos((2 * n + 1) * k * math.pi / 16)))) & 0xFFFF)
    return [vals[i] | vals[i + 1] << 16 for i in range(0, 64, 2)]


def quant_upload():
    b = bytes(LUMA + CHROMA)
    return [int.from_bytes(b[i:i + 4], "little") for i in range(0, 128, 4)]


def dct(block):
    """D[v][h] for pixel rows (v) and columns (h)."""
    rows = [[sum(block[8 * r + n] * T[h][n] for n in range(8)) for h in range(8)] for r in range(8)]
    return [[sum(rows[n][h] * T[v][n] for n in range(8)) for h in range(8)] for v in range(8)]


def s10(v):
    return max(-512, min(511, v)) & 0x3FF


def encode_block(block, table):
    d = dct(block)
    # The decoder's natural index is 8 * horizontal + vertical frequency; DC is dequantised as
    # v * step * 16 and the rest as about 2 * v * step * scale, against an inverse transform of
    # gain 1/16.
    out = [(Q_SCALE << 10) | s10(round(d[0][0] / table[0]))]
    run = 0
    for k in range(1, 64):
        n = ZIGZAG[k]
        v = round(8 * d[n % 8][n // 8] / (table[k] * Q_SCALE))
        if v == 0:
            run += 1
            continue
        out.append((run << 10) | s10(v))
        run = 0
    out.append(0xFE00)
    return out


def encode(w, h, pixels):
    def comps(x, y):
        r, g, b = pixels[y * w + x]
        yy = 0.299 * r + 0.587 * g + 0.114 * b
        return yy - 128, (b - yy) / 1.772, (r - yy) / 1.402

    stream = []
    for my in range(0, h, 16):
        for mx in range(0, w, 16):
            c = [[comps(mx + x, my + y) for x in range(16)] for y in range(16)]
            cr = [sum(c[2 * y + dy][2 * x + dx][2] for dy in (0, 1) for dx in (0, 1)) / 4 for y in range(8) for x in range(8)]
            cb = [sum(c[2 * y + dy][2 * x + dx][1] for dy in (0, 1) for dx in (0, 1)) / 4 for y in range(8) for x in range(8)]
            stream += encode_block(cr, CHROMA) + encode_block(cb, CHROMA)
            for by, bx in ((0, 0), (0, 8), (8, 0), (8, 8)):
                stream += encode_block([c[by + y][bx + x][0] for y in range(8) for x in range(8)], LUMA)
    if len(stream) % 2:
        stream.append(0xFE00)
    return [stream[i] | stream[i + 1] << 16 for i in range(0, len(stream), 2)]


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("image")
    ap.add_argument("output")
    a = ap.parse_args()
    try:
        w, h, pixels = read_ppm(a.image)
        if w % 16 or h % 16:
            raise ValueError(f"{a.image}: {w}x{h} is not whole 16x16 macroblocks")
    except (OSError, ValueError) as e:
        print(f"mkmdec: {e}", file=sys.stderr)
        sys.exit(1)
    words = encode(w, h, pixels)
    out = struct.pack("<IHHI", 0x444D564D, w, h, len(words))
    out += struct.pack("<32I", *scale_upload()) + struct.pack("<32I", *quant_upload())
    out += struct.pack(f"<{len(words)}I", *words)
    with open(a.output, "wb") as f:
        f.write(out)


if __name__ == "__main__":
    main()
