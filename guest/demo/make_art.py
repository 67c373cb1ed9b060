#!/usr/bin/env python3
"""Draws the demo's art from code into binary PPM images: the HUD font (8x8 cells for ASCII
32..95, 16 to a row), the floor tile and the sprites (player, gem face), which
tools/mktexture.py turns into textures, and the title picture, which tools/mkmdec.py encodes."""

import math
import os
import sys

KEY = (255, 0, 255)  # transparent

# 5x7 glyphs, one string of five '#'/'.' per row.
FONT = {
    "0": ".###. #...# #..## #.#.# ##..# #...# .###.", "1": "..#.. .##.. ..#.. ..#.. ..#.. ..#.. .###.",
    "2": ".###. #...# ....# ..##. .#... #.... #####", "3": "####. ....# ....# .###. ....# ....# ####.",
    "4": "...#. ..##. .#.#. #..#. ##### ...#. ...#.", "5": "##### #.... ####. ....# ....# #...# .###.",
    "6": ".###. #.... #.... ####. #...# #...# .###.", "7": "##### ....# ...#. ..#.. .#... .#... .#...",
    "8": ".###. #...# #...# .###. #...# #...# .###.", "9": ".###. #...# #...# .#### ....# ....# .###.",
    "A": ".###. #...# #...# ##### #...# #...# #...#", "B": "####. #...# #...# ####. #...# #...# ####.",
    "C": ".###. #...# #.... #.... #.... #...# .###.", "D": "####. #...# #...# #...# #...# #...# ####.",
    "E": "##### #.... #.... ####. #.... #.... #####", "F": "##### #.... #.... ####. #.... #.... #....",
    "G": ".###. #...# #.... #.### #...# #...# .####", "H": "#...# #...# #...# ##### #...# #...# #...#",
    "I": ".###. ..#.. ..#.. ..#.. ..#.. ..#.. .###.", "J": "..### ...#. ...#. ...#. #..#. #..#. .##..",
    "K": "#...# #..#. #.#.. ##... #.#.. #..#. #...#", "L": "#.... #.... #.... #.... #.... #.... #####",
    "M": "#...# ##.## #.#.# #.#.# #...# #...# #...#", "N": "#...# ##..# #.#.# #..## #...# #...# #...#",
    "O": ".###. #...# #...# #...# #...# #...# .###.", "P": "####. #...# #...# ####. #.... #.... #....",
    "Q": ".###. #...# #...# #...# #.#.# #..#. .##.#", "R": "####. #...# #...# ####. #.#.. #..#. #...#",
    "S": ".#### #.... #.... .###. ....# ....# ####.", "T": "##### ..#.. ..#.. ..#.. ..#.. ..#.. ..#..",
    "U": "#...# #...# #...# #...# #...# #...# .###.", "V": "#...# #...# #...# #...# #...# .#.#. ..#..",
    "W": "#...# #...# #...# #.#.# #.#.# #.#.# .#.#.", "X": "#...# #...# .#.#. ..#.. .#.#. #...# #...#",
    "Y": "#...# #...# .#.#. ..#.. ..#.. ..#.. ..#..", "Z": "##### ....# ...#. ..#.. .#... #.... #####",
    ":": "..... ..#.. ..#.. ..... ..#.. ..#.. .....", "-": "..... ..... ..... ##### ..... ..... .....",
    "!": "..#.. ..#.. ..#.. ..#.. ..#.. ..... ..#..", ".": "..... ..... ..... ..... ..... ..... ..#..",
}


def write_ppm(path, w, h, pixels):
    with open(path, "wb") as f:
        f.write(b"P6\n%d %d\n255\n" % (w, h))
        f.write(bytes(c for p in pixels for c in p))


def font():
    w, h = 128, 32
    px = [KEY] * (w * h)
    for ch, rows in FONT.items():
        code = ord(ch) - 32
        cx, cy = (code % 16) * 8, (code // 16) * 8
        for y, row in enumerate(rows.split()):
            for x, bit in enumerate(row):
                if bit == "#":
                    px[(cy + y) * w + cx + x + 1] = (248, 248, 248)
                    # a dark shadow below and right keeps text readable on any floor
                    sx, sy = cx + x + 2, cy + y + 1
                    if px[sy * w + sx] == KEY:
                        px[sy * w + sx] = (8, 8, 8)
    return w, h, px


def tile():
    w = h = 32
    px = []
    for y in range(h):
        for x in range(w):
            edge = x in (0, 31) or y in (0, 31)
            bump = (x // 8 + y // 8) % 2
            shade = 7 if edge else 3 + bump * 2 + ((x * 7 + y * 13) % 5 == 0)
            px.append((shade * 20, shade * 24, shade * 16 + 40))
    return w, h, px


def sprites():
    w, h = 32, 16
    px = [KEY] * (w * h)
    for y in range(16):  # the player: a round figure with a face
        for x in range(16):
            d = math.hypot(x - 7.5, y - 7.5)
            if d < 7.5:
                c = (240, 200, 40) if d < 6.5 else (120, 80, 0)
                if y in (5, 6) and x in (5, 10):
                    c = (16, 16, 16)
                if y == 10 and 5 <= x <= 10:
                    c = (160, 40, 16)
                px[y * w + x] = c
    for y in range(16):  # the gem face: concentric bands
        for x in range(16):
            band = min(x, y, 15 - x, 15 - y) // 2
            px[y * w + 16 + x] = [(60, 200, 255), (40, 140, 240), (30, 90, 200), (220, 250, 255)][band % 4]
    return w, h, px


def title():
    """The title picture (MDEC): a dusk sky, a low sun and rows of hills."""
    w, h = 320, 240
    px = []
    for y in range(h):
        for x in range(w):
            t = y / h
            c = [int(30 + 150 * t), int(20 + 60 * t), int(90 - 40 * t)]
            d = math.hypot(x - 230, y - 120)
            if d < 38:
                c = [255, int(200 - d * 2), 90]
            elif d < 60:
                glow = (60 - d) / 22
                c = [int(c[0] + (255 - c[0]) * glow * 0.5), int(c[1] + 80 * glow * 0.5), c[2]]
            for i, (base, amp, freq, col) in enumerate(((150, 18, 0.03, (70, 40, 90)), (175, 14, 0.05, (45, 30, 70)),
                                                        (200, 10, 0.08, (25, 20, 45)))):
                if y > base + amp * math.sin(x * freq + i * 1.7):
                    c = list(col)
            px.append(tuple(max(0, min(255, v)) for v in c))
    return w, h, px


def main():
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    for name, art in (("font", font), ("tile", tile), ("sprites", sprites), ("title", title)):
        write_ppm(os.path.join(out, name + ".ppm"), *art())


if __name__ == "__main__":
    main()
