#!/usr/bin/env python3
"""Plugin hooks in the running demo, headless, through the test program (morvex with the test
plugins of plugins/ linked in), copied as morvex beside a mods folder this test writes.

- "test.entry-round" hooks the overlay's entry and sets the round argument from its option (7):
  the overlay prints round 7 where the plain run prints round 1.
- "test.score-rewrite", once the game has started, rewrites the round loop's addiu that adds 10 to
  the score (found in the demo's ELF) to add 25 with psx_mod_write_code_word from a VBlank
  callback: the first gem scores 25 at the frame where the plain run scores 10, compiled and with
  PSX_FORCE_INTERP=1.
- Without the rewrite, a [[draw_distance.clamp]] row on that addiu (its source, the old score, at most 15)
  switched on by "test.clamp-switch" under PSX_FORCE_INTERP=1: scores 10, 20, 25, 25.
"""
import argparse
import os
import re
import shutil
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from run_morvex import Fail, Install, check  # noqa: E402


def manifest(pkg_id, body):
    return (f'format_version = 7\nid = "{pkg_id}"\nversion = "1.0.0"\nname = "{pkg_id}"\n\n'
            f'[[target]]\ngame_id = "MVRX-00021"\n\n' + body)


def put(mods, pkg_id, text):
    folder = os.path.join(mods, "installed", pkg_id, "1.0.0")
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, "manifest.toml"), "w") as f:
        f.write(text)


def enable(mods, *ids):
    with open(os.path.join(mods, "state.toml"), "w") as f:
        f.write("format_version = 2\n")
        for i in ids:
            f.write(f'\n[[package]]\nid = "{i}"\nenabled = true\n')


def plugin_package(pkg_id, plugin_id, options=""):
    return manifest(pkg_id, f'[[feature]]\nid = "f"\nname = "F"\ndefault_enabled = true\n\n{options}'
                            f'[[plugin]]\nfeature = "f"\nid = "{plugin_id}"\n')


def integer_option(opt_id, default, maximum=4294967295):
    return (f'[[option]]\nfeature = "f"\nid = "{opt_id}"\nlabel = "{opt_id}"\ntype = "integer"\n'
            f'min = 0\nmax = {maximum}\ndefault = {default}\n\n')


def score_addiu(elf, objdump):
    """The address and word of main's one addiu that adds 10 (to the score, in whichever register the
    compiler keeps it)."""
    text = subprocess.run([objdump, "-d", elf], check=True, stdout=subprocess.PIPE).stdout.decode()
    body = text[text.index("<main>:"):]
    body = body[:body.index("\n\n")]
    hits = re.findall(r"^([0-9a-f]{8}):\s+([0-9a-f]{8})\s+addiu\s+\w+,\w+,10$", body, re.M)
    check(len(hits) == 1, f"main holds {len(hits)} addiu ...,10")
    return int(hits[0][0], 16), int(hits[0][1], 16)


def gems(lines):
    return [(int(m.group(1)), int(m.group(2)), int(m.group(3))) for m in
            (re.match(r"^tty: DEMO: gem (\d+) score (\d+) frame (\d+)$", line) for line in lines) if m]


def tty(err):
    return [line for line in err.splitlines() if line.startswith("tty: ")]


class Runner:
    def __init__(self, inst):
        self.inst, self.n = inst, 0

    def run(self, frames=900, env=None):
        self.n += 1
        work = os.path.join(self.inst.root, f"run {self.n}")
        os.makedirs(work)
        e = {"XDG_DATA_HOME": os.path.join(self.inst.root, "xdg data")}
        e.update(env or {})
        status, out, err = self.inst.run(["--headless", "--memcard-dir", os.path.join(work, "cards"), "--frames",
                                          str(frames)], env=e, cwd=work)
        check(status == 0, f"run {self.n}: status {status}\n{out[-2000:]}\n{err[-3000:]}")
        return out, err


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--morvex", required=True)
    ap.add_argument("--bios-dir", required=True)
    ap.add_argument("--game-toml", required=True)
    ap.add_argument("--demo-elf", required=True)
    ap.add_argument("--objdump", required=True)
    a = ap.parse_args()
    inst = Install(a)
    try:
        shutil.copy2(a.game_toml, os.path.join(inst.dir, "game.toml"))
        mods = os.path.join(inst.dir, "mods")
        r = Runner(inst)

        out, err = r.run()
        plain = tty(err)
        check("tty: OVERLAY: round 1 gems placed 16" in plain, f"plain run:\n{err[-3000:]}")

        put(mods, "test.entry", plugin_package("test.entry", "test.entry-round", integer_option("round", 7, 99)))
        enable(mods, "test.entry")
        out, err = r.run()
        got = tty(err)
        check("tty: OVERLAY: round 7 gems placed 16" in got and "tty: OVERLAY: round 1 gems placed 16" not in got,
              f"entry hook:\n{err[-3000:]}")
        check(got[:got.index("tty: OVERLAY: round 7 gems placed 16")] ==
              plain[:plain.index("tty: OVERLAY: round 1 gems placed 16")], "entry hook: the TTY before the overlay changed")

        # The VBlank rewrite of the score's addiu, compiled and interpreted.
        address, word = score_addiu(a.demo_elf, a.objdump)
        plain_gems = gems(plain)
        check(plain_gems and plain_gems[0][:2] == (1, 10), f"plain run: gems {plain_gems}")
        frame = plain_gems[0][2]
        shutil.rmtree(os.path.join(mods, "installed", "test.entry"))
        put(mods, "test.score", plugin_package("test.score", "test.score-rewrite", integer_option("address", address)))
        enable(mods, "test.score")
        for env in ({}, {"PSX_FORCE_INTERP": "1"}):
            out, err = r.run(env=env)
            got = gems(tty(err))
            check(got and got[0] == (1, 25, frame), f"score rewrite {env}: gems {got}, plain frame {frame}")

        # The clamp row in game.toml, switched on by a plugin, interpreted.
        shutil.rmtree(os.path.join(mods, "installed", "test.score"))
        with open(os.path.join(inst.dir, "game.toml"), "a") as f:
            f.write(f"\n[[draw_distance.clamp]]\naddress = \"0x{address:08X}\"\nexpected = \"0x{word:08X}\"\nreg = {(word >> 21) & 31}\nmax = 15\n")
        put(mods, "test.clamp", plugin_package("test.clamp", "test.clamp-switch"))
        enable(mods, "test.clamp")
        out, err = r.run(frames=1800, env={"PSX_FORCE_INTERP": "1"})
        got = gems(tty(err))
        check([g[1] for g in got[:4]] == [10, 20, 25, 25], f"clamp: gems {got}")
    except Fail as e:
        print("FAIL", e)
        return 1
    finally:
        inst.cleanup()
    print("PASS mod_hooks")
    return 0


if __name__ == "__main__":
    sys.exit(main())
