#!/usr/bin/env python3
"""Synthesises the demo's music as a CD-DA track: raw 16-bit stereo PCM at 44,100 Hz, ten
seconds of a bass line and an arpeggio over four chords."""

import math
import struct
import sys

RATE = 44100
CHORDS = [(220.0, 277.2, 329.6), (174.6, 220.0, 261.6), (196.0, 246.9, 293.7), (164.8, 207.7, 246.9)]


def main():
    frames = []
    beat = RATE // 4
    for i in range(RATE * 10):
        chord = CHORDS[(i // (RATE * 10 // 8)) % 4]
        step = i // beat
        note = chord[step % 3] * (2 if step % 6 >= 3 else 1)
        t = (i % beat) / RATE
        arp = math.sin(2 * math.pi * note * i / RATE) * math.exp(-6 * t)
        bass = 1.0 if math.sin(2 * math.pi * chord[0] / 2 * i / RATE) > 0 else -1.0
        left = int(7000 * arp + 2500 * bass)
        right = int(5000 * arp + 3500 * bass)
        frames.append(struct.pack("<hh", left, right))
    with open(sys.argv[1], "wb") as f:
        f.write(b"".join(frames))


if __name__ == "__main__":
    main()
