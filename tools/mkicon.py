#!/usr/bin/env python3
"""Writes the program's window icon: a 64 x 64 RGBA PNG of a lit lantern on a round dusk tile.
Usage: mkicon.py OUT.png"""
import math
import sys

from PIL import Image


def main():
    size = 64
    img = Image.new("RGBA", (size, size), (0, 0, 0, 0))
    px = img.load()
    c = (size - 1) / 2
    for y in range(size):
        for x in range(size):
            d = math.hypot(x - c, y - c)
            if d > 31:
                continue
            t = y / size
            col = [int(30 + 90 * t), int(20 + 40 * t), int(90 - 30 * t)]  # dusk, as the title's sky
            glow = math.hypot(x - c, y - 36)
            if abs(x - c) < 9 and 24 <= y <= 50:  # the lantern's body
                col = [255, int(210 - 3 * glow), 90] if glow < 12 else [70, 40, 30]
            elif abs(x - c) < 4 and 16 <= y < 24:  # its handle
                col = [70, 40, 30]
            px[x, y] = (max(0, min(255, col[0])), max(0, min(255, col[1])), max(0, min(255, col[2])), 255)
    img.save(sys.argv[1])


if __name__ == "__main__":
    main()
