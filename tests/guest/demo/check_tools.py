#!/usr/bin/env python3
"""The demo's data tools against models of the hardware: textures decode through their colour
table to the image's 15-bit colours, ADPCM decodes (as the SPU decodes it, modelled here) to the
synthesised sound within a small error, and an MDEC picture decodes through the MDEC model of
the MDEC guest test (tests/guest/mdec/gen_mdec.py) close to the image it was made from."""
import math
import os
import struct
import subprocess
import sys
import tempfile

TOOLS = os.path.join(os.path.dirname(__file__), "..", "..", "..", "tools")
failures = []


def check(cond, what):
    if not cond:
        failures.append(what)


def tool(name, *args):
    return subprocess.run([sys.executable, os.path.join(TOOLS, name), *args], capture_output=True, text=True)


def write_ppm(path, w, h, pixels):
    with open(path, "wb") as f:
        f.write(b"P6\n# made by the test\n%d %d\n255\n" % (w, h) + bytes(c for p in pixels for c in p))


def texel(data, bpp, w, x, y):
    row = (w * bpp // 16) * 2
    word = struct.unpack_from("<H", data, y * row + (x * bpp // 16) * 2)[0]
    per = 16 // bpp
    return (word >> ((x % per) * bpp)) & ((1 << bpp) - 1) if bpp < 16 else word


def textures(tmp):
    w, h = 8, 4
    palette = [(255, 0, 255), (0, 0, 0), (255, 255, 255), (8, 16, 248), (200, 100, 50)]
    pixels = [palette[(x + 3 * y) % len(palette)] for y in range(h) for x in range(w)]
    src = os.path.join(tmp, "t.ppm")
    write_ppm(src, w, h, pixels)
    for bpp in (4, 8, 16):
        out = os.path.join(tmp, f"t{bpp}.tex")
        r = tool("mktexture.py", src, out, "--bpp", str(bpp))
        if not check(r.returncode == 0, f"mktexture {bpp}: {r.stderr}"):
            continue
        data = open(out, "rb").read()
        magic, depth, tw, th, n = struct.unpack_from("<IHHHH", data)
        check((magic, depth, tw, th) == (0x5854564D, bpp, w, h), f"{bpp}-bit header")
        check(n == (0 if bpp == 16 else 1 << bpp), f"{bpp}-bit table length {n}")
        table = struct.unpack_from(f"<{n}H", data, 12)
        body = data[12 + 2 * n:]
        for y in range(h):
            for x in range(w):
                r8, g8, b8 = pixels[y * w + x]
                # magenta is the transparent 0; black keeps its mask bit so it stays opaque
                want = 0 if (r8, g8, b8) == (255, 0, 255) else ((r8 >> 3) | (g8 >> 3) << 5 | (b8 >> 3) << 10) or 0x8000
                t = texel(body, bpp, w, x, y)
                got = t if bpp == 16 else table[t]
                check(got == want, f"{bpp}-bit texel ({x},{y}): {got:#06x}, expected {want:#06x}")
        check(bpp == 16 or table[0] == 0, f"{bpp}-bit: transparency is not colour 0")
    many = [(i * 13 % 256, i * 7 % 256, i) for i in range(17)]
    write_ppm(src, 17, 1, many)
    r = tool("mktexture.py", src, os.path.join(tmp, "x.tex"), "--bpp", "4")
    check(r.returncode == 1 and "17 colours do not fit a 4-bit table" in r.stderr, f"17 colours: {r.stderr!r}")
    write_ppm(src, 6, 1, many[:6])
    r = tool("mktexture.py", src, os.path.join(tmp, "x.tex"), "--bpp", "4")
    check(r.returncode == 1 and "width 6 is not a multiple of 4" in r.stderr, f"odd width: {r.stderr!r}")


FILTERS = [(0, 0), (60, 0), (115, -52), (98, -55), (122, -60)]


def spu_decode(blocks):
    """The SPU's decoder: per block a shift and filter, 28 signed nibbles, two samples of history."""
    out, old, older, flags = [], 0, 0, []
    for b in range(0, len(blocks), 16):
        shift, f = blocks[b] & 15, blocks[b] >> 4
        flags.append(blocks[b + 1])
        f0, f1 = FILTERS[f]
        for i in range(28):
            n = (blocks[b + 2 + i // 2] >> (4 * (i & 1))) & 15
            n = n - 16 if n & 8 else n
            s = ((n << 12) >> shift) + ((old * f0 + older * f1 + 32) >> 6)
            s = max(-32768, min(32767, s))
            out.append(s)
            older, old = old, s
    return out, flags


def adpcm(tmp):
    sounds = {
        "sine": [int(9000 * math.sin(i * 0.05)) for i in range(1000)],
        "steps": [(12000 if (i // 40) % 2 else -12000) for i in range(600)],
        "quiet": [int(40 * math.sin(i * 0.3)) for i in range(300)],
    }
    paths = []
    for name, s in sounds.items():
        p = os.path.join(tmp, name + ".pcm")
        with open(p, "wb") as f:
            f.write(struct.pack(f"<{len(s)}h", *s))
        paths.append(p)
    bank = os.path.join(tmp, "bank.bin")
    r = tool("mkadpcm.py", bank, *paths)
    if not check(r.returncode == 0, f"mkadpcm: {r.stderr}"):
        return
    data = open(bank, "rb").read()
    magic, count = struct.unpack_from("<II", data)
    check((magic, count) == (0x4E53564D, 3), "bank header")
    base = 8 + 8 * count
    for k, (name, s) in enumerate(sounds.items()):
        off, size = struct.unpack_from("<II", data, 8 + 8 * k)
        check(off % 16 == 0 and size == 16 * (math.ceil(len(s) / 28) + 1), f"{name}: offset {off} size {size}")
        decoded, flags = spu_decode(data[base + off:base + off + size])
        check(flags[-1] == 7 and all(f == 0 for f in flags[:-1]), f"{name}: block flags {flags[-3:]}")
        check(all(v == 0 for v in decoded[-28:]), f"{name}: the final block is not silent")
        signal = sum(v * v for v in s)
        noise = sum((a - b) ** 2 for a, b in zip(s, decoded))
        snr = 10 * math.log10(signal / max(noise, 1))
        check(snr > 20, f"{name}: {snr:.1f} dB signal to noise")


def mdec(tmp):
    sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "mdec"))
    import gen_mdec
    w, h = 32, 16
    pixels = [((x * 8) % 256, (y * 16) % 256, 255 - x * 6) if (x // 8 + y // 8) % 2 else (200, 40, 40)
              for y in range(h) for x in range(w)]
    src, out = os.path.join(tmp, "m.ppm"), os.path.join(tmp, "m.mdc")
    write_ppm(src, w, h, pixels)
    r = tool("mkmdec.py", src, out)
    if not check(r.returncode == 0, f"mkmdec: {r.stderr}"):
        return
    data = open(out, "rb").read()
    magic, mw, mh, n = struct.unpack_from("<IHHI", data)
    check((magic, mw, mh) == (0x444D564D, w, h) and len(data) == 268 + 4 * n, "MDEC header")
    upload = []
    for word in struct.unpack_from("<32I", data, 12):
        upload += [word & 0xFFFF, word >> 16]
    scale = [gen_mdec.s16(upload[8 * (i % 8) + i // 8]) >> 3 for i in range(64)]
    tables = data[140:268]
    stream = []
    for word in struct.unpack_from(f"<{n}I", data, 268):
        stream += [word & 0xFFFF, word >> 16]
    rgb = gen_mdec.decode(stream, list(tables[:64]), list(tables[64:]), scale, 2, False, False)
    check(len(rgb) == (w // 16) * (h // 16) * 768, f"{len(rgb) // 768} macroblocks decoded")
    err = 0
    for i in range(len(rgb) // 768):
        for y in range(16):
            for x in range(16):
                want = pixels[(y + 16 * (i // (w // 16))) * w + x + 16 * (i % (w // 16))]
                err += sum((rgb[768 * i + 3 * (16 * y + x) + c] - want[c]) ** 2 for c in range(3))
    psnr = 10 * math.log10(255 * 255 / max(err / (w * h * 3), 1e-9))
    check(psnr > 30, f"MDEC picture: {psnr:.1f} dB")
    write_ppm(src, 24, 16, [(0, 0, 0)] * (24 * 16))
    r = tool("mkmdec.py", src, out)
    check(r.returncode == 1 and "is not whole 16x16 macroblocks" in r.stderr, f"odd size: {r.stderr!r}")


def main():
    with tempfile.TemporaryDirectory() as tmp:
        textures(tmp)
        adpcm(tmp)
        mdec(tmp)
    for f in failures[:30]:
        print("FAIL", f)
    if failures:
        return 1
    print("PASS demo tools")
    return 0


if __name__ == "__main__":
    sys.exit(main())
