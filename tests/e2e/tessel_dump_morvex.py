#!/usr/bin/env python3
"""Texture dumping into a Tessel-format pack through the real program, headless on the demo disc.

The pack folder starts empty; with dumping on and replacements off the round is played. The dump
of the floor tile is then found by its name, read here by the name grammar: a "texupload" of the
P4 tile, hashed with XXH3-64 (libxxhash through ctypes) over the tile's 8 x 32 texel halfwords as
the build's tile.tex holds them, its palette range the smallest and largest index that the named
region uses and its palette hash that of the first (last - first + 1) words of the tile's colour
table. Its pixels are the tile's art over that region, each colour widened from five bits; the PNG
holds one IDAT of stored blocks after 0x78 0x01, which zlib inflates. No temporary file remains,
and a second run leaves every dump as it was, byte for byte and with its time stamp."""
import argparse
import ctypes
import ctypes.util
import os
import re
import shutil
import struct
import sys
import zlib

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from hd_textures_morvex import tile_texture  # noqa: E402
from run_morvex import Fail, Install, check  # noqa: E402

_xxh = ctypes.CDLL(ctypes.util.find_library("xxhash") or "libxxhash.so.0")
_xxh.XXH3_64bits.restype = ctypes.c_uint64
_xxh.XXH3_64bits.argtypes = [ctypes.c_char_p, ctypes.c_size_t]


def xxh3(data):
    return _xxh.XXH3_64bits(data, len(data))


KINDS = {"texupload": 0, "texpage": 1}
FORMATS = {"P4": 0, "P8": 1, "C16": 2}
IMAGE_EXTENSIONS = (".png", ".jpg", ".jpeg", ".webp")


def number(text, base=10, bits=16):
    digits = "0123456789abcdefABCDEF" if base == 16 else "0123456789"
    check(text and all(c in digits for c in text), f"not a number: {text!r}")
    value = int(text, base)
    check(value < 1 << bits, f"too large: {text!r}")
    return value


def dimensions(text):
    w, _, h = text.partition("x")
    w, h = number(w), number(h)
    check(w and h, f"a zero side in {text!r}")
    return w, h


def parse_name(name):
    """A replacement name as a dict of its fields; Fail when it is not one."""
    check(len(name) <= 192 and "/" not in name and "\\" not in name, f"not a name: {name!r}")
    stem = name
    if "." in name:
        check(name[name.rfind("."):].lower() in IMAGE_EXTENSIONS, f"not an image: {name!r}")
        stem = name[:name.find(".")]
    f = stem.split("-")
    check(len(f) in (7, 10) and f[0] in KINDS, f"not a name: {name!r}")
    key = {"kind": KINDS[f[0]], "st": 0, "palette_hash": 0, "palette_min": 0, "palette_max": 0}
    fmt = f[1]
    if len(fmt) > 2 and fmt.startswith("ST"):
        key["st"], fmt = 1, fmt[2:]
    check(fmt in FORMATS, f"no format in {name!r}")
    key["format"] = FORMATS[fmt]
    check(len(f[2]) == 16, f"hash of {len(f[2])} digits")
    key["hash"] = number(f[2], 16, 64)
    at = 3
    if fmt != "C16":
        check(len(f) == 10 and len(f[3]) == 16, f"no palette hash in {name!r}")
        key["palette_hash"] = number(f[3], 16, 64)
        at = 4
    else:
        check(len(f) == 7, f"C16 with ten fields: {name!r}")
    key["width"], key["height"] = dimensions(f[at])
    key["x"], key["y"] = number(f[at + 1]), number(f[at + 2])
    key["w"], key["h"] = dimensions(f[at + 3])
    if fmt != "C16":
        check(f[at + 4].startswith("P"), f"no palette range in {name!r}")
        key["palette_min"], key["palette_max"] = number(f[at + 4][1:]), number(f[at + 5])
        check(key["palette_min"] <= key["palette_max"] < (16 if fmt == "P4" else 256), f"bad range in {name!r}")
    return key


def read_png(path):
    """(width, height, RGBA rows) of a dump: one IDAT of stored deflate blocks after 0x78 0x01."""
    with open(path, "rb") as f:
        data = f.read()
    check(data[:8] == b"\x89PNG\r\n\x1a\n", f"{path}: no PNG signature")
    at, chunks = 8, []
    while at < len(data):
        length, kind = struct.unpack_from(">I4s", data, at)
        body = data[at + 8:at + 8 + length]
        (crc,) = struct.unpack_from(">I", data, at + 8 + length)
        check(crc == zlib.crc32(kind + body), f"{path}: bad CRC in {kind!r}")
        chunks.append((kind, body))
        at += 12 + length
    kinds = [k for k, _ in chunks]
    check(kinds == [b"IHDR", b"IDAT", b"IEND"], f"{path}: chunks {kinds}")
    w, h, depth, colour, comp, filt, lace = struct.unpack(">IIBBBBB", chunks[0][1])
    check((depth, colour, comp, filt, lace) == (8, 6, 0, 0, 0), f"{path}: header {depth} {colour}")
    z = chunks[1][1]
    check(z[:2] == b"\x78\x01", f"{path}: zlib header {z[:2].hex()}")
    p, last = 2, 0
    while not last:  # every block stored
        last, kind = z[p] & 1, (z[p] >> 1) & 3
        check(kind == 0, f"{path}: a compressed block")
        n, nn = struct.unpack_from("<HH", z, p + 1)
        check(n ^ nn == 0xFFFF, f"{path}: block length check")
        p += 5 + n
    raw = zlib.decompress(z)
    row = 1 + 4 * w
    check(len(raw) == row * h and all(raw[r * row] == 0 for r in range(h)), f"{path}: rows")
    return w, h, [raw[r * row + 1:(r + 1) * row] for r in range(h)]


def widen(v):
    return ((v & 31) * 255 + 15) // 31


def check_tile_dump(path, key, table, texels):
    words = struct.unpack(f"<{len(texels) // 2}H", texels)
    palette = struct.unpack(f"<{len(table) // 2}H", table)
    index = lambda t, r: (words[r * 8 + t // 4] >> ((t % 4) * 4)) & 15  # noqa: E731
    region = [(t, r) for r in range(key["y"], key["y"] + key["h"]) for t in range(key["x"], key["x"] + key["w"])]
    used = [index(t, r) for t, r in region]
    check((key["palette_min"], key["palette_max"]) == (min(used), max(used)),
          f"palette range {key['palette_min']}..{key['palette_max']}, the region uses {min(used)}..{max(used)}")
    n = key["palette_max"] - key["palette_min"] + 1
    check(key["palette_hash"] == xxh3(table[:2 * n]), f"palette hash {key['palette_hash']:016X}")
    w, h, rows = read_png(path)
    check((w, h) == (key["w"], key["h"]), f"picture {w} x {h} for a name of {key['w']} x {key['h']}")
    for t, r in region:
        c = palette[index(t, r)]
        alpha = 0 if c == 0 else 143 if (c & 0x8000) and key["st"] else 255
        want = bytes((widen(c), widen(c >> 5), widen(c >> 10), alpha))
        got = rows[r - key["y"]][4 * (t - key["x"]):4 * (t - key["x"]) + 4]
        check(got == want, f"texel ({t}, {r}) is {got.hex()}, the art gives {want.hex()}")


def run(inst, pack, cards):
    env = {"PS1_BRINDLE_HD_TEXTURE_ROOT": pack, "PS1_BRINDLE_HD_DUMP": "1"}
    status, out, err = inst.run(["--headless", "--memcard-dir", cards, "--frames", "560"], env=env, timeout=180)
    check(status == 0, f"exit status {status}\n{out[-2000:]}\n{err[-3000:]}")
    check(re.search(rf"^morvex: texture pack '{re.escape(pack)}': 0 replacements, 0 ambiguous, 0 ignored$", out,
                    re.M), f"no pack line:\n{out[-2000:]}")
    check("tty: DEMO: scene round 1" in err, f"the round was not reached:\n{err[-3000:]}")


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--morvex", required=True)
    ap.add_argument("--bios-dir", required=True)
    ap.add_argument("--game-toml", required=True)
    ap.add_argument("--art-dir", required=True)
    a = ap.parse_args()
    inst = Install(a)
    try:
        shutil.copy2(a.game_toml, os.path.join(inst.dir, "game.toml"))
        table, texels = tile_texture(a.art_dir)
        pack = os.path.join(inst.root, "dump pack")
        os.makedirs(pack)
        cards = os.path.join(inst.root, "cards")
        run(inst, pack, cards)

        dumps = os.path.join(pack, "dumps")
        names = sorted(os.listdir(dumps))
        check(names, "nothing was dumped")
        check(not [n for n in names if ".partial-" in n], f"temporary files remain: {names}")
        keys = {n: parse_name(n) for n in names}
        tile = [n for n, k in keys.items()
                if (k["kind"], k["format"], k["hash"], k["width"], k["height"]) == (0, 0, xxh3(texels), 8, 32)]
        check(len(tile) == 1, f"no single dump of the tile (hash {xxh3(texels):016X}) among {names}")
        check_tile_dump(os.path.join(dumps, tile[0]), keys[tile[0]], table, texels)

        before = {n: (open(os.path.join(dumps, n), "rb").read(), os.stat(os.path.join(dumps, n)).st_mtime_ns)
                  for n in names}
        run(inst, pack, cards)
        after = sorted(os.listdir(dumps))
        check(not [n for n in after if ".partial-" in n], f"temporary files remain: {after}")
        for n, (data, stamp) in before.items():
            check(open(os.path.join(dumps, n), "rb").read() == data, f"{n} changed")
            check(os.stat(os.path.join(dumps, n)).st_mtime_ns == stamp, f"{n} was written again")
    except Fail as e:
        print("FAIL", e)
        return 1
    finally:
        inst.cleanup()
    print("PASS Tessel dumps through morvex")
    return 0


if __name__ == "__main__":
    sys.exit(main())
