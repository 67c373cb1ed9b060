#!/usr/bin/env python3
"""An independent model of the translation layer's source hash and full-width table, written
from their definitions, that writes the expected values as a C++ header for the unit tests.

Usage: xlate_model.py <output header>"""
import sys

BASIS = 0x14650FB0739D0383
PRIME = 0x100000001B3


def source_hash(data: bytes) -> int:
    h = BASIS
    for b in data:
        h = ((h ^ b) * PRIME) % (1 << 64)
    return h


PUNCT = {"!": 0x8149, '"': 0x8168, "$": 0x8190, "%": 0x8193, "&": 0x8195, "'": 0x8166, "(": 0x8169, ")": 0x816A,
         "*": 0x8196, "+": 0x817B, ",": 0x8143, "-": 0x817C, ".": 0x8144, "/": 0x815E, ":": 0x8146, ";": 0x8147,
         "<": 0x8183, "=": 0x8181, ">": 0x8184, "?": 0x8148, "@": 0x8197, "[": 0x816D, "]": 0x816E, "_": 0x8151}


def full_width(cp: int) -> int:
    if 0xFF01 <= cp <= 0xFF5E:
        cp = cp - 0xFF01 + 0x21
    elif cp == 0x3000 or cp >= 0x7F:
        cp = 0x20
    ch = chr(cp)
    if "0" <= ch <= "9":
        return 0x824F + cp - ord("0")
    if "A" <= ch <= "Z":
        return 0x8260 + cp - ord("A")
    if "a" <= ch <= "z":
        return 0x8281 + cp - ord("a")
    return PUNCT.get(ch, 0x8140)


HASH_INPUTS = [b"", b"a", b"DEMO: card empty\n", bytes(range(256)), "アイウエオ".encode("shift_jis"),
               b"\xff\xfe\x00\x01", b"Hi!" * 100]
CODE_POINTS = (list(range(0x00, 0x100)) + list(range(0xFF00, 0xFF60)) +
               [0x3000, 0x3001, 0x7F, 0x80, 0xFFFF, 0x10000, 0x1F600, 0xFFFFFFFF])


def main():
    lines = ["// Written by xlate_model.py: expected values of an independent model.", "#pragma once",
             "#include <cstdint>", "", "struct XlateHashModel { const char* hex; uint64_t hash; };",
             "inline constexpr XlateHashModel kXlateHashModel[] = {"]
    for data in HASH_INPUTS:
        lines.append(f'    {{"{data.hex()}", 0x{source_hash(data):016X}ull}},')
    lines += ["};", "", "struct XlateFwModel { uint32_t cp; uint16_t code; };",
              "inline constexpr XlateFwModel kXlateFwModel[] = {"]
    for cp in CODE_POINTS:
        lines.append(f"    {{0x{cp:X}u, 0x{full_width(cp):04X}}},")
    lines.append("};")
    with open(sys.argv[1], "w") as f:
        f.write("\n".join(lines) + "\n")


if __name__ == "__main__":
    main()
