#!/usr/bin/env python3
"""Makes the BIOS ROM image, its symbol list and its image descriptor from the linked ELF.

The image is the raw ROM bytes padded with zeros to 524,288 bytes. The symbol list holds the
code symbols (address, type, name), which the recompiler takes as function entries. The
descriptor names the kernel window, the shell, the event-delivery return point and the
identity of the image, in the recompiler's "key = value" form."""
import argparse
import subprocess
import sys
import zlib

ROM_BASE = 0xBFC00000
ROM_SIZE = 524288
# Labels inside functions: recorded in the descriptor, never function entries.
INNER_LABELS = {"kern_deliver_event_ret", "kern_exception_rfe"}


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--elf", required=True)
    ap.add_argument("--raw", required=True)
    ap.add_argument("--nm", required=True)
    ap.add_argument("--image", required=True)
    ap.add_argument("--symbols", required=True)
    ap.add_argument("--descriptor", required=True)
    a = ap.parse_args()

    raw = open(a.raw, "rb").read()
    if len(raw) > ROM_SIZE:
        sys.exit(f"mkbios: ROM contents are {len(raw)} bytes, more than {ROM_SIZE}")
    image = raw + b"\0" * (ROM_SIZE - len(raw))

    out = subprocess.run([a.nm, "-n", a.elf], check=True, capture_output=True, text=True).stdout
    syms = {}
    code = []
    for line in out.splitlines():
        parts = line.split()
        if len(parts) != 3:
            continue
        addr, kind, name = int(parts[0], 16) & 0xFFFFFFFF, parts[1], parts[2]
        syms[name] = addr
        if kind in "Tt" and name not in INNER_LABELS and not name.startswith("__") and addr % 4 == 0:
            code.append((addr, kind, name))

    def need(name):
        if name not in syms:
            sys.exit(f"mkbios: symbol {name} missing")
        return syms[name]

    k_lo, k_hi = need("__kernel_start"), need("__kernel_end")
    k_rom = need("__kernel_load") - ROM_BASE
    s_lo, s_hi = need("__shell_start"), need("__shell_end")
    s_rom = need("__shell_load") - ROM_BASE
    if need("__kdata_start") < k_hi:
        sys.exit("mkbios: kernel code runs into the kernel data")

    with open(a.symbols, "w") as f:
        for addr, kind, name in code:
            f.write(f"{addr:08x} {kind} {name}\n")

    words = sum(int.from_bytes(image[i:i + 4], "little") for i in range(0, ROM_SIZE, 4)) & 0xFFFFFFFF
    with open(a.descriptor, "w") as f:
        f.write("# Morvex BIOS image descriptor, generated from the BIOS build.\n")
        f.write("name = OPENBIOS\n")
        f.write("prefix = OpenBIOS_\n")
        f.write(f"kernel = 0x{k_lo:X} 0x{k_hi:X} 0x{k_rom:X}\n")
        f.write(f"shell = 0x{s_lo & 0x1FFFFFFF:X} 0x{s_hi - s_lo:X} 0x{s_rom:X}\n")
        f.write(f"shell_entry = 0x{s_lo & 0x1FFFFFFF:X}\n")
        f.write(f"deliver_event_ret = 0x{need('kern_deliver_event_ret'):X}\n")
        f.write("builtin = 1\n")
        f.write("# The kernel never rewrites its own code: no patch ranges.\n")
        f.write(f"# exception return (JR k0 / RFE): 0x{need('kern_exception_rfe'):X}\n")
        f.write(f"# size {ROM_SIZE}, crc32 0x{zlib.crc32(image) & 0xFFFFFFFF:08X}, word sum 0x{words:08X}\n")

    with open(a.image, "wb") as f:
        f.write(image)


if __name__ == "__main__":
    main()
