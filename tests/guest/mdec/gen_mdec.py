#!/usr/bin/env python3
"""Writes the C data of the MDEC guest test: a scale table, quantisation tables, a run-length
coded stream of two colour macroblocks, and the 24-bit and 15-bit pixels that a plain model of
the console's arithmetic (written here, independently of the runtime) expects from it."""

import random
import sys

ZIGZAG = [0, 8, 1, 2, 9, 16, 24, 17, 10, 3, 4, 11, 18, 25, 32, 40, 33, 26, 19, 12, 5, 6, 13,
          20, 27, 34, 41, 48, 56, 49, 42, 35, 28, 21, 14, 7, 15, 22, 29, 36, 43, 50, 57, 58,
          51, 44, 37, 30, 23, 31, 38, 45, 52, 59, 60, 53, 46, 39, 47, 54, 61, 62, 55, 63]


def s16(v):
    v &= 0xFFFF
    return v - 0x10000 if v & 0x8000 else v


def s10(v):
    v &= 0x3FF
    return v - 0x400 if v & 0x200 else v


def s9(v):
    v &= 0x1FF
    return v - 0x200 if v & 0x100 else v


def wrap32(v):
    v &= 0xFFFFFFFF
    return v - 0x100000000 if v & 0x80000000 else v


def c8(v):
    return max(-128, min(127, v))


def cq(v):
    return max(-16384, min(16383, v))


def rnd(v):
    return 0 if v == 0 else (8 if v < 0 else -8)


def rle(data, pos, qt):
    blk = [0] * 64
    if pos >= len(data):
        return None, pos
    h = data[pos]
    pos += 1
    while h == 0xFE00 and pos < len(data):
        h = data[pos]
        pos += 1
    q, v = h >> 10, s10(h)
    blk[0] = cq(v * qt[0] * 16 + rnd(v) if qt[0] else v * 32)
    k = 0
    while pos < len(data):
        h = data[pos]
        pos += 1
        if h == 0xFE00:
            break
        k += (h >> 10) + 1
        if k > 63:
            break
        v = s10(h)
        f = qt[k] * q
        blk[ZIGZAG[k]] = cq(((v * f) & ~7) * 2 + rnd(v) if f else v * 32)
        if k == 63:
            break
    return blk, pos


def idct(b, s):
    p = [[0] * 8 for _ in range(8)]
    for i in range(8):
        for j in range(8):
            acc = wrap32(sum(b[8 * i + k] * s[8 * j + k] for k in range(8)))
            p[j][i] = s16(wrap32(acc + 0x4000) >> 15)
    out = [0] * 64
    for j in range(8):
        for m in range(8):
            acc = wrap32(sum(p[j][k] * s[8 * m + k] for k in range(8)))
            out[8 * j + m] = c8(s9(wrap32(acc + 0x4000) >> 15))
    return out


def rgb(y, cb, cr):
    r = c8(s9(y + ((359 * cr + 128) >> 8)))
    g = c8(s9(y + ((((-88 * cb) & ~31) + (-183 * cr) + 128) >> 8)))
    b = c8(s9(y + ((454 * cb + 128) >> 8)))
    return r, g, b


def decode(data, lum, chrom, scale, depth, signed, bit15):
    out = bytearray()
    pos = 0
    while True:
        blocks = []
        for n in range(6):
            blk, pos = rle(data, pos, chrom if n < 2 else lum)
            if blk is None:
                return bytes(out)
            blocks.append(idct(blk, scale))
        for y in range(16):
            for x in range(16):
                yb = 2 + (1 if x >= 8 else 0) + (2 if y >= 8 else 0)
                cy = blocks[yb][8 * (y % 8) + x % 8]
                cr = blocks[0][8 * (y // 2) + x // 2]
                cb = blocks[1][8 * (y // 2) + x // 2]
                comps = rgb(cy, cb, cr)
                if depth == 2:
                    out += bytes((c if signed else c + 128) & 0xFF for c in comps)
                else:
                    px = 0
                    for i, c in enumerate(comps):
                        u = c + 128
                        px |= min(((u & 0xFC) + 4) >> 3, 31) << (5 * i)
                    if bit15:
                        px ^= 0x8000
                    if signed:
                        px ^= 0x4210
                    out += bytes((px & 0xFF, px >> 8))


def words(halfwords):
    if len(halfwords) % 2:
        halfwords = halfwords + [0xFE00]
    return [halfwords[i] | (halfwords[i + 1] << 16) for i in range(0, len(halfwords), 2)]


def c_array(name, values):
    body = ",\n".join("  " + ", ".join("0x%08Xu" % v for v in values[i:i + 6])
                      for i in range(0, len(values), 6))
    return "const unsigned %s[%d] = {\n%s\n};\nconst int %s_words = %d;\n" % (
        name, len(values), body, name, len(values))


def main():
    r = random.Random(0x4D444543)
    upload = [r.randrange(-0x3000, 0x3000) & 0xFFFF for _ in range(64)]
    scale = [0] * 64
    for row in range(8):
        for col in range(8):
            scale[8 * row + col] = s16(upload[8 * col + row]) >> 3
    lum = [r.randrange(1, 17) for _ in range(64)]
    chrom = [r.randrange(0, 17) for _ in range(64)]
    data = []
    for _ in range(6 * 2):
        if r.random() < 0.3:
            data.append(0xFE00)
        data.append(((r.randrange(8)) << 10) | r.randrange(1024))
        k = 0
        while True:
            run = r.randrange(6)
            if k + run + 1 > 63:
                break
            k += run + 1
            data.append((run << 10) | r.randrange(1024))
        data.append(0xFE00)
    if len(data) % 2:
        data.insert(0, 0xFE00)
    stream = words(data)
    out24 = decode(data, lum, chrom, scale, 2, False, False)
    out15 = decode(data, lum, chrom, scale, 3, True, True)
    assert len(out24) == 2 * 768 and len(out15) == 2 * 512

    src = ["/* Generated by gen_mdec.py: do not edit. */"]
    src.append(c_array("mdec_scale_upload", words(upload)))
    src.append(c_array("mdec_quant_upload", [sum(t[i + k] << (8 * k) for k in range(4))
                                             for t in (lum, chrom) for i in range(0, 64, 4)]))
    src.append(c_array("mdec_stream", stream))
    src.append(c_array("mdec_expected24", [int.from_bytes(out24[i:i + 4], "little")
                                           for i in range(0, len(out24), 4)]))
    src.append(c_array("mdec_expected15", [int.from_bytes(out15[i:i + 4], "little")
                                           for i in range(0, len(out15), 4)]))
    with open(sys.argv[1], "w") as f:
        f.write("\n".join(src))


if __name__ == "__main__":
    main()
