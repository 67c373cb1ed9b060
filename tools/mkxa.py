#!/usr/bin/env python3
"""Encodes 16-bit stereo PCM at 37,800 Hz (raw, little-endian) into an XA-ADPCM file of
interleaved channels, as 2,336-byte sectors (subheader twice, 2,324 bytes of data, four bytes
left for the EDC) that tools/mkdisc.py lays onto the disc as Mode 2 Form 2 sectors.

Each sector holds 18 sound groups of 128 bytes (then 20 zero bytes): bytes 0-15 are the eight
sound units' parameters (units 0-3, 0-7, 4-7), bytes 16-127 28 rows of four bytes, byte k of row
j holding sample j of unit 2k in its low nibble and of unit 2k + 1 in its high nibble. Stereo:
even units are the left channel, odd units the right, the pair (2p, 2p + 1) carrying frames
28p..28p + 27 of the group, so a sector holds 2,016 frames. A unit decodes like an SPU block
with the first four filters: a parameter byte (filter << 4) | shift. The encoder searches each
unit (tools/mkadpcm.py) on the decoder's own state, carried from unit to unit and sector to
sector of its channel.

Channels are interleaved one sector each in turn, eight to a cycle: a stereo 37.8 kHz stream
read at double speed needs one sector in eight. Missing channels and the tails of shorter ones
are silence. Subheader: file, channel, submode 0x64 (real time, form 2, audio; the last sector
of every channel adds end of record and end of file, 0xE5), coding 0x01 (stereo, 37,800 Hz,
4 bits)."""

import argparse
import os
import struct
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from mkadpcm import FILTERS, search_block  # noqa: E402

SECTOR = 2336
GROUPS = 18
FRAMES_PER_SECTOR = GROUPS * 4 * 28
INTERLEAVE = 8
SUBMODE_AUDIO = 0x64
SUBMODE_LAST = 0xE5
CODING = 0x01
XA_FILTERS = FILTERS[:4]


class Channel:
    def __init__(self, pcm):
        n = len(pcm) // 4
        v = struct.unpack(f"<{2 * n}h", pcm[:4 * n])
        self.left, self.right = list(v[0::2]), list(v[1::2])
        self.state = [(0, 0), (0, 0)]  # (old, older) of the left and right decoders

    def sectors(self):
        return (len(self.left) + FRAMES_PER_SECTOR - 1) // FRAMES_PER_SECTOR


def encode_unit(ch, side, samples):
    old, older = ch.state[side]
    if not any(samples) and old == 0 and older == 0:
        return 0, [0] * 28
    _, f, shift, nibbles, o, oo = search_block(samples, old, older, XA_FILTERS)
    ch.state[side] = (o, oo)
    return (f << 4) | shift, nibbles


def encode_sector(ch, index):
    data = bytearray()
    start = index * FRAMES_PER_SECTOR
    for g in range(GROUPS):
        params, units = [], []
        for p in range(4):
            at = start + g * 112 + p * 28
            for side, src in enumerate((ch.left, ch.right)):
                chunk = src[at:at + 28]
                chunk += [0] * (28 - len(chunk))
                param, nibbles = encode_unit(ch, side, chunk)
                params.append(param)
                units.append(nibbles)
        group = bytearray(params[0:4] + params + params[4:8])
        for j in range(28):
            group += bytes(units[2 * k][j] | (units[2 * k + 1][j] << 4) for k in range(4))
        data += group
    return bytes(data) + bytes(2324 - len(data))


def build(channels, file_no):
    count = max(c.sectors() for c in channels)
    out = bytearray()
    silent = bytes(2324)
    for i in range(count):
        for slot in range(INTERLEAVE):
            submode = SUBMODE_LAST if i == count - 1 else SUBMODE_AUDIO
            body = encode_sector(channels[slot], i) if slot < len(channels) else silent
            sub = bytes([file_no, slot, submode, CODING])
            out += sub + sub + body + bytes(4)
    return bytes(out)


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("output")
    ap.add_argument("pcm", nargs="+", help="channel 0, 1, ...: raw 16-bit stereo PCM at 37,800 Hz")
    ap.add_argument("--file", type=int, default=1, help="the file number in every subheader (0-255)")
    a = ap.parse_args()
    if len(a.pcm) > INTERLEAVE:
        sys.exit(f"mkxa: {len(a.pcm)} channels; a stream of this rate carries at most {INTERLEAVE}")
    if not 0 <= a.file <= 255:
        sys.exit(f"mkxa: file number {a.file} is not 0-255")
    channels = []
    for p in a.pcm:
        try:
            pcm = open(p, "rb").read()
        except OSError as e:
            sys.exit(f"mkxa: {e}")
        if len(pcm) < 4:
            sys.exit(f"mkxa: {p}: no stereo frames")
        channels.append(Channel(pcm))
    with open(a.output, "wb") as f:
        f.write(build(channels, a.file))


if __name__ == "__main__":
    main()
