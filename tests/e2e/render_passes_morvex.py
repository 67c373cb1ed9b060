#!/usr/bin/env python3
"""Render passes through the test program (morvex with the test plugins of plugins/ linked in),
copied as morvex beside a mods folder this test writes, on the demo in a window with OpenGL under
xvfb-run, with the rollback proved by PSX_RENDER_PASS_VERIFY=1. The runs are interpreted
(PSX_FORCE_INTERP=1): function-entry hooks run where the dispatcher runs guest code from RAM, and
the demo's frame routine is otherwise compiled.

"test.render-pass" hooks the demo's frame routine (draw_round_frame, from the ELF's symbols) and
draws the whole frame again inside passes:
- stereo: a pair per frame (shed while over its budget) with the eyes 32 units left and right of
  the view; the first three pairs are dumped: p<id>_left.png and _right.png of the pass rectangle
  and p<id>_sbs.png, the two side by side. The eyes agree above the floor (the sky and the HUD,
  which no view offset moves) and differ on it, where the right eye sees the picture moved right.
  With stereo presentation on, a grab of the window in the round shows the two eyes side by side,
  letterboxed to twice the picture's aspect (the window's fill-screen default switched off).
- rate: temporal blending switched to 120 presents/s fed by the frame's planned passes; the first
  three generations are dumped as g<generation>_<picture>_a<phase>.png, picture 0 the guest
  frame (phase 0) and the passes' phases rising within 1..65,535.
In both, the TTY and the memory card equal those of a run without the mod, through the end of the
first round and its card save, and no rollback failed to verify.
"""
import argparse
import os
import re
import shutil
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from debug_play_morvex import png_rgb  # noqa: E402
from debug_server_morvex import symbol  # noqa: E402
from mod_hooks_morvex import enable, integer_option, manifest, put, tty  # noqa: E402
from run_morvex import Fail, Install, check  # noqa: E402

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "window"))
from window_morvex import grab, window_info  # noqa: E402

FRAMES = 900  # past the first round's end and its card save
W, H = 320, 240
HUD_ROWS = 50  # the sky and the HUD's top line, above the floor's far edge


def choice_option(opt_id, default, values):
    rows = "".join(f'[[option.choice]]\nvalue = "{v}"\nlabel = "{v}"\n' for v in values)
    return f'[[option]]\nfeature = "f"\nid = "{opt_id}"\nlabel = "{opt_id}"\ntype = "choice"\ndefault = "{default}"\n{rows}\n'


def pass_package(mode, routine, back):
    options = (integer_option("routine", routine) + integer_option("back", back) +
               choice_option("mode", mode, ("stereo", "rate")) + integer_option("rate", 120, 1000))
    return manifest("test.passes", f'[[feature]]\nid = "f"\nname = "F"\ndefault_enabled = true\n\n{options}'
                                   f'[[plugin]]\nfeature = "f"\nid = "test.render-pass"\n')


class Runner:
    def __init__(self, inst):
        self.inst, self.n = inst, 0

    def run(self, in_round=None):
        """One interpreted run in the window: its folder (holding dumps/), TTY lines, standard
        output and error, and card. in_round(window) is called once the round has begun."""
        self.n += 1
        work = os.path.join(self.inst.root, f"run {self.n}")
        os.makedirs(os.path.join(work, "dumps"))
        cards = os.path.join(work, "cards")
        env = {"DISPLAY": os.environ["DISPLAY"], "SDL_AUDIODRIVER": "dummy", "PSX_FORCE_INTERP": "1",
               "PSX_RENDER_PASS_VERIFY": "1", "XDG_DATA_HOME": os.path.join(self.inst.root, "xdg data"),
               "PS1_BRINDLE_FILL_SCREEN": "0"}
        p = subprocess.Popen([self.inst.exe, "--memcard-dir", cards, "--renderer", "opengl", "--frames", str(FRAMES)],
                             cwd=work, env=self.inst.env(env), stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                             bufsize=0)
        try:
            err = ""
            if in_round:
                # Unbuffered, so that nothing read past the round's line is lost to communicate();
                # what comes after it is small.
                for raw in p.stderr:
                    err += raw.decode(errors="replace")
                    if err.endswith("tty: DEMO: scene round 1\n"):
                        in_round(window_info())
                        break
            out, rest = p.communicate(timeout=600)
        finally:
            if p.poll() is None:
                p.kill()
                p.wait()
        out, err = out.decode(errors="replace"), err + rest.decode(errors="replace")
        check(p.returncode == 0, f"run {self.n}: status {p.returncode}\n{out[-2000:]}\n{err[-3000:]}")
        check("RENDER PASS VERIFY mismatch" not in err + out, f"run {self.n}: a rollback did not verify:\n{err[-3000:]}")
        with open(os.path.join(cards, "card1.mcd"), "rb") as f:
            card = f.read()
        return work, tty(err), out, err, card


def side_by_side(win):
    """Grabs of the window until one shows a stereo pair side by side: the two eyes letterboxed
    to twice the picture's aspect (black above and below), their HUD lines alike and lit."""
    half, band = win["w"] // 2, (win["h"] - win["w"] * 3 // 8) // 2
    seen = []
    for _ in range(40):
        img = grab(win).convert("RGB")
        black = all(v == (0, 0, 0) for y in (0, band - 1, win["h"] - band, win["h"] - 1)
                    for v in (img.getpixel((x, y)) for x in range(0, win["w"], 8)))
        hud = [(img.getpixel((x, y)), img.getpixel((x + half, y))) for y in range(band, band + 20)
               for x in range(0, half, 2)]
        alike = all(abs(u - v) <= 8 for a, b in hud for u, v in zip(a, b))
        lit = sum(1 for a, _ in hud if sum(a) > 300)
        seen.append((black, alike, lit))
        if black and alike and lit > 20:
            return
        time.sleep(0.25)
    raise Fail(f"no grab of the window shows a pair side by side (black bands, HUD alike, lit): {seen}")


def dumps(work):
    return sorted(os.listdir(os.path.join(work, "dumps")))


def misses(a, b, dx):
    """Pixels of row b unequal to row a moved right by dx."""
    return sum(1 for x in range(max(0, dx), min(W, W + dx)) if a[3 * (x - dx):3 * (x - dx) + 3] != b[3 * x:3 * x + 3])


def best_shift(a, b):
    """The move (-12..12 pixels) from row a to row b that leaves the fewest pixels unequal."""
    return min(range(-12, 13), key=lambda dx: (misses(a, b, dx), abs(dx)))


def check_stereo(work):
    names = dumps(work)
    ids = sorted({m.group(1) for m in (re.fullmatch(r"p(\d{6})_(left|right|sbs)\.png", n) for n in names) if m})
    check(len(ids) == 3 and len(names) == 9, f"stereo dumps {names}")
    for pair in ids:
        lw, lh, left = png_rgb(os.path.join(work, "dumps", f"p{pair}_left.png"))
        rw, rh, right = png_rgb(os.path.join(work, "dumps", f"p{pair}_right.png"))
        sw, sh, sbs = png_rgb(os.path.join(work, "dumps", f"p{pair}_sbs.png"))
        check((lw, lh, rw, rh, sw, sh) == (W, H, W, H, 2 * W, H), f"pair {pair}: sizes {lw}x{lh} {rw}x{rh} {sw}x{sh}")
        check(all(sbs[y] == left[y] + right[y] for y in range(H)), f"pair {pair}: the side-by-side picture is not the eyes")
        check(left[:HUD_ROWS] == right[:HUD_ROWS], f"pair {pair}: the eyes differ above the floor")
        floor = range(140, 232, 4)
        unequal = sum(1 for y in floor if left[y] != right[y])
        check(unequal == len(floor), f"pair {pair}: {len(floor) - unequal} floor rows equal in both eyes")
        shifts = [best_shift(left[y], right[y]) for y in floor]
        check(sorted(shifts)[len(shifts) // 2] > 0, f"pair {pair}: the right eye's floor is not moved right: {shifts}")
        moved = sum(misses(left[y], right[y], dx) for y, dx in zip(floor, shifts))
        still = sum(misses(left[y], right[y], 0) for y in floor)
        check(2 * moved < still, f"pair {pair}: moving the rows leaves {moved} of {still} pixels unequal")
    return ids


def check_rate(work):
    names = dumps(work)
    pics = [re.fullmatch(r"g(\d{3})_(\d{2})_a(\d{5})\.png", n) for n in names]
    check(names and all(pics), f"generation dumps {names}")
    generations = {}
    for m in pics:
        generations.setdefault(int(m.group(1)), []).append((int(m.group(2)), int(m.group(3))))
    check(sorted(generations) == [0, 1, 2], f"dumped generations {sorted(generations)}")
    for g, pictures in generations.items():
        pictures.sort()
        check([i for i, _ in pictures] == list(range(len(pictures))), f"generation {g}: pictures {pictures}")
        phases = [a for _, a in pictures]
        check(len(phases) >= 2 and phases[0] == 0, f"generation {g}: phases {phases}")
        check(all(1 <= a <= 65535 for a in phases[1:]) and phases == sorted(set(phases)),
              f"generation {g}: phases {phases} do not rise within 1..65,535")
        for i, a in pictures:
            w, h, _ = png_rgb(os.path.join(work, "dumps", f"g{g:03d}_{i:02d}_a{a:05d}.png"))
            check((w, h) == (W, H), f"generation {g} picture {i}: {w}x{h}")
    return generations


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--morvex", required=True)
    ap.add_argument("--bios-dir", required=True)
    ap.add_argument("--game-toml", required=True)
    ap.add_argument("--demo-elf", required=True)
    ap.add_argument("--nm", required=True)
    a = ap.parse_args()
    inst = Install(a)
    try:
        shutil.copy2(a.game_toml, os.path.join(inst.dir, "game.toml"))
        mods = os.path.join(inst.dir, "mods")
        routine = symbol(a.nm, a.demo_elf, "draw_round_frame")
        back = symbol(a.nm, a.demo_elf, "back")
        r = Runner(inst)

        _, plain, _, _, plain_card = r.run()
        check(any(re.fullmatch(r"tty: DEMO: card saved hi \d+", t) for t in plain), f"the plain run did not save the first round's score:\n{plain}")

        for mode, check_dumps in (("stereo", check_stereo), ("rate", check_rate)):
            put(mods, "test.passes", pass_package(mode, routine, back))
            enable(mods, "test.passes")
            work, got, out, err, card = r.run(side_by_side if mode == "stereo" else None)
            if mode == "rate":
                check(re.search(r"^morvex: GL temporal frame blending enabled: 120\.0 presents/s .*\(hold, in-between "
                                r"frames from render passes", out, re.M), f"rate: blending not switched:\n{out[-3000:]}")
            seen = check_dumps(work)
            print(f"{mode}: dumped {seen}")
            check(got == plain, f"{mode}: the TTY differs from the plain run's:\n{got}\n{plain}")
            check(card == plain_card, f"{mode}: the memory card differs from the plain run's")
    except Fail as e:
        print("FAIL", e)
        return 1
    finally:
        inst.cleanup()
    print("PASS render_passes")
    return 0


if __name__ == "__main__":
    sys.exit(main())
