#!/usr/bin/env python3
"""Checks the built BIOS image against the layout the runtime relies on."""
import sys

image_path, desc_path, sym_path = sys.argv[1:4]
image = open(image_path, "rb").read()
fails = []


def check(cond, what):
    if not cond:
        fails.append(what)


check(len(image) == 524288, f"image is {len(image)} bytes")
desc = {}
for line in open(desc_path):
    line = line.split("#")[0].strip()
    if line:
        k, v = (s.strip() for s in line.split("=", 1))
        desc[k] = v.split()
k_lo, k_hi, k_rom = (int(x, 0) for x in desc["kernel"])
s_base, s_size, s_rom = (int(x, 0) for x in desc["shell"])
anchor = int(desc["deliver_event_ret"][0], 0)
check(desc["name"] == ["OPENBIOS"] and desc["prefix"] == ["OpenBIOS_"], "identity")
check(k_lo == 0x500 and k_lo < k_hi <= 0x9000, f"kernel window {k_lo:#x}-{k_hi:#x}")
check(s_base == 0x30000 and int(desc["shell_entry"][0], 0) == 0x30000, "shell base and entry")
check(k_rom + (k_hi - k_lo) <= len(image) and s_rom + s_size <= len(image), "copies inside the ROM")
check(k_lo <= anchor < k_hi, f"event return point {anchor:#x} outside the kernel")


def word(rom_off):
    return int.from_bytes(image[rom_off:rom_off + 4], "little")


# The return point follows a JALR and its delay slot.
jalr = word(k_rom + anchor - 8 - k_lo)
check((jalr >> 26) == 0 and (jalr & 0x3F) == 9 and ((jalr >> 11) & 31) == 31, f"no JALR before {anchor:#x}")
check(word(0) != 0, "no reset code at 0xBFC00000")

for line in open(sym_path):
    addr, kind, name = line.split()
    a = int(addr, 16)
    inside = k_lo <= a < k_hi or 0x80030000 <= a < 0x80030000 + s_size or 0xBFC00000 <= a < 0xBFC80000
    check(inside and a % 4 == 0, f"symbol {name} at {a:#x}")

for f in fails:
    print("FAIL", f)
sys.exit(1 if fails else 0)
