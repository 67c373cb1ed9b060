#!/usr/bin/env python3
"""Encodes 16-bit mono PCM (raw, little-endian) into the SPU's ADPCM sample format and packs one
or more samples into a sound bank.

A block is 16 bytes: shift (low nibble) and filter (high nibble), a flag byte, then 28 four-bit
samples, low nibble first. Each sample decodes as (nibble << 12 >> shift) plus the filter's
prediction from the two previous outputs, (old * F0 + older * F1 + 32) >> 6. The encoder tries
every filter and shift per block and keeps the one with the least squared error against the
decoded result, carrying the decoder's own state from block to block. Every sample ends with a
silent block flagged loop start, end and repeat, so a voice keeps looping silence after it.

Bank ("MVSN"): u32 magic, u32 count, count x {u32 offset, u32 size} (offsets from the start of
the ADPCM data, multiples of 16), then the ADPCM data."""

import argparse
import struct
import sys

FILTERS = [(0, 0), (60, 0), (115, -52), (98, -55), (122, -60)]


def clamp16(v):
    return -32768 if v < -32768 else 32767 if v > 32767 else v


def search_block(samples, old, older, filters):
    """The filter and shift (of `filters`) whose decoding of the 28 samples, starting from the
    decoder's state (old, older), is closest to them: (error, filter, shift, nibbles, old, older)."""
    best = None
    for f, (f0, f1) in enumerate(filters):
        for shift in range(13):
            o, oo, err, nibbles = old, older, 0, []
            scale = 1 << shift
            for x in samples:
                pred = (o * f0 + oo * f1 + 32) >> 6
                n = round((x - pred) * scale / 4096)
                n = -8 if n < -8 else 7 if n > 7 else n
                y = clamp16(((n << 12) >> shift) + pred)
                err += (x - y) * (x - y)
                nibbles.append(n & 15)
                oo, o = o, y
                if best is not None and err >= best[0]:
                    break
            else:
                if best is None or err < best[0]:
                    best = (err, f, shift, nibbles, o, oo)
    return best


def encode_block(samples, old, older):
    _, f, shift, nibbles, o, oo = search_block(samples, old, older, FILTERS)
    data = bytes(nibbles[i] | (nibbles[i + 1] << 4) for i in range(0, 28, 2))
    return bytes([shift | (f << 4), 0]) + data, o, oo


def encode(pcm):
    samples = list(struct.unpack(f"<{len(pcm) // 2}h", pcm[:len(pcm) // 2 * 2]))
    samples += [0] * (-len(samples) % 28)
    out, old, older = bytearray(), 0, 0
    for i in range(0, len(samples), 28):
        block, old, older = encode_block(samples[i:i + 28], old, older)
        out += block
    out += bytes([0, 7]) + bytes(14)
    return bytes(out)


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("output")
    ap.add_argument("pcm", nargs="+")
    a = ap.parse_args()
    try:
        bodies = [encode(open(p, "rb").read()) for p in a.pcm]
    except OSError as e:
        print(f"mkadpcm: {e}", file=sys.stderr)
        sys.exit(1)
    head = struct.pack("<II", 0x4E53564D, len(bodies))
    at = 0
    for b in bodies:
        head += struct.pack("<II", at, len(b))
        at += len(b)
    with open(a.output, "wb") as f:
        f.write(head + b"".join(bodies))


if __name__ == "__main__":
    main()
