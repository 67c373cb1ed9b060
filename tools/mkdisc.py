#!/usr/bin/env python3
"""Builds a disc image from files: ISO9660 (genisoimage) in 2,352-byte Mode 2 Form 1 sectors with a
.cue sheet, XA files (tools/mkxa.py) as Mode 2 Form 2 sectors, optional CD-DA tracks from raw PCM,
and optionally a .chd (chdman)."""

import argparse
import operator
import os
import re
import shutil
import struct
import subprocess
import sys
import tempfile

USER = 2048
RAW = 2352
PREGAP_SECTORS = 150  # two seconds at 75 sectors per second
SYNC = b"\x00" + b"\xff" * 10 + b"\x00"

SUBMODE_DATA = 0x08
SUBMODE_FORM2 = 0x20
XA_SECTOR = 2336  # subheader twice, then 2,328 bytes: a Form 2 sector without sync and header
FORM2_USER = 2324
SUBMODE_DATA_END = 0x89  # end of record, data, end of file


def fail(msg):
    sys.exit(f"mkdisc: {msg}")


def bcd(v):
    return ((v // 10) << 4) | (v % 10)


def msf(lba):
    return lba // (75 * 60), (lba // 75) % 60, lba % 75


def msf_text(lba):
    m, s, f = msf(lba)
    return f"{m:02d}:{s:02d}:{f:02d}"


# EDC: CRC-32 with the reflected polynomial of 0x8001801B, no initial value or complement.
EDC_TABLE = []
for i in range(256):
    v = i
    for _ in range(8):
        v = (v >> 1) ^ (0xD8018001 if v & 1 else 0)
    EDC_TABLE.append(v)


def edc(data):
    v = 0
    for b in data:
        v = (v >> 8) ^ EDC_TABLE[(v ^ b) & 0xFF]
    return v


# ECC: Reed-Solomon P and Q parity over GF(2^8) with the polynomial x^8+x^4+x^3+x^2+1. Each
# parity byte runs the same recurrence over its own vector of bytes, so all vectors of one kind
# advance together: multiplication by alpha and the final division go through byte tables.
ECC_F = bytes(((i << 1) ^ (0x11D if i & 0x80 else 0)) & 0xFF for i in range(256))
_ecc_b = [0] * 256
for i in range(256):
    _ecc_b[i ^ ECC_F[i]] = i
ECC_B = bytes(_ecc_b)


def _xor(a, b):
    return (int.from_bytes(a, "little") ^ int.from_bytes(b, "little")).to_bytes(len(a), "little")


def _vector_gathers(major_count, minor_count, major_mult, minor_inc):
    size = major_count * minor_count
    gathers = []
    for minor in range(minor_count):
        idx = []
        for major in range(major_count):
            idx.append(((major >> 1) * major_mult + (major & 1) + minor * minor_inc) % size)
        gathers.append(operator.itemgetter(*idx))
    return gathers


P_GATHERS = _vector_gathers(86, 24, 2, 86)
Q_GATHERS = _vector_gathers(52, 43, 86, 88)


def ecc_parity(body, gathers):
    """Both parity rows for the vectors `gathers` picks out of `body` (sector from byte 12)."""
    n = len(gathers[0](body))
    a = bytes(n)
    b = bytes(n)
    for gather in gathers:
        t = bytes(gather(body))
        a = _xor(a, t).translate(ECC_F)
        b = _xor(b, t)
    a = _xor(a.translate(ECC_F), b).translate(ECC_B)
    return a + _xor(a, b)


def mode2_form1_sector(lba, user, submode):
    s = bytearray(RAW)
    s[0:12] = SYNC
    s[16:24] = bytes([0, 0, submode, 0] * 2)
    s[24:24 + USER] = user
    struct.pack_into("<I", s, 0x818, edc(s[16:0x818]))
    # Mode 2 computes the parity with the address bytes taken as zero.
    s[0x81C:0x8C8] = ecc_parity(s[12:], P_GATHERS)
    s[0x8C8:0x930] = ecc_parity(s[12:], Q_GATHERS)
    m, sec, f = msf(lba + PREGAP_SECTORS)
    s[12:16] = bytes([bcd(m), bcd(sec), bcd(f), 2])
    return bytes(s)


def mode2_form2_sector(lba, xa):
    """A Form 2 sector from 2,336 bytes of subheader and data: no error correction, the EDC over
    subheader and data in the last four bytes."""
    s = bytearray(RAW)
    s[0:12] = SYNC
    m, sec, f = msf(lba + PREGAP_SECTORS)
    s[12:16] = bytes([bcd(m), bcd(sec), bcd(f), 2])
    s[16:24 + FORM2_USER] = xa[:8 + FORM2_USER]
    struct.pack_into("<I", s, 24 + FORM2_USER, edc(s[16:24 + FORM2_USER]))
    return bytes(s)


def read_xa(dest, src):
    try:
        data = open(src, "rb").read()
    except OSError as e:
        fail(f"{dest}: {e}")
    if not data or len(data) % XA_SECTOR:
        fail(f"{src}: {len(data)} bytes is not a whole number of {XA_SECTOR}-byte XA sectors")
    sectors = [data[i:i + XA_SECTOR] for i in range(0, len(data), XA_SECTOR)]
    for n, x in enumerate(sectors):
        if x[0:4] != x[4:8]:
            fail(f"{src}: sector {n}: the two copies of the subheader differ")
        if not x[2] & SUBMODE_FORM2:
            fail(f"{src}: sector {n}: submode {x[2]:#04x} is not Form 2")
    return sectors


def iso_record_ends(iso, extents=None):
    """LBAs of the last sector of every file and directory, and of the descriptor set."""
    ends = set()
    lba = 16
    while (lba + 1) * USER <= len(iso):
        kind = iso[lba * USER]
        if kind == 255:
            ends.add(lba)
            break
        lba += 1
    pvd = iso[16 * USER:17 * USER]
    seen = set()

    def walk(extent, size):
        if extent in seen:
            return
        seen.add(extent)
        ends.add(extent + max(1, (size + USER - 1) // USER) - 1)
        data = iso[extent * USER:extent * USER + size]
        pos = 0
        while pos < len(data):
            length = data[pos]
            if length == 0:
                pos = (pos // USER + 1) * USER
                continue
            ext, = struct.unpack_from("<I", data, pos + 2)
            sz, = struct.unpack_from("<I", data, pos + 10)
            flags = data[pos + 25]
            name_len = data[pos + 32]
            name = data[pos + 33:pos + 33 + name_len]
            if name not in (b"\x00", b"\x01"):
                if flags & 2:
                    walk(ext, sz)
                elif sz > 0:
                    ends.add(ext + (sz + USER - 1) // USER - 1)
                    if extents is not None:
                        extents[name.split(b";")[0].decode()] = ext
            pos += length

    root_extent, = struct.unpack_from("<I", pvd, 156 + 2)
    root_size, = struct.unpack_from("<I", pvd, 156 + 10)
    walk(root_extent, root_size)
    return ends


NAME_RE = re.compile(r"^[A-Z0-9_]{1,8}(\.[A-Z0-9_]{0,3})?$")


def main():
    ap = argparse.ArgumentParser(description=__doc__)
    ap.add_argument("--out", required=True, help="output path without extension")
    ap.add_argument("--label", default="MORVEX", help="volume label")
    ap.add_argument("--file", action="append", default=[], metavar="DEST=SRC",
                    help="a file to place on the disc; DEST may contain directories (A/B.DAT)")
    ap.add_argument("--xa", action="append", default=[], metavar="DEST=SRC",
                    help="an XA file of 2,336-byte sectors (tools/mkxa.py) placed as Form 2 sectors; "
                         "its directory entry counts 2,048 bytes per sector")
    ap.add_argument("--boot", help="write SYSTEM.CNF booting this file (for example HELLO.EXE)")
    ap.add_argument("--audio", action="append", default=[], metavar="PCM",
                    help="a CD-DA track from raw 16-bit stereo 44.1 kHz little-endian PCM")
    ap.add_argument("--chd", action="store_true", help="also write <out>.chd with chdman")
    ap.add_argument("--keep-iso", action="store_true", help="also keep <out>.iso (2,048-byte sectors)")
    args = ap.parse_args()

    out_dir = os.path.dirname(os.path.abspath(args.out))
    base = os.path.basename(args.out)
    os.makedirs(out_dir, exist_ok=True)

    with tempfile.TemporaryDirectory() as tmp:
        grafts = []
        for spec in args.file:
            if "=" not in spec:
                fail(f"--file needs DEST=SRC, got '{spec}'")
            dest, src = spec.split("=", 1)
            parts = dest.replace("\\", "/").strip("/").split("/")
            for p in parts[:-1]:
                if not re.match(r"^[A-Z0-9_]{1,8}$", p):
                    fail(f"directory name '{p}' is not an upper-case 8-character ISO9660 name")
            if not NAME_RE.match(parts[-1]):
                fail(f"file name '{parts[-1]}' is not an upper-case 8.3 ISO9660 name")
            if not os.path.isfile(src):
                fail(f"no such file: {src}")
            grafts.append(f"{'/'.join(parts)}={os.path.abspath(src)}")
        xa_files = {}
        for spec in args.xa:
            if "=" not in spec:
                fail(f"--xa needs DEST=SRC, got '{spec}'")
            dest, src = spec.split("=", 1)
            if not NAME_RE.match(dest):
                fail(f"XA file name '{dest}' is not an upper-case 8.3 ISO9660 name in the root")
            sectors = read_xa(dest, src)
            xa_files[dest] = sectors
            stand_in = os.path.join(tmp, f"xa_{len(xa_files)}")
            with open(stand_in, "wb") as f:
                f.write(bytes(USER * len(sectors)))
            grafts.append(f"{dest}={stand_in}")
        if args.boot:
            cnf = os.path.join(tmp, "SYSTEM.CNF")
            with open(cnf, "w", newline="") as f:
                boot = args.boot.replace("/", "\\")
                f.write(f"BOOT = cdrom:\\{boot};1\r\nTCB = 4\r\nEVENT = 10\r\nSTACK = 801FFFF0\r\n")
            grafts.insert(0, f"SYSTEM.CNF={cnf}")

        iso_path = os.path.join(tmp, "image.iso")
        cmd = ["genisoimage", "-quiet", "-iso-level", "1", "-sysid", "PLAYSTATION", "-V", args.label,
               "-A", args.label, "-o", iso_path, "-graft-points"] + grafts
        r = subprocess.run(cmd, capture_output=True, text=True)
        if r.returncode != 0:
            fail(f"genisoimage failed:\n{r.stderr}")
        with open(iso_path, "rb") as f:
            iso = f.read()
        if len(iso) % USER:
            fail("genisoimage wrote a partial sector")

        extents = {}
        ends = iso_record_ends(iso, extents)
        xa_at = {}
        for dest, sectors in xa_files.items():
            for n, x in enumerate(sectors):
                xa_at[extents[dest] + n] = x
        bin_name = base + ".bin"
        with open(os.path.join(out_dir, bin_name), "wb") as f:
            for lba in range(len(iso) // USER):
                if lba in xa_at:
                    f.write(mode2_form2_sector(lba, xa_at[lba]))
                    continue
                submode = SUBMODE_DATA_END if lba in ends else SUBMODE_DATA
                f.write(mode2_form1_sector(lba, iso[lba * USER:(lba + 1) * USER], submode))
        if args.keep_iso:
            shutil.copyfile(iso_path, os.path.join(out_dir, base + ".iso"))

    cue = [f'FILE "{bin_name}" BINARY', "  TRACK 01 MODE2/2352", "    INDEX 01 00:00:00"]
    for n, pcm in enumerate(args.audio, start=2):
        with open(pcm, "rb") as f:
            audio = f.read()
        audio += bytes((-len(audio)) % RAW)
        track_name = f"{base}_{n:02d}.bin"
        with open(os.path.join(out_dir, track_name), "wb") as f:
            f.write(bytes(PREGAP_SECTORS * RAW))
            f.write(audio)
        cue += [f'FILE "{track_name}" BINARY', f"  TRACK {n:02d} AUDIO", "    INDEX 00 00:00:00",
                f"    INDEX 01 {msf_text(PREGAP_SECTORS)}"]
    cue_path = os.path.join(out_dir, base + ".cue")
    with open(cue_path, "w", newline="") as f:
        f.write("\r\n".join(cue) + "\r\n")

    if args.chd:
        r = subprocess.run(["chdman", "createcd", "-f", "-i", cue_path, "-o", os.path.join(out_dir, base + ".chd")],
                           capture_output=True, text=True)
        if r.returncode != 0:
            fail(f"chdman failed:\n{r.stdout}{r.stderr}")


if __name__ == "__main__":
    main()
