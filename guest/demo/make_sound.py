#!/usr/bin/env python3
"""Synthesises the demo's sound effects as raw 16-bit mono PCM at 22,050 Hz: the pickup chime
(two rising notes) and the start jingle (a falling sweep)."""

import math
import os
import struct
import sys

RATE = 22050


def tone(freqs, seconds, decay):
    out = []
    n = int(RATE * seconds)
    part = n // len(freqs)
    phase = 0.0
    for i in range(n):
        f = freqs[min(i // part, len(freqs) - 1)]
        phase += 2 * math.pi * f / RATE
        env = math.exp(-decay * (i % part) / RATE) * min(1.0, i / 60)
        v = math.sin(phase) + 0.3 * math.sin(2 * phase)
        out.append(int(12000 * env * v))
    return out


def sweep(f0, f1, seconds):
    n = int(RATE * seconds)
    phase, out = 0.0, []
    for i in range(n):
        f = f0 + (f1 - f0) * i / n
        phase += 2 * math.pi * f / RATE
        env = (1 - i / n) * min(1.0, i / 60)
        out.append(int(10000 * env * (1 if math.sin(phase) > 0 else -1) * 0.6))
    return out


def main():
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    for name, s in (("pickup", tone([880, 1320], 0.24, 12)), ("start", sweep(1200, 300, 0.35))):
        with open(os.path.join(out, name + ".pcm"), "wb") as f:
            f.write(struct.pack(f"<{len(s)}h", *s))


if __name__ == "__main__":
    main()
