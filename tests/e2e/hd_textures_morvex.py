#!/usr/bin/env python3
"""A Hashes.ini texture pack through the real program, headless on the demo disc.

The pack holds one replacement keyed by the CRC-32 of the floor tile's texel halfwords and that of
its colour table, both computed here from the build's tile.tex. A pad script saves slot 0 in the
middle of the round: the slot's .hdres sidecar is read here as the "PHDR" blob ("PHDR", version 2,
the pack's identity as FNV-1a of its key set, then an "HDT1" block whose uploads include the
tile's, 8 x 32). Loading the slot at start with the same pack restores the residency without a
word; with a pack of another key set the program says it was not restored."""
import argparse
import os
import re
import shutil
import struct
import sys
import zlib

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from run_morvex import Fail, Install, check, expect_in_order  # noqa: E402

NOT_RESTORED = ("savestate: slot 0 HD texture residency not restored (different pack or VRAM); replacements "
                "resume on new uploads")


def tile_texture(art_dir):
    """The tile's colour table and texel halfwords, as tools/mktexture.py wrote them."""
    with open(os.path.join(art_dir, "tile.tex"), "rb") as f:
        data = f.read()
    magic, bpp, w, h, table_len = struct.unpack_from("<IHHHH", data)
    check(magic == 0x5854564D and bpp == 4 and (w, h) == (32, 32), "unexpected tile.tex header")
    table = data[12:12 + 2 * table_len]
    return table, data[12 + 2 * table_len:12 + 2 * table_len + (w // 4) * h * 2]


def png(w, h, rgba):
    """A solid w x h RGBA PNG."""
    raw = b"".join(b"\0" + bytes(rgba) * w for _ in range(h))

    def chunk(kind, body):
        return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body))
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, 8, 6, 0, 0, 0)) +
            chunk(b"IDAT", zlib.compress(raw)) + chunk(b"IEND", b""))


def make_pack(folder, keys):
    """A pack folder with a red 64 x 64 image for each (texture, CLUT) key and a Hashes.ini naming
    the first."""
    os.makedirs(folder)
    for tex, clut in keys:
        with open(os.path.join(folder, f"{tex:08X}-{clut:08X}.png"), "wb") as f:
            f.write(png(64, 64, (255, 0, 0, 255)))
    with open(os.path.join(folder, "Hashes.ini"), "w") as f:
        f.write(f"{keys[0][0]:08X}-{keys[0][1]:08X}=floor\n")


def identity(keys):
    """FNV-1a 32 over the sorted keys (texture << 32 | CLUT), each low byte first; 0 becomes 1."""
    h = 0x811C9DC5
    for key in sorted((t << 32) | c for t, c in keys):
        for b in key.to_bytes(8, "little"):
            h = ((h ^ b) * 0x01000193) & 0xFFFFFFFF
    return h or 1


def read_residency(path):
    """The "PHDR" blob: its header fields and the "HDT1" block's uploads (sequence, CRC-32, width,
    height, fragments)."""
    with open(path, "rb") as f:
        data = f.read()
    check(len(data) >= 16 + 24, f"{path}: {len(data)} bytes")
    magic, version, vram_crc, ident = struct.unpack_from("<4sIII", data)
    state = data[16:]
    smagic, sversion, next_lo, next_hi, count, reserved = struct.unpack_from("<4sIIIII", state)
    check(smagic == b"HDT1" and sversion == 1 and reserved == 0, f"tracking state header {state[:24]!r}")
    uploads, at = [], 24
    for _ in range(count):
        seq_lo, seq_hi, crc, w, h, n = struct.unpack_from("<IIIHHI", state, at)
        at += 20
        frags = [struct.unpack_from("<6H", state, at + 12 * k) for k in range(n)]
        at += 12 * n
        uploads.append(((seq_hi << 32) | seq_lo, crc, w, h, frags))
    check(at == len(state), f"the tracking state has {len(state) - at} bytes left over")
    check((next_hi << 32 | next_lo) > max([u[0] for u in uploads], default=0), "next sequence not above the uploads")
    return magic, version, vram_crc, ident, uploads


def run(inst, args, env):
    status, out, err = inst.run(["--headless", *args], env=env, timeout=180)
    check(status == 0, f"exit status {status}\n{out[-2000:]}\n{err[-3000:]}")
    return out, err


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
        key = (zlib.crc32(texels), zlib.crc32(table))
        pack = os.path.join(inst.root, "floor pack")
        make_pack(pack, [key])
        other = os.path.join(inst.root, "other pack")
        make_pack(other, [key, (0x12345678, 0)])
        cards = os.path.join(inst.root, "cards")
        env = {"PS1_BRINDLE_HD_TEXTURE_ROOT": pack, "PS1_BRINDLE_HD_REPLACEMENTS": "1"}

        script = os.path.join(inst.root, "save pad.txt")
        with open(script, "w") as f:
            f.write("500 save 0\n")
        out, err = run(inst, ["--memcard-dir", cards, "--pad-script", script, "--frames", "560"], env)
        expect_in_order(out, [rf"^morvex: texture pack '{re.escape(pack)}': 1 replacements, 0 ambiguous, 0 ignored$"])
        expect_in_order(err, [r"^tty: DEMO: scene round 1$", r"^savestate: SAVED slot 0 "])
        m = re.search(r"^savestate: SAVED slot 0 @ pc=0x[0-9A-F]{8} -> (.*\.pst)$", err, re.M)
        check(m, f"no SAVED line:\n{err[-3000:]}")
        sidecar = m.group(1)[:-len(".pst")] + ".hdres"
        check(os.path.exists(sidecar), f"no {sidecar}")
        magic, version, _, ident, uploads = read_residency(sidecar)
        check(magic == b"PHDR" and version == 2, f"residency header {magic!r} {version}")
        check(ident == identity([key]), f"identity {ident:#x}, the key set gives {identity([key]):#x}")
        tile = [u for u in uploads if u[1] == key[0]]
        check(tile and (tile[0][2], tile[0][3]) == (8, 32), f"no 8 x 32 upload of CRC {key[0]:08X} in {uploads}")

        out, err = run(inst, ["--memcard-dir", cards, "--frames", "60"], {**env, "PSX_LOAD_SLOT": "0"})
        check(re.search(r"^savestate: LOADED slot 0 ", err, re.M), f"slot 0 was not loaded:\n{err[-3000:]}")
        check("HD texture residency not restored" not in err, f"the same pack's residency was refused:\n{err[-3000:]}")

        out, err = run(inst, ["--memcard-dir", cards, "--frames", "60"],
                       {**env, "PSX_LOAD_SLOT": "0", "PS1_BRINDLE_HD_TEXTURE_ROOT": other})
        check(re.search(r"^savestate: LOADED slot 0 ", err, re.M), f"slot 0 was not loaded:\n{err[-3000:]}")
        check(NOT_RESTORED in err.splitlines(), f"no refusal line for another pack:\n{err[-3000:]}")
    except Fail as e:
        print("FAIL", e)
        return 1
    finally:
        inst.cleanup()
    print("PASS HD textures through morvex")
    return 0


if __name__ == "__main__":
    sys.exit(main())
