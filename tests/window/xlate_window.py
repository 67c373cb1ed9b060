#!/usr/bin/env python3
"""A VRAM font patch seen in the real program's window, under xvfb-run, on the demo disc.

The translations/ folder beside the demo's game.toml holds one vram_patch over the glyph cell
of "M" in the demo font (8 x 8 texels of 4 bits: 2 x 8 halfwords of the font upload at
(640, 0)), its source pixels taken from the build's font.tex and its replacement all the font's
white. The load line counts one VRAM patch, and the title's "MORVEX DEMO" shows its M as a solid
white block while the O beside it keeps its shape.

Then a glyph label over the executable's own "MORVEX DEMO" (its address found in the build's
DEMO.EXE): its full-width "OK" leaves the demo's font drawing "N" (the low byte 0x6E) and then
nothing where the O stood, so that cell shows the title picture's sky; the game plays on and
ends with 143 at SIGTERM, no fatal signal said."""
import argparse
import os
import shutil
import struct
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "e2e"))
from run_morvex import Fail, Install, check  # noqa: E402
from window_morvex import Run, grab, window_info  # noqa: E402

FONT_X, FONT_Y = 640, 0  # where the demo uploads its font
TITLE_X, TITLE_Y = 116, 40  # where the title's text starts on the 320 x 240 picture


def font_cell(path, ch):
    """The glyph cell of `ch` in font.tex (MVTX, 4-bit texels): its VRAM rectangle, its
    halfwords row by row, and the halfword of four white texels."""
    with open(path, "rb") as f:
        data = f.read()
    magic, bpp, w, h, clut_len = struct.unpack_from("<IHHHH", data, 0)
    check(magic == 0x5854564D and bpp == 4, f"{path}: not a 4-bit texture")
    clut = struct.unpack_from(f"<{clut_len}H", data, 12)
    white = clut.index(0x7FFF)
    texels = 12 + 2 * clut_len
    row_halves = w // 4
    code = ord(ch) - 32
    hx, ty = (code % 16) * 2, (code // 16) * 8  # 8 texels are two halfwords
    cell = []
    for y in range(ty, ty + 8):
        for x in range(hx, hx + 2):
            cell.append(struct.unpack_from("<H", data, texels + 2 * (y * row_halves + x))[0])
    return (FONT_X + hx, FONT_Y + ty, 2, 8), cell, white * 0x1111


def halves_hex(values):
    return "".join(struct.pack("<H", v).hex() for v in values)


def glyph_pixels(img, left):
    """The colours at the centres of the inner 6 x 6 of the 8 x 8 picture pixels from
    (left, TITLE_Y), the picture filling the window; the presented picture's filtering may blend
    the cell's edge with its neighbours. The M's own strokes leave holes there."""
    out = []
    for y in range(TITLE_Y + 1, TITLE_Y + 7):
        for x in range(left + 1, left + 7):
            out.append(img.getpixel((int((x + 0.5) * img.width / 320), int((y + 0.5) * img.height / 240)))[:3])
    return out


def white(c):
    return all(v >= 230 for v in c)


def label_over_title(inst, folder, exe):
    from xlate_demo import exe_address
    from window_morvex import near, title_colour
    title = exe_address(exe, b"MORVEX DEMO\0")
    with open(os.path.join(folder, "label.toml"), "w") as f:
        f.write(f'[[glyph_label]]\naddr = {title:#x}\nsrc_hex = "{b"MORVEX DEMO".hex()}"\nwidth = 11\nen = "OK"\n')
    run = Run(inst, ["--memcard-dir", os.path.join(inst.root, "cards")])
    try:
        run.wait_for(r"^tty: DEMO: title hi 0$")
        time.sleep(0.5)
        for i in range(3):
            img = grab(window_info()).convert("RGB")
            img.save(os.path.join(inst.root, f"label_{i}.png"))
            cell = glyph_pixels(img, TITLE_X + 8)
            sky = [title_colour(TITLE_X + 8 + 1 + k % 6, TITLE_Y + 1 + k // 6) for k in range(36)]
            if all(near(c, want, 40) for c, want in zip(cell, sky)):
                break
            time.sleep(0.3)
        status, _ = run.stop()
    finally:
        run.kill()
    check(all(near(c, want, 40) for c, want in zip(cell, sky)), f"the O of the title is still drawn: {cell}")
    check(status == 143, f"exit status {status} after SIGTERM")
    check("morvex: fatal signal" not in run.err, "a fatal signal")


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--morvex", required=True)
    ap.add_argument("--bios-dir", required=True)
    ap.add_argument("--game-toml", required=True)
    ap.add_argument("--font", required=True, help="the build's font.tex")
    ap.add_argument("--demo-exe", required=True, help="the build's DEMO.EXE")
    a = ap.parse_args()
    inst = Install(a)
    try:
        shutil.copy2(a.game_toml, os.path.join(inst.dir, "game.toml"))
        (x, y, w, h), src, white_half = font_cell(a.font, "M")
        check(len(set(src)) > 1, "the M cell is blank in the font")
        folder = os.path.join(inst.dir, "translations")
        os.makedirs(folder)
        with open(os.path.join(folder, "font.toml"), "w") as f:
            f.write(f"[[vram_patch]]\nx = {x}\ny = {y}\nw = {w}\nh = {h}\nsrc_hex = \"{halves_hex(src)}\"\n"
                    f"en_hex = \"{halves_hex([white_half] * len(src))}\"\n")
        run = Run(inst, ["--memcard-dir", os.path.join(inst.root, "cards")])
        try:
            line = run.wait_for(r"^\[xlate\] loaded ")
            want = (f"[xlate] loaded 0 entries + 0 glyph-labels + 1 vram-patches + 0 msg-inplace from 1 file(s) "
                    f"in {folder} (lang=en apply=on)\n")
            check(line == want, f"load line {line!r}, want {want!r}")
            run.wait_for(r"^tty: DEMO: title hi 0$")
            time.sleep(0.5)
            check(window_info()["mapped"], "the window is not mapped")
            # The best of three grabs: a loaded machine may catch a picture mid-change.
            for i in range(3):
                img = grab(window_info()).convert("RGB")
                img.save(os.path.join(inst.root, f"title_{i}.png"))
                m, o = glyph_pixels(img, TITLE_X), glyph_pixels(img, TITLE_X + 8)
                if all(white(c) for c in m):
                    break
                time.sleep(0.3)
            check(all(white(c) for c in m), f"the M is not a solid block: {m}")
            # The O beside it, unpatched, still shows light strokes and dark holes.
            check(any(min(c) >= 150 for c in o) and any(max(c) <= 100 for c in o), f"the O lost its shape: {o}")
            status, _ = run.stop()
        finally:
            run.kill()
        check(status == 143, f"exit status {status} after SIGTERM")
        os.remove(os.path.join(folder, "font.toml"))
        label_over_title(inst, folder, a.demo_exe)
    except Fail as e:
        print("FAIL", e)
        return 1
    finally:
        inst.cleanup()
    print("PASS window translation font patch")
    return 0


if __name__ == "__main__":
    sys.exit(main())
