#!/usr/bin/env python3
"""Packs a MIPS ELF executable into a PS-X EXE: a 2,048-byte header and the loadable image."""

import argparse
import struct
import sys

HEADER_SIZE = 2048
SECTOR = 2048
PT_LOAD = 1
SHT_SYMTAB = 2


def fail(msg):
    sys.exit(f"mkpsxexe: {msg}")


def read_elf(data):
    if data[:4] != b"\x7fELF" or data[4] != 1 or data[5] != 1:
        fail("not a 32-bit little-endian ELF file")
    (e_type, e_machine, _ver, e_entry, e_phoff, e_shoff, _flags, _ehsize, e_phentsize, e_phnum,
     e_shentsize, e_shnum, _shstrndx) = struct.unpack_from("<HHIIIIIHHHHHH", data, 16)
    if e_machine != 8:
        fail("not a MIPS ELF file")
    segments = []
    for i in range(e_phnum):
        p_type, p_offset, p_vaddr, _paddr, p_filesz, p_memsz, _pflags, _align = struct.unpack_from(
            "<IIIIIIII", data, e_phoff + i * e_phentsize)
        if p_type == PT_LOAD and p_memsz > 0:
            segments.append((p_vaddr, data[p_offset:p_offset + p_filesz], p_memsz))
    symbols = {}
    sections = [struct.unpack_from("<IIIIIIIIII", data, e_shoff + i * e_shentsize) for i in range(e_shnum)]
    for sh in sections:
        if sh[1] != SHT_SYMTAB:
            continue
        strtab = sections[sh[6]]
        str_off = strtab[4]
        for j in range(sh[5] // 16):
            st_name, st_value, _size, _info, _other, _shndx = struct.unpack_from("<IIIBBH", data, sh[4] + j * 16)
            end = data.index(b"\0", str_off + st_name)
            symbols[data[str_off + st_name:end].decode("latin-1")] = st_value
    return e_entry, segments, symbols


def in_main_ram(addr):
    return (addr >> 29) in (0, 4, 5) and (addr & 0x1F800000) == 0


def pack(elf_bytes, marker):
    entry, segments, symbols = read_elf(elf_bytes)
    loaded = [s for s in segments if len(s[1]) > 0]
    if not loaded:
        fail("no loadable data")
    t_addr = min(s[0] for s in loaded)
    t_end = max(s[0] + len(s[1]) for s in loaded)
    image = bytearray(t_end - t_addr)
    for vaddr, content, _memsz in loaded:
        image[vaddr - t_addr:vaddr - t_addr + len(content)] = content
    # The BIOS loads whole sectors; the zero padding is also valid BSS.
    image += bytes((-len(image)) % SECTOR)

    if "__bss_start" in symbols and "__bss_end" in symbols:
        b_addr, b_size = symbols["__bss_start"], symbols["__bss_end"] - symbols["__bss_start"]
    else:
        b_addr, b_size = t_end, max(s[0] + s[2] for s in segments) - t_end
    if b_size <= 0:
        b_addr, b_size = 0, 0

    if not in_main_ram(t_addr) or (t_addr & 0x7FFFFF) + len(image) > 0x800000:
        fail(f"image 0x{t_addr:08X}+0x{len(image):X} does not fit in main RAM")
    if not in_main_ram(entry) or (entry >> 29) != (t_addr >> 29):
        fail(f"entry point 0x{entry:08X} is not in the image's RAM segment")

    header = bytearray(HEADER_SIZE)
    header[0:8] = b"PS-X EXE"
    struct.pack_into("<10I", header, 0x10,
                     entry, symbols.get("_gp", 0), t_addr, len(image), 0, 0, b_addr, b_size,
                     symbols.get("__stack_top", 0), 0)
    text = marker.encode("ascii")[:HEADER_SIZE - 0x4C - 0x20 - 1]
    header[0x4C:0x4C + len(text)] = text
    return bytes(header) + bytes(image)


def main():
    ap = argparse.ArgumentParser(description=__doc__)
    ap.add_argument("elf")
    ap.add_argument("exe")
    ap.add_argument("--marker", default="Morvex guest program")
    args = ap.parse_args()
    with open(args.elf, "rb") as f:
        out = pack(f.read(), args.marker)
    with open(args.exe, "wb") as f:
        f.write(out)


if __name__ == "__main__":
    main()
