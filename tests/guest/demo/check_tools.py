#!/usr/bin/env python3
"""The demo's data tools against models of the hardware: textures decode through their colour
table to the image's 15-bit colours, ADPCM decodes (as the SPU decodes it, modelled here) to the
synthesised sound within a small error, XA-ADPCM sectors decode (as the drive decodes them,
modelled here) to each channel's sound and lie on the disc as Form 2 sectors, and an MDEC picture decodes through the MDEC model of
the MDEC guest test (tests/guest/mdec/gen_mdec.py) close to the image it was made from."""
import math
import os
import struct
import subprocess
import sys
import tempfile

TOOLS = os.path.join(os.path.dirname(__file__), "..", "..", "..", "tools")
sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "hello"))
from check_disc import edc  # noqa: E402  (the sector checker's own EDC model)
failures = []


def check(cond, what):
    if not cond:
        failures.append(what)
    return cond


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


XA_FILTERS = FILTERS[:4]


def xa_decode_channel(sectors):
    """The drive's XA decoder for one 4-bit stereo channel: per sound group the unit parameters
    at bytes 4-11 (shift 12 - low nibble, filter from the high nibble), 28 rows of four bytes with
    units 2k and 2k + 1 in the low and high nibbles of byte k; even units left, odd right; the
    two histories run on from group to group and sector to sector."""
    hist = [[0, 0], [0, 0]]
    left, right = [], []
    for data in sectors:
        for g in range(18):
            group = data[128 * g:128 * (g + 1)]
            for pair in range(4):
                for side, out in ((0, left), (1, right)):
                    unit = 2 * pair + side
                    p = group[4 + unit]
                    shift = max(0, 12 - (p & 15))
                    c0, c1 = XA_FILTERS[(p >> 4) & 3]
                    h = hist[side]
                    for j in range(28):
                        n = (group[16 + 4 * j + unit // 2] >> (4 * (unit & 1))) & 15
                        n = n - 16 if n & 8 else n
                        v = max(-32768, min(32767, (n << shift) + ((h[0] * c0 + h[1] * c1 + 32) >> 6)))
                        h[1], h[0] = h[0], v
                        out.append(v)
    return left, right


def snr_db(want, got):
    signal = sum(v * v for v in want)
    noise = sum((a - b) ** 2 for a, b in zip(want, got))
    return 10 * math.log10(signal / max(noise, 1))


def xa(tmp):
    # channel 0: three sectors' worth and a bit; channel 1: just over one sector; 2-7 absent
    ch = [[(int(8000 * math.sin(i * 0.07)), int(6000 * math.sin(i * 0.011 + 1))) for i in range(2 * 2016 + 300)],
          [((12000 if (i // 50) % 2 else -12000), int(3000 * math.sin(i * 0.2))) for i in range(2016 + 10)]]
    paths = []
    for k, frames in enumerate(ch):
        p = os.path.join(tmp, f"xa{k}.pcm")
        with open(p, "wb") as f:
            f.write(b"".join(struct.pack("<hh", l, r) for l, r in frames))
        paths.append(p)
    out = os.path.join(tmp, "m.xa")
    r = tool("mkxa.py", out, *paths, "--file", "7")
    if not check(r.returncode == 0, f"mkxa: {r.stderr}"):
        return None
    data = open(out, "rb").read()
    check(len(data) == 3 * 8 * 2336, f"XA file of {len(data)} bytes, expected three cycles of eight sectors")
    per_channel = [[] for _ in range(8)]
    for n in range(len(data) // 2336):
        sec = data[2336 * n:2336 * (n + 1)]
        sub = sec[0:4]
        last = n >= 2 * 8
        want = bytes([7, n % 8, 0xE5 if last else 0x64, 0x01])
        check(sub == want and sec[4:8] == want, f"sector {n}: subheader {sub.hex()} {sec[4:8].hex()}, expected {want.hex()}")
        body = sec[8:8 + 2324]
        for g in range(18):
            grp = body[128 * g:128 * (g + 1)]
            check(grp[0:4] == grp[4:8] and grp[12:16] == grp[8:12], f"sector {n} group {g}: parameter copies")
        check(body[2304:] == bytes(20), f"sector {n}: the bytes after the sound groups are not zero")
        per_channel[n % 8].append(body[:2304])
    for k, frames in enumerate(ch):
        left, right = xa_decode_channel(per_channel[k])
        for side, got in ((0, left), (1, right)):
            check(len(got) == 2016 * len(per_channel[k]), f"XA channel {k}: {len(got)} frames decoded")
            want = [f[side] for f in frames] + [0] * (len(got) - len(frames))  # padded with silence
            db = snr_db(want, got)
            check(db > 20, f"XA channel {k} side {side}: {db:.1f} dB signal to noise")
    for k in range(2, 8):
        left, right = xa_decode_channel(per_channel[k])
        check(not any(left) and not any(right), f"XA channel {k}: not silent")
    r = tool("mkxa.py", out, *([paths[0]] * 9))
    check(r.returncode != 0 and "9 channels" in r.stderr, f"nine channels: {r.stderr!r}")
    r = tool("mkxa.py", out, os.path.join(tmp, "none.pcm"))
    check(r.returncode != 0 and "none.pcm" in r.stderr, f"missing input: {r.stderr!r}")
    return out


def iso_file(image, sectors, name):
    """The (first sector, size) of a root file, read from the disc's own directory."""
    def user(lba):
        return image[2352 * lba + 24:2352 * lba + 24 + 2048]
    pvd = user(16)
    root, size = struct.unpack_from("<I", pvd, 158)[0], struct.unpack_from("<I", pvd, 166)[0]
    d = b"".join(user(root + i) for i in range((size + 2047) // 2048))
    pos = 0
    while pos < len(d):
        if d[pos] == 0:
            pos = (pos // 2048 + 1) * 2048
            continue
        rec = d[pos:pos + d[pos]]
        if rec[33:33 + rec[32]].split(b";")[0] == name:
            return struct.unpack_from("<I", rec, 2)[0], struct.unpack_from("<I", rec, 10)[0]
        pos += d[pos]
    return None


def xa_disc(tmp, xa_path):
    """An XA file laid onto a disc: Form 2 sectors where the directory says the file is."""
    if not xa_path:
        return
    other = os.path.join(tmp, "other.bin")
    with open(other, "wb") as f:
        f.write(bytes(range(256)) * 8)
    base = os.path.join(tmp, "disc", "xa")
    r = tool("mkdisc.py", "--out", base, "--file", f"DATA.BIN={other}", "--xa", f"MUSIC.XA={xa_path}")
    if not check(r.returncode == 0, f"mkdisc --xa: {r.stderr}"):
        return
    image = open(base + ".bin", "rb").read()
    xa_data = open(xa_path, "rb").read()
    count = len(xa_data) // 2336
    found = iso_file(image, len(image) // 2352, b"MUSIC.XA")
    if not check(found is not None, "MUSIC.XA is not in the disc's directory"):
        return
    first, size = found
    check(size == count * 2048, f"MUSIC.XA's directory size {size}, expected {count} x 2,048")
    bcd = lambda v: (v // 10) << 4 | v % 10  # noqa: E731
    for n in range(count):
        lba = first + n
        s = image[2352 * lba:2352 * (lba + 1)]
        a = lba + 150
        head = bytes([bcd(a // 4500), bcd(a // 75 % 60), bcd(a % 75), 2])
        check(s[0:12] == b"\0" + b"\xff" * 10 + b"\0" and s[12:16] == head, f"XA sector {n}: sync or header")
        check(s[16:2348] == xa_data[2336 * n:2336 * n + 2332], f"XA sector {n}: subheader or data")
        check(struct.unpack_from("<I", s, 2348)[0] == edc(s[16:2348]), f"XA sector {n}: EDC")
    at, _ = iso_file(image, 0, b"DATA.BIN")
    s = image[2352 * at:2352 * (at + 1)]
    check(s[18] == 0x89 and s[24:24 + 2048] == bytes(range(256)) * 8, "the data file beside it is not Form 1 data")
    bad = os.path.join(tmp, "bad.xa")
    with open(bad, "wb") as f:
        f.write(xa_data[:2336] + xa_data[:100])
    r = tool("mkdisc.py", "--out", base, "--xa", f"MUSIC.XA={bad}")
    check(r.returncode != 0 and "whole number" in r.stderr, f"partial XA sector: {r.stderr!r}")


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
        xa_disc(tmp, xa(tmp))
        mdec(tmp)
    for f in failures[:30]:
        print("FAIL", f)
    if failures:
        return 1
    print("PASS demo tools")
    return 0


if __name__ == "__main__":
    sys.exit(main())
