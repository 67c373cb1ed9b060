#!/usr/bin/env python3
"""Converts an image (binary PPM, P6) into a texture file for the GPU: 4- or 8-bit texels with a
colour table (CLUT), or 15-bit direct colour.

Output ("MVTX"): u32 magic, u16 bits per texel, u16 width, u16 height, u16 table length, the
table (15-bit colours), then the texels row by row, each row a whole number of 16-bit words.
The transparent key colour (default magenta) becomes colour 0x0000, which the GPU skips; any
other colour that would pack to 0x0000 (black) is kept opaque with the mask bit set."""

import argparse
import struct
import sys


def read_ppm(path):
    with open(path, "rb") as f:
        data = f.read()
    fields, at = [], 0
    while len(fields) < 4:
        while data[at:at + 1].isspace():
            at += 1
        if data[at:at + 1] == b"#":
            while data[at:at + 1] not in (b"\n", b""):
                at += 1
            continue
        start = at
        while not data[at:at + 1].isspace():
            at += 1
        fields.append(data[start:at])
    at += 1
    if fields[0] != b"P6" or int(fields[3]) != 255:
        raise ValueError(f"{path}: not a binary PPM with 8-bit channels")
    w, h = int(fields[1]), int(fields[2])
    pixels = data[at:at + w * h * 3]
    if len(pixels) != w * h * 3:
        raise ValueError(f"{path}: truncated pixel data")
    return w, h, [tuple(pixels[i:i + 3]) for i in range(0, len(pixels), 3)]


def to15(rgb, key):
    if rgb == key:
        return 0
    r, g, b = (c >> 3 for c in rgb)
    v = r | (g << 5) | (b << 10)
    return v if v else 0x8000


def convert(w, h, pixels, bpp, key):
    colours = [to15(p, key) for p in pixels]
    if bpp == 16:
        return [], colours
    table = []
    for c in colours:
        if c not in table:
            table.append(c)
    limit = 1 << bpp
    if len(table) > limit:
        raise ValueError(f"{len(table)} colours do not fit a {bpp}-bit table of {limit}")
    if 0 in table:  # keep transparency at index 0, as games expect
        table.remove(0)
        table.insert(0, 0)
    table += [0] * (limit - len(table))
    return table, [table.index(c) for c in colours]


def pack(w, h, bpp, table, texels):
    per_word = 16 // bpp
    if w % per_word:
        raise ValueError(f"width {w} is not a multiple of {per_word} for {bpp}-bit texels")
    out = bytearray(struct.pack("<IHHHH", 0x5854564D, bpp, w, h, len(table)))
    for c in table:
        out += struct.pack("<H", c)
    for y in range(h):
        row = texels[y * w:(y + 1) * w]
        for i in range(0, w, per_word):
            word = 0
            for k in range(per_word):
                word |= row[i + k] << (k * bpp)
            out += struct.pack("<H", word)
    if len(out) % 4:
        out += b"\0\0"
    return bytes(out)


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("image")
    ap.add_argument("output")
    ap.add_argument("--bpp", type=int, choices=(4, 8, 16), default=4)
    ap.add_argument("--key", default="255,0,255", help="transparent colour R,G,B")
    a = ap.parse_args()
    try:
        key = tuple(int(v) for v in a.key.split(","))
        w, h, pixels = read_ppm(a.image)
        table, texels = convert(w, h, pixels, a.bpp, key)
        data = pack(w, h, a.bpp, table, texels)
    except (OSError, ValueError) as e:
        print(f"mktexture: {e}", file=sys.stderr)
        sys.exit(1)
    with open(a.output, "wb") as f:
        f.write(data)


if __name__ == "__main__":
    main()
