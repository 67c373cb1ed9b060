#!/usr/bin/env python3
"""Plugin hooks with a warm code cache, headless, through the test program (morvex with the test
plugins of plugins/ linked in) installed as a player has it: the overlay toolchain beside the
program, the demo's game.toml (overlay_cache = true) beside it, an empty cache/ at first.

Function-entry hooks run where guest code is dispatched from RAM. Each kind of run is repeated
until what it ran is compiled in cache/ (the compiler works beside the game), then once more with
that code there:
- runs as they come: the demo's code overlay (loaded at 0x80100000) is interpreted, then
  compiled, its entry among it; "test.entry-round" on that entry makes the overlay print round 7
  in place of round 1 in every run;
- runs interpreted (PSX_FORCE_INTERP=1): "test.entry-count" on the demo's frame routine
  (draw_round_frame, from the ELF's symbols), which these compile, counts entries that keep rising
  in each (and none in the first kind, where the routine is the program's own compiled code).
"""
import argparse
import os
import re
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from debug_server_morvex import symbol  # noqa: E402
from mod_hooks_morvex import enable, integer_option, plugin_package, put, tty  # noqa: E402
from run_morvex import Fail, Install, check  # noqa: E402

FRAMES = 2400  # two rounds and more
WARM_FRAMES = 12000  # a run long enough for the compiler, which a loaded machine slows, to finish


def compiled_entries(cache):
    """Every function entry (29-bit) the cache's libraries compiled, from their .ranges manifests."""
    entries = set()
    for root, _, files in os.walk(cache):
        for name in files:
            if name.endswith(".ranges"):
                with open(os.path.join(root, name), encoding="utf-8") as f:
                    entries.update(int(m.group(1), 16) & 0x1FFFFFFF for m in re.finditer(r"^F ([0-9A-F]{8}) ", f.read(), re.M))
    return entries


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--morvex", required=True)
    ap.add_argument("--bios-dir", required=True)
    ap.add_argument("--game-toml", required=True)
    ap.add_argument("--toolchain", required=True)
    ap.add_argument("--demo-elf", required=True)
    ap.add_argument("--nm", required=True)
    a = ap.parse_args()
    routine = symbol(a.nm, a.demo_elf, "draw_round_frame")
    inst = Install(a)
    try:
        with open(a.game_toml, encoding="utf-8") as f:
            toml = f.read()
        check("\noverlay_cache = true\n" in toml, "the demo's game.toml does not turn the overlay cache on")
        with open(os.path.join(inst.dir, "game.toml"), "w", encoding="utf-8") as f:
            f.write(toml)
        os.symlink(a.toolchain, os.path.join(inst.dir, "overlay_toolchain"))
        mods = os.path.join(inst.dir, "mods")
        put(mods, "test.count", plugin_package("test.count", "test.entry-count", integer_option("routine", routine)))
        put(mods, "test.entry", plugin_package("test.entry", "test.entry-round", integer_option("round", 7, 99)))
        enable(mods, "test.count", "test.entry")
        cache = os.path.join(inst.dir, "cache")

        n = 0

        def run(extra, frames=FRAMES):
            nonlocal n
            n += 1
            work = os.path.join(inst.root, f"run {n}")
            os.makedirs(work)
            env = {"XDG_DATA_HOME": os.path.join(inst.root, "xdg data"), **extra}
            status, out, err = inst.run(["--headless", "--memcard-dir", os.path.join(work, "cards"), "--frames",
                                         str(frames)], env=env, cwd=work, timeout=420)
            check(status == 0, f"run {n}: status {status}\n{out[-2000:]}\n{err[-3000:]}")
            got = tty(err)
            check("tty: OVERLAY: round 7 gems placed 16" in got and "tty: OVERLAY: round 1 gems placed 16" not in got,
                  f"run {n}: the overlay's entry hook:\n{err[-3000:]}")
            counts = [int(c) for c in re.findall(r"^test\.entry-count: (\d+) entries$", err, re.M)]
            if extra:
                check(len(counts) == frames // 300 and counts[-1] > counts[len(counts) // 2] > 0,
                      f"run {n}: the frame routine's hook counted {counts}\n{err[-3000:]}")
            else:
                check(counts and counts[-1] == 0, f"run {n}: the compiled frame routine's hook counted {counts}")
            print(f"run {n} {extra}: the frame routine's entries {counts}")

        # Each kind of run until the compiler, which works beside the game, has left its code in
        # the cache; then once more with that code there.
        for extra, entry, what in (({}, 0x00100000, "the overlay's entry"),
                                   ({"PSX_FORCE_INTERP": "1"}, routine & 0x1FFFFFFF, "the frame routine")):
            for _ in range(3):
                run(extra, WARM_FRAMES)
                if entry in compiled_entries(cache):
                    break
            check(entry in compiled_entries(cache), f"{what} 0x{entry:08X} was never compiled")
            run(extra)
    except Fail as e:
        print("FAIL", e)
        return 1
    finally:
        inst.cleanup()
    print("PASS mod_hooks_cache")
    return 0


if __name__ == "__main__":
    sys.exit(main())
