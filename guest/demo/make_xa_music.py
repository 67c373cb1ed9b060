#!/usr/bin/env python3
"""Synthesises the two channels of the demo's XA file (MUSIC.XA) as raw 16-bit stereo PCM at
37,800 Hz, four seconds each, at steady amplitudes so that the level the game reads back from the
CD input tells the channels apart:
  channel 0 (not played by the game): a low drone, left 2,000, right 9,000
  channel 1 (the title tune): a melody of sine notes changing every quarter second, left 10,000,
            and a fifth above it on the right, 3,000"""

import math
import struct
import sys

RATE = 37800
SECONDS = 4
TUNE = [440.0, 523.3, 659.3, 587.3, 523.3, 392.0, 440.0, 349.2]
LEVELS = {0: (2000, 9000), 1: (10000, 3000)}


def drone():
    left, right = LEVELS[0]
    return b"".join(
        struct.pack("<hh", round(left * math.sin(2 * math.pi * 110.0 * i / RATE)),
                    round(right * math.sin(2 * math.pi * 165.0 * i / RATE))) for i in range(RATE * SECONDS))


def tune():
    left, right = LEVELS[1]
    out, pl, pr = [], 0.0, 0.0
    for i in range(RATE * SECONDS):
        note = TUNE[(i * 4 // RATE) % len(TUNE)]
        pl += 2 * math.pi * note / RATE  # the phase runs on across notes: no clicks, steady peaks
        pr += 2 * math.pi * note * 1.5 / RATE
        out.append(struct.pack("<hh", round(left * math.sin(pl)), round(right * math.sin(pr))))
    return b"".join(out)


def main():
    with open(sys.argv[1], "wb") as f:
        f.write(drone())
    with open(sys.argv[2], "wb") as f:
        f.write(tune())


if __name__ == "__main__":
    main()
