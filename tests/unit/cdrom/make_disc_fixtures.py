#!/usr/bin/env python3
"""Builds the disc fixtures for the cdrom unit tests.

An ISO9660 image from genisoimage, raw 2352-byte images made from it (Mode 2 Form 1 and
Mode 1, with EDC and P/Q parity computed here straight from the CD-ROM format's
definitions), synthetic CD-DA tracks, cue sheets, and CHD files made from them with
chdman createcd (one per codec choice), each checked with chdman verify and extracted
again with chdman extractcd for comparison.
"""
import os
import shutil
import subprocess
import sys

OUT = sys.argv[1]
STAMP = sys.argv[2]


def run(*args):
    subprocess.run(args, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


# --- GF(2^8) with x^8 + x^4 + x^3 + x^2 + 1, alpha = 2 ---
EXP = [0] * 512
LOG = [0] * 256
v = 1
for i in range(255):
    EXP[i] = v
    LOG[v] = i
    v <<= 1
    if v & 0x100:
        v ^= 0x11D
for i in range(255, 512):
    EXP[i] = EXP[i - 255]


def gmul(a, b):
    if a == 0 or b == 0:
        return 0
    return EXP[LOG[a] + LOG[b]]


def gdiv(a, b):
    if a == 0:
        return 0
    return EXP[(LOG[a] - LOG[b]) % 255]


def parity(vec):
    """Two parity bytes p0, p1 with sum(v) = 0 and sum(v_i * alpha^(n-1-i)) = 0 over
    the vector v = data + [p0, p1] of length n."""
    n = len(vec) + 2
    s0 = 0
    s1 = 0
    for i, d in enumerate(vec):
        s0 ^= d
        s1 ^= gmul(d, EXP[n - 1 - i])
    # alpha*p0 + p1 = s1 and p0 + p1 = s0  =>  p0 = (s0 + s1) / (alpha + 1)
    p0 = gdiv(s0 ^ s1, 3)
    return p0, s0 ^ p0


def ecc(sector):
    body = sector[12:]  # header onward
    for col in range(86):
        p0, p1 = parity([body[col + 86 * row] for row in range(24)])
        sector[2076 + col] = p0
        sector[2076 + 86 + col] = p1
    body = sector[12:]  # Q covers the P parity too
    for q in range(52):
        r, lo = divmod(q, 2)
        vec = [body[2 * ((43 * r + 44 * k) % 1118) + lo] for k in range(43)]
        p0, p1 = parity(vec)
        sector[2248 + q] = p0
        sector[2248 + 52 + q] = p1


EDC_TABLE = []
for i in range(256):
    c = i
    for _ in range(8):
        c = (c >> 1) ^ (0xD8018001 if c & 1 else 0)
    EDC_TABLE.append(c)


def edc(data):
    c = 0
    for b in data:
        c = (c >> 8) ^ EDC_TABLE[(c ^ b) & 0xFF]
    return c


def bcd(x):
    return ((x // 10) << 4) | (x % 10)


def header(lba, mode):
    a = lba + 150
    return bytes([0] + [0xFF] * 10 + [0]) + bytes([bcd(a // 4500), bcd((a // 75) % 60), bcd(a % 75), mode])


def mode1_sector(lba, user):
    s = bytearray(2352)
    s[0:16] = header(lba, 1)
    s[16:2064] = user
    s[2064:2068] = edc(s[0:2064]).to_bytes(4, "little")
    ecc(s)
    return bytes(s)


def mode2_form1_sector(lba, user):
    s = bytearray(2352)
    s[0:16] = header(lba, 2)
    s[16:24] = bytes([0, 0, 8, 0, 0, 0, 8, 0])
    s[24:2072] = user
    s[2072:2076] = edc(s[16:2072]).to_bytes(4, "little")
    hdr = bytes(s[12:16])
    s[12:16] = bytes(4)  # Form 1 parity leaves the header out
    ecc(s)
    s[12:16] = hdr
    return bytes(s)


def audio(n, seed):
    out = bytearray()
    x = seed
    for i in range(n * 588):
        x = (x * 1103515245 + 12345) & 0x7FFFFFFF
        left = ((i * 37) % 2000 - 1000) + ((x >> 16) & 0x3F)
        right = -left // 2
        out += (left & 0xFFFF).to_bytes(2, "little") + (right & 0xFFFF).to_bytes(2, "little")
    return bytes(out)


def write(name, data):
    with open(os.path.join(OUT, name), "wb") as f:
        f.write(data)


def chd(src, name, codec):
    path = os.path.join(OUT, name + ".chd")
    args = ["chdman", "createcd", "-f", "-i", os.path.join(OUT, src), "-o", path]
    if codec:
        args += ["-c", codec]
    run(*args)
    run("chdman", "verify", "-i", path)
    run("chdman", "extractcd", "-f", "-i", path, "-o", os.path.join(OUT, name + "_x.cue"),
        "-ob", os.path.join(OUT, name + "_x.bin"))


shutil.rmtree(OUT, ignore_errors=True)
os.makedirs(OUT)
root = os.path.join(OUT, "iso_root")
os.makedirs(os.path.join(root, "DATA"))
os.makedirs(os.path.join(root, "A", "B"))
with open(os.path.join(root, "SYSTEM.CNF"), "wb") as f:
    f.write(b"BOOT = cdrom:\\SLES_000.00;1\r\nTCB = 4\r\nEVENT = 10\r\nSTACK = 801FFF00\r\n")
with open(os.path.join(root, "SLES_000.00"), "wb") as f:
    f.write(bytes((i * 7 + 3) & 0xFF for i in range(5000)))
with open(os.path.join(root, "README"), "wb") as f:
    f.write(b"readme\n")
with open(os.path.join(root, "DATA", "FILE.BIN"), "wb") as f:
    f.write(bytes((i * 13) & 0xFF for i in range(3000)))
with open(os.path.join(root, "A", "B", "C.BIN"), "wb") as f:
    f.write(b"deep")
for i in range(60):  # enough records to spill the root directory into a second sector
    with open(os.path.join(root, "F%02d.DAT" % i), "wb") as f:
        f.write(b"")
iso = os.path.join(OUT, "game.iso")
run("genisoimage", "-quiet", "-V", "MORVEX TEST", "-sysid", "PLAYSTATION", "-o", iso, root)
iso_data = open(iso, "rb").read()
nsec = len(iso_data) // 2048
users = [iso_data[i * 2048:(i + 1) * 2048] for i in range(nsec)]

mode2 = b"".join(mode2_form1_sector(i, u) for i, u in enumerate(users))
write("data.bin", mode2)
write("mode1.bin", b"".join(mode1_sector(i, u) for i, u in enumerate(users)))

write("mode2_2336.bin", b"".join(mode2[i * 2352 + 16:(i + 1) * 2352] for i in range(nsec)))
write("audio2.bin", audio(20, 1))
write("Audio3.bin", audio(50, 2))
write("shared.bin", mode2 + audio(50, 3))


def cue(name, text):
    with open(os.path.join(OUT, name), "w") as f:
        f.write(text)


def msf(n):
    return "%02d:%02d:%02d" % (n // 4500, (n // 75) % 60, n % 75)


cue("mixed.cue", 'REM test disc\r\nTITLE "PROFILE"\r\nFILE "data.bin" BINARY\r\n  TRACK 01 MODE2/2352\r\n'
    '    INDEX 01 00:00:00\r\nFILE "audio2.bin" BINARY\r\n  TRACK 02 AUDIO\r\n    PREGAP 00:02:00\r\n'
    '    INDEX 01 00:00:00\r\nFILE "Audio3.bin" BINARY\r\n  TRACK 03 AUDIO\r\n    INDEX 00 00:00:00\r\n'
    '    INDEX 01 00:00:30\r\n')
cue("shared.cue", 'FILE "shared.bin" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n  TRACK 02 AUDIO\n'
    '    INDEX 00 %s\n    INDEX 01 %s\n' % (msf(nsec), msf(nsec + 30)))
cue("mode1.cue", 'FILE "mode1.bin" BINARY\n  TRACK 01 MODE1/2352\n    INDEX 01 00:00:00\n')
cue("mode2_2336.cue", 'FILE "mode2_2336.bin" BINARY\n  TRACK 01 MODE2/2336\n    INDEX 01 00:00:00\n')
cue("form1.cue", 'FILE "game.iso" BINARY\n  TRACK 01 MODE2/2048\n    INDEX 01 00:00:00\n')

for codec in ("cdzl", "cdlz", "cdfl", "none", ""):
    chd("mixed.cue", "mixed_" + (codec or "default"), codec)
chd("game.iso", "iso", "")
chd("mode1.cue", "mode1", "")
chd("mode2_2336.cue", "mode2_2336", "")
chd("form1.cue", "form1", "")
with open(os.path.join(OUT, "sectors.txt"), "w") as f:
    f.write("%d\n" % nsec)
with open(STAMP, "w") as f:
    f.write("ok\n")
