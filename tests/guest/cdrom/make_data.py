#!/usr/bin/env python3
"""Writes the data file of the CD-ROM guest program (three and a half sectors of bytes from a
fixed generator) and prints its size and SHA-256 for the build to hand to the program."""
import hashlib
import sys

size = 3 * 2048 + 1234
state = 0x2545F491
data = bytearray()
for _ in range(size):
    state = (state * 1103515245 + 12345) & 0xFFFFFFFF
    data.append((state >> 16) & 0xFF)
with open(sys.argv[1], "wb") as f:
    f.write(data)
print(f"{size};{hashlib.sha256(data).hexdigest()}", end="")
