#!/usr/bin/env python3
"""Mod disc data through morvex, headless on the demo disc, with a package this test builds in a
mods folder beside a copy of the program: a disc_user write in OVERLAY.BIN ("gems" to "mods")
and a disc_user overlay ("OVERLAY:" to "OVERMOD:"), whose stock bytes and place come from
isoinfo's listing of the disc's data track. The game loads the overlay from the disc and prints
its patched line; everything else on the TTY is as without mods. The same compiled, with the
interpreter and from the demo's .chd. With the test program, a plugin of the package reads
OVERLAY.BIN through the plugin interface at activation: its size and SHA-256 are those of this
test's model of the patched file, and MUSIC.XA (Form 2 sectors) cannot be read.
"""
import argparse
import hashlib
import os
import re
import shutil
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from run_morvex import Fail, Install, check, isoinfo_extent, sha, toml_value  # noqa: E402

RAW, USER = 2352, 2048


class Demo:
    def __init__(self, game_toml, chd, scratch):
        self.cue = toml_value(open(game_toml).read(), "discs")
        self.chd = os.path.abspath(chd)
        self.bin = os.path.join(os.path.dirname(self.cue), "demo_disc.bin")
        raw = open(self.bin, "rb").read()
        self.stock_sha = sha(raw)
        # A CHD is fingerprinted by every decoded sector: both tracks' files one after the other.
        with open(os.path.join(os.path.dirname(self.cue), "demo_disc_02.bin"), "rb") as f:
            self.chd_sha = sha(raw + f.read())
        # The data track's user bytes as a cooked image, for isoinfo.
        user = b"".join(raw[i + 24:i + 24 + USER] for i in range(0, len(raw), RAW))
        iso = os.path.join(scratch, "user.iso")
        with open(iso, "wb") as f:
            f.write(user)
        lba, size = isoinfo_extent(iso, "OVERLAY.BIN")
        overlay = user[lba * USER:lba * USER + size]
        check(overlay.count(b"gems") == 1 and overlay.count(b"OVERLAY:") == 1,
              "OVERLAY.BIN does not hold gems and OVERLAY: once each")
        self.gems = lba * USER + overlay.index(b"gems")
        self.label = lba * USER + overlay.index(b"OVERLAY:")
        self.overlay_lba = lba
        self.patched_overlay = overlay.replace(b"gems", b"mods").replace(b"OVERLAY:", b"OVERMOD:")


def package(mods, demo, plugin=False):
    """Writes the package and its choice; answers the plan's fingerprint for a disc digest."""
    folder = os.path.join(mods, "installed", "test.disc", "1.0.0")
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, "overmod.bin"), "wb") as f:
        f.write(b"OVERMOD:")
    with open(os.path.join(folder, "manifest.toml"), "w") as f:
        f.write('format_version = 9\nid = "test.disc"\nversion = "1.0.0"\nname = "test.disc"\n\n'
                f'[[target]]\ngame_id = "MVRX-00021"\ndisc_sha256 = "{demo.stock_sha}"\n\n'
                f'[[target]]\ngame_id = "MVRX-00021"\ndisc_sha256 = "{demo.chd_sha}"\n\n'
                '[[feature]]\nid = "disc"\nname = "Disc"\ndefault_enabled = true\n\n'
                f'[[patch]]\nfeature = "disc"\ntarget = "disc_user"\noffset = {demo.gems}\n'
                f'expected = "{b"gems".hex()}"\nreplace = "{b"mods".hex()}"\n\n'
                f'[[overlay]]\nfeature = "disc"\ntarget = "disc_user"\noffset = {demo.label}\nfile = "overmod.bin"\n'
                f'sha256 = "{sha(b"OVERMOD:")}"\nexpected_sha256 = "{sha(b"OVERLAY:")}"\n'
                + ('\n[[plugin]]\nfeature = "disc"\nid = "test.disc-file"\n' if plugin else ""))
    with open(os.path.join(mods, "state.toml"), "w") as f:
        f.write('format_version = 2\n\n[[package]]\nid = "test.disc"\nenabled = true\n')

    # The plan's fingerprint on a disc: the SHA-256 of its canonical text.
    def fingerprint(disc_sha):
        return sha((f"source_disc={disc_sha}\ntest.disc@1.0.0\nfeature:disc=enabled\n"
                    f"disc_user@{demo.gems:x}:{b'gems'.hex()}>{b'mods'.hex()}:test.disc:disc\n"
                    f"disc_user_overlay@{demo.label:x}:{sha(b'OVERMOD:')}:{sha(b'OVERLAY:')}:test.disc:disc\n").encode())
    return fingerprint


def tty(err):
    return [line for line in err.splitlines() if line.startswith("tty: ")]


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--morvex", required=True)
    ap.add_argument("--bios-dir", required=True)
    ap.add_argument("--game-toml", required=True)
    ap.add_argument("--chd", required=True)
    ap.add_argument("--test-program", help="morvex with the test plugins")
    a = ap.parse_args()
    inst = Install(a)
    try:
        demo = Demo(a.game_toml, a.chd, inst.root)
        shutil.copy2(a.game_toml, os.path.join(inst.dir, "game.toml"))
        runs = [0]

        def run(extra=(), env=None):
            runs[0] += 1
            work = os.path.join(inst.root, f"run {runs[0]}")
            os.makedirs(work)
            e = {"XDG_DATA_HOME": os.path.join(inst.root, "xdg data"),
                 "XDG_CACHE_HOME": os.path.join(inst.root, "xdg cache")}
            e.update(env or {})
            cards = os.path.join(inst.root, f"cards {runs[0]}")
            return inst.run(["--headless", "--memcard-dir", cards, "--frames", "900", *extra], env=e, cwd=work,
                            timeout=240)

        status, out, err = run()
        check(status == 0, f"plain run: status {status}\n{err[-2000:]}")
        plain = tty(err)
        check("tty: OVERLAY: round 1 gems placed 16" in plain, "plain run: no overlay line:\n" + "\n".join(plain))
        want = [line.replace("tty: OVERLAY: round 1 gems placed 16", "tty: OVERMOD: round 1 mods placed 16")
                for line in plain]

        fingerprint = package(os.path.join(inst.dir, "mods"), demo)
        F, F_chd = fingerprint(demo.stock_sha), fingerprint(demo.chd_sha)
        for name, extra, env, want_fp in [("compiled", (), None, F),
                                          ("interpreter", (), {"PSX_FORCE_INTERP": "1"}, F),
                                          ("chd", ("--disc", demo.chd), None, F_chd)]:
            status, out, err = run(extra, env)
            check(status == 0, f"{name}: status {status}\n{out[-2000:]}\n{err[-3000:]}")
            m = re.search(r"^morvex: applied mod plan ([0-9a-f]{64})$", out, re.M)
            check(m, f"{name}: no applied line:\n{out[-2000:]}")
            check(m.group(1) == want_fp, f"{name}: plan {m.group(1)}, the canonical text gives {want_fp}")
            check("rejected" not in err, f"{name}: a guard failed:\n{err[-2000:]}")
            got = tty(err)
            check(got == want, f"{name}: TTY differs:\n" + "\n".join(got) + "\n--- wanted\n" + "\n".join(want))

        if a.test_program:
            a.morvex = a.test_program
            test = Install(a)
            try:
                shutil.copy2(a.game_toml, os.path.join(test.dir, "game.toml"))
                package(os.path.join(test.dir, "mods"), demo, plugin=True)
                status, out, err = test.run(["--headless", "--memcard-dir", os.path.join(test.root, "cards"),
                                             "--frames", "60"], env={"XDG_DATA_HOME": os.path.join(test.root, "data")})
                check(status == 0, f"plugin: status {status}\n{out[-2000:]}\n{err[-3000:]}")
                line = (f"test.disc-file: OVERLAY.BIN read 1 size {len(demo.patched_overlay)} lba {demo.overlay_lba} "
                        f"sha256 {sha(demo.patched_overlay)}")
                check(line in out.splitlines(), f"plugin: no line {line!r} in:\n{out[-3000:]}")
                line = "test.disc-file: MUSIC.XA found 1 read 0 size 0"
                check(line in out.splitlines(), f"plugin: no line {line!r} in:\n{out[-3000:]}")
            finally:
                if not os.environ.get("MORVEX_E2E_KEEP"):
                    test.cleanup()
    except Fail as e:
        print("FAIL", e)
        return 1
    finally:
        if not os.environ.get("MORVEX_E2E_KEEP"):
            inst.cleanup()
    print("PASS mod disc data through morvex")
    return 0


if __name__ == "__main__":
    sys.exit(main())
