#!/usr/bin/env python3
"""Makes the BIOS ROM image, its symbol list and its image descriptor from the linked ELF.

The image is the raw ROM bytes padded with zeros to 524,288 bytes. The symbol list holds the
code symbols (address, type, name), which the recompiler takes as function entries. The
descriptor names the kernel window, the shell, the event-delivery return point and the
identity of the image, in the recompiler's "key = value" form.

With --test-image, it also writes a second image that differs from the first only in its version
word (so its CRC-32 differs), with the descriptor of a player's image (another name, not built
in): the build's stand-in for a console BIOS that a module is compiled from."""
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
    ap.add_argument("--test-image")
    ap.add_argument("--test-descriptor")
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

    layout = dict(k_lo=k_lo, k_hi=k_hi, k_rom=k_rom, s_lo=s_lo, s_hi=s_hi, s_rom=s_rom,
                  ret=need("kern_deliver_event_ret"), rfe=need("kern_exception_rfe"))
    write_descriptor(a.descriptor, image, "OPENBIOS", "OpenBIOS_", 1, layout)
    if a.test_image:
        at = need("bios_version") - ROM_BASE
        test = bytearray(image)
        test[at:at + 4] = (int.from_bytes(image[at:at + 4], "little") + 1).to_bytes(4, "little")
        write_descriptor(a.test_descriptor, bytes(test), "MVXTEST1", "MvxTest1_", 0, layout)
        with open(a.test_image, "wb") as f:
            f.write(test)

    with open(a.image, "wb") as f:
        f.write(image)


def write_descriptor(path, image, name, prefix, builtin, lay):
    words = sum(int.from_bytes(image[i:i + 4], "little") for i in range(0, ROM_SIZE, 4)) & 0xFFFFFFFF
    with open(path, "w") as f:
        f.write("# Morvex BIOS image descriptor, generated from the BIOS build.\n")
        f.write(f"name = {name}\n")
        f.write(f"prefix = {prefix}\n")
        f.write(f"kernel = 0x{lay['k_lo']:X} 0x{lay['k_hi']:X} 0x{lay['k_rom']:X}\n")
        f.write(f"shell = 0x{lay['s_lo'] & 0x1FFFFFFF:X} 0x{lay['s_hi'] - lay['s_lo']:X} 0x{lay['s_rom']:X}\n")
        f.write(f"shell_entry = 0x{lay['s_lo'] & 0x1FFFFFFF:X}\n")
        f.write(f"deliver_event_ret = 0x{lay['ret']:X}\n")
        f.write(f"builtin = {builtin}\n")
        f.write("# The kernel never rewrites its own code: no patch ranges.\n")
        f.write(f"# exception return (JR k0 / RFE): 0x{lay['rfe']:X}\n")
        f.write(f"# size {ROM_SIZE}, crc32 0x{zlib.crc32(image) & 0xFFFFFFFF:08X}, word sum 0x{words:08X}\n")


if __name__ == "__main__":
    main()
