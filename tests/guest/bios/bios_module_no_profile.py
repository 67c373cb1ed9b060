#!/usr/bin/env python3
"""psx-run with an image of a known console model for which the toolchain holds no recompilation
profile, tried as a new user would: the program sits in its own folder beside the toolchain the
build made, the real builder starts, names the profile it lacks and exits 1, and psx-run reports
that and exits 1. The image is 512 KiB whose last four bytes give it SCPH-1001's CRC-32."""
import os
import shutil
import subprocess
import sys
import zlib

psx_run, toolchain, disc, work = sys.argv[1:5]
TOKEN, CRC, SIZE = "SCPH1001", 0x37157331, 524288

# CRC-32 (reflected, polynomial 0xEDB88320) table; each entry's top byte is unique, which lets
# the register be walked back from the wanted value to the four bytes that reach it.
TABLE = []
for n in range(256):
    c = n
    for _ in range(8):
        c = (c >> 1) ^ 0xEDB88320 if c & 1 else c >> 1
    TABLE.append(c)
BY_TOP = {t >> 24: i for i, t in enumerate(TABLE)}


def crc_suffix(prefix, wanted):
    r = wanted ^ 0xFFFFFFFF
    indices = []
    for _ in range(4):
        i = BY_TOP[r >> 24]
        indices.append(i)
        r = ((r ^ TABLE[i]) << 8) & 0xFFFFFFFF
    reg = zlib.crc32(prefix) ^ 0xFFFFFFFF
    out = bytearray()
    for i in reversed(indices):
        out.append((reg ^ i) & 0xFF)
        reg = TABLE[i] ^ (reg >> 8)
    return bytes(out)


shutil.rmtree(work, ignore_errors=True)
exe_dir = os.path.join(work, "exe")
os.makedirs(exe_dir)
runner = os.path.join(exe_dir, "psx-run")
try:
    os.link(psx_run, runner)
except OSError:
    shutil.copy2(psx_run, runner)
os.symlink(os.path.abspath(toolchain), os.path.join(exe_dir, "overlay_toolchain"))

prefix = bytes((i * 7 + 3) & 0xFF for i in range(SIZE - 4))
image_bytes = prefix + crc_suffix(prefix, CRC)
if zlib.crc32(image_bytes) != CRC:
    sys.exit("test image CRC-32 is %08X, not %08X" % (zlib.crc32(image_bytes), CRC))
image = os.path.join(work, "scph1001.bin")
with open(image, "wb") as f:
    f.write(image_bytes)

p = subprocess.run([runner, "--bios", image, "--disc", disc], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                   text=True, timeout=120)
lines = p.stdout.splitlines()
missing = os.path.join(exe_dir, "overlay_toolchain", "profiles", TOKEN + ".sym")
errors = []
if p.returncode != 1:
    errors.append("exit %d, expected 1" % p.returncode)
if not any(l.startswith("psx_bios_module: building %s backend from %s with " % (TOKEN, image)) for l in lines):
    errors.append("the builder was not started for %s" % TOKEN)
if "bios_module_build.py: no recompilation profile for %s (%s is missing)" % (TOKEN, missing) not in lines:
    errors.append("no line naming the missing profile %s" % missing)
if "psx-run: %s: bios_module_build.py exited 1 (see log above)" % image not in p.stderr.splitlines():
    errors.append("the builder's exit was not reported")
left = [f for _, _, names in os.walk(os.path.join(exe_dir, "cache")) for f in names]
if left:
    errors.append("files left in the cache: %s" % left)
if errors:
    sys.exit("\n".join(errors) + "\n--- stdout\n" + p.stdout + "--- stderr\n" + p.stderr)
print("a known model without a profile is refused by the builder, naming the profile")
