#!/usr/bin/env python3
"""Checks a built disc image independently of the builder: raw sector structure, EDC and the
Reed-Solomon parity by their defining equations, the ISO9660 contents through isoinfo, the CD-DA
track layout, and the CHD through chdman's own extraction."""

import argparse
import os
import re
import subprocess
import sys
import tempfile

RAW, USER = 2352, 2048
failures = []


def check(cond, what):
    if not cond:
        failures.append(what)


# GF(2^8) with x^8+x^4+x^3+x^2+1, by exponent and logarithm tables.
EXP, LOG = [0] * 512, [0] * 256
v = 1
for i in range(255):
    EXP[i] = v
    LOG[v] = i
    v <<= 1
    if v & 0x100:
        v ^= 0x11D
for i in range(255, 512):
    EXP[i] = EXP[i - 255]


def mul_alpha_pow(c, k):
    return 0 if c == 0 else EXP[LOG[c] + k]


def rs_ok(codeword):
    """A codeword c_0..c_{n-1} is valid when sum c_i = 0 and sum c_i * alpha^(n-1-i) = 0."""
    n = len(codeword)
    s0 = s1 = 0
    for i, c in enumerate(codeword):
        s0 ^= c
        s1 ^= mul_alpha_pow(c, n - 1 - i)
    return s0 == 0 and s1 == 0


def sector_parity_ok(sector):
    d = bytearray(sector[12:])
    d[0:4] = b"\0\0\0\0"  # Mode 2 parity treats the address as zero
    for col in range(86):  # P: 26-byte columns over 24 rows of 43 words
        if not rs_ok([d[row * 86 + col] for row in range(26)]):
            return False
    for diag in range(26):  # Q: 45-byte diagonals over 1,118 words
        for b in range(2):
            cw = [d[2 * ((diag * 43 + i * 44) % 1118) + b] for i in range(43)]
            cw += [d[2 * (1118 + diag) + b], d[2 * (1118 + 26 + diag) + b]]
            if not rs_ok(cw):
                return False
    return True


def edc(data):
    """CRC-32 with polynomial 0x8001801B, reflected, bit by bit."""
    crc = 0
    for byte in data:
        crc ^= byte
        for _ in range(8):
            crc = (crc >> 1) ^ (0xD8018001 if crc & 1 else 0)
    return crc


def bcd(v):
    return ((v // 10) << 4) | (v % 10)


def check_data_track(raw):
    check(len(raw) % RAW == 0, "data track is not whole 2,352-byte sectors")
    user = bytearray()
    for lba in range(len(raw) // RAW):
        s = raw[lba * RAW:(lba + 1) * RAW]
        at = lba + 150
        check(s[:12] == b"\x00" + b"\xff" * 10 + b"\x00", f"sector {lba}: sync")
        check(s[12:16] == bytes([bcd(at // 4500), bcd(at // 75 % 60), bcd(at % 75), 2]), f"sector {lba}: header")
        check(s[16:20] == s[20:24] and s[18] & 0x08 and not s[18] & 0x20, f"sector {lba}: subheader")
        check(int.from_bytes(s[0x818:0x81C], "little") == edc(s[16:0x818]), f"sector {lba}: EDC")
        check(sector_parity_ok(s), f"sector {lba}: P/Q parity")
        user += s[24:24 + USER]
    return bytes(user)


def isoinfo(iso, *args):
    return subprocess.run(["isoinfo", "-i", iso, *args], capture_output=True, check=True).stdout


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--cue", required=True)
    ap.add_argument("--chd")
    ap.add_argument("--pcm", action="append", default=[])
    ap.add_argument("--expect-file", action="append", default=[])
    ap.add_argument("--boot")
    ap.add_argument("--label")
    args = ap.parse_args()

    # The checker itself must see damage.
    assert edc(b"123456789") == 0x6EC2EDC4
    folder = os.path.dirname(args.cue)
    with open(args.cue) as f:
        cue = f.read()
    files = re.findall(r'FILE "([^"]+)" BINARY', cue)
    tracks = re.findall(r"TRACK (\d+) (\S+)", cue)
    check(tracks[0] == ("01", "MODE2/2352"), "track 1 is Mode 2")
    check(len(files) == 1 + len(args.pcm) and len(tracks) == len(files), "one file per track")
    with open(os.path.join(folder, files[0]), "rb") as f:
        raw = f.read()
    broken = bytearray(raw[16 * RAW:17 * RAW])
    broken[100] ^= 1
    assert not sector_parity_ok(broken) and edc(broken[16:0x818]) != int.from_bytes(broken[0x818:0x81C], "little")

    user = check_data_track(raw)
    with tempfile.TemporaryDirectory() as tmp:
        iso = os.path.join(tmp, "user.iso")
        with open(iso, "wb") as f:
            f.write(user)
        pvd = isoinfo(iso, "-d").decode()
        check("System id: PLAYSTATION" in pvd, "system id")
        if args.label:
            check(f"Volume id: {args.label}" in pvd, "volume label")
        for spec in args.expect_file:
            dest, src = spec.split("=", 1)
            with open(src, "rb") as f:
                check(isoinfo(iso, "-x", f"/{dest};1") == f.read(), f"{dest} differs from {src}")
        if args.boot:
            cnf = isoinfo(iso, "-x", "/SYSTEM.CNF;1").decode()
            check(cnf.startswith(f"BOOT = cdrom:\\{args.boot};1\r\n"), f"SYSTEM.CNF: {cnf!r}")

        for n, pcm in enumerate(args.pcm, start=2):
            check(f'TRACK {n:02d} AUDIO' in cue, f"track {n} is audio")
            with open(pcm, "rb") as f:
                samples = f.read()
            with open(os.path.join(folder, files[n - 1]), "rb") as f:
                track = f.read()
            check(len(track) % RAW == 0, f"track {n} whole sectors")
            check(track[:150 * RAW] == bytes(150 * RAW), f"track {n} pregap silence")
            check(track[150 * RAW:150 * RAW + len(samples)] == samples, f"track {n} samples")
            check(not any(track[150 * RAW + len(samples):]), f"track {n} padding")

        if args.chd:
            out_cue, out_bin = os.path.join(tmp, "x.cue"), os.path.join(tmp, "x.bin")
            subprocess.run(["chdman", "extractcd", "-i", args.chd, "-o", out_cue, "-ob", out_bin],
                           capture_output=True, check=True)
            with open(out_bin, "rb") as f:
                extracted = f.read()
            check(extracted[:len(raw)] == raw, "CHD data track differs from the .bin")
            info = subprocess.run(["chdman", "info", "-i", args.chd], capture_output=True, text=True).stdout
            check(info.count("Tag='CHT2'") == 1 + len(args.pcm), "CHD track count")

    for f in failures[:20]:
        print("FAIL", f)
    if failures:
        sys.exit(1)
    print("PASS disc image")


if __name__ == "__main__":
    main()
