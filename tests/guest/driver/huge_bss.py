#!/usr/bin/env python3
"""Writes a copy of a PS-X EXE whose zero region starts right after its text and claims nearly
4 GiB, as a damaged or hostile header would."""
import struct
import sys

src, dst = sys.argv[1], sys.argv[2]
data = bytearray(open(src, "rb").read())
t_addr, t_size = struct.unpack_from("<II", data, 0x18)
struct.pack_into("<II", data, 0x28, (t_addr + t_size + 15) & ~15, 0xFFFFFF00)
open(dst, "wb").write(data)
