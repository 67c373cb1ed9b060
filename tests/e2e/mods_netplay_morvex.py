#!/usr/bin/env python3
"""Netplay and the mods through morvex --netplay, headless on the demo disc, in a build without
the netplay library: the launcher's mod commit runs, then the session start fails.

- Without content negotiation, a package P with a feature "view" (only the built-in bezel plugin,
  declared for this player's own view) and a feature "patch" (a main_exe write): the running plan
  is cleared, P/view is kept for the own view and its plugin activates, then the start fails.
  Without "view" only the cleared-mods line appears. state.toml stays byte for byte.
- With content negotiation, a resource selected as a file without a verified size and SHA-256
  refuses the launch with the installation's message, state.toml unchanged.
"""
import argparse
import os
import re
import shutil
import struct
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from run_morvex import Fail, Install, check, expect_in_order  # noqa: E402

TITLE = b"DEMO: title hi %u\n"
CLEARED = "morvex: mods cleared for netplay (vanilla session)"
KEEPS = "morvex: netplay keeps p.net/view for this player's own view only"
BEZEL = "morvex: bezel artwork enabled with no image selected"
START_FAILED = r"^morvex: netplay start failed \(-1\)"


def toml_value(text, key):
    return re.search(r'^%s = "([^"]*)"' % key, text, re.M).group(1)


def title_address(game_toml):
    exe = open(toml_value(open(game_toml).read(), "exe"), "rb").read()
    return struct.unpack_from("<I", exe, 0x18)[0] + exe.index(TITLE) - 0x800


def package(mods, title_addr, view=True, resource_file=None):
    body = ('format_version = 9\nid = "p.net"\nversion = "1.0.0"\nname = "P"\n\n'
            '[[target]]\ngame_id = "MVRX-00021"\n\n')
    if view:
        body += ('[[feature]]\nid = "view"\nname = "View"\ndefault_enabled = true\n\n'
                 '[[plugin]]\nfeature = "view"\nid = "psx.bezel"\nnetplay = "local_view"\n\n')
    body += ('[[feature]]\nid = "patch"\nname = "Patch"\ndefault_enabled = true\n\n'
             f'[[patch]]\nfeature = "patch"\ntarget = "main_exe"\naddress = 0x{title_addr:08X}\n'
             f'expected = "{b"DEMO".hex()}"\nreplace = "{b"MODS".hex()}"\n\n')
    if resource_file:
        body += '[[resource]]\nfeature = "patch"\nid = "art"\nlabel = "Art"\n\n'
    folder = os.path.join(mods, "installed", "p.net", "1.0.0")
    shutil.rmtree(folder, ignore_errors=True)
    os.makedirs(folder)
    with open(os.path.join(folder, "manifest.toml"), "w") as f:
        f.write(body)
    state = "format_version = 2\n"
    if resource_file:
        state += ('\n[[feature]]\npackage_id = "p.net"\nid = "patch"\nenabled = true\n'
                  f'[feature.resources]\nart = "{resource_file}"\n')
    path = os.path.join(mods, "state.toml")
    with open(path, "w") as f:
        f.write(state)
    return path


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--morvex", required=True)
    ap.add_argument("--bios-dir", required=True)
    ap.add_argument("--game-toml", required=True)
    a = ap.parse_args()
    inst = Install(a)
    try:
        game = os.path.join(inst.dir, "game.toml")
        shutil.copy2(a.game_toml, game)
        mods = os.path.join(inst.dir, "mods")
        addr = title_address(a.game_toml)
        env = {"XDG_DATA_HOME": os.path.join(inst.root, "data"), "XDG_CACHE_HOME": os.path.join(inst.root, "cache")}

        def run(name):
            status, out, err = inst.run(["--headless", "--netplay", "--frames", "60"], env=env)
            check(status == 1, f"{name}: status {status}\n{out[-2000:]}\n{err[-2000:]}")
            return out, err

        state = package(mods, addr)
        before = open(state, "rb").read()
        out, err = run("own view")
        expect_in_order(out, ["^" + re.escape(CLEARED) + "$", "^" + re.escape(KEEPS) + "$",
                              "^" + re.escape(BEZEL) + "$"])
        check(out.count(CLEARED) == 1, f"own view: the cleared line more than once:\n{out}")
        expect_in_order(err, [START_FAILED])
        check("applied mod plan" not in out, f"own view: the patch was applied:\n{out}")
        check(open(state, "rb").read() == before, "own view: state.toml changed")

        state = package(mods, addr, view=False)
        before = open(state, "rb").read()
        out, err = run("no view")
        expect_in_order(out, ["^" + re.escape(CLEARED) + "$"])
        check("netplay keeps" not in out and BEZEL not in out, f"no view: more than the cleared line:\n{out}")
        expect_in_order(err, [START_FAILED])
        check(open(state, "rb").read() == before, "no view: state.toml changed")

        art = os.path.join(inst.root, "art.png")
        with open(art, "wb") as f:
            f.write(b"not verified media")
        state = package(mods, addr, resource_file=art)
        before = open(state, "rb").read()
        with open(game, "a") as f:
            f.write("\n[netplay]\ncontent_negotiation = true\n")
        status, out, err = inst.run(["--headless", "--netplay", "--frames", "60"], env=env)
        check(status == 1, f"negotiation: status {status}\n{err[-2000:]}")
        expect_in_order(err, ["^" + re.escape("morvex: cannot apply netplay mods: p.net/patch: netplay requires a "
                                              "verified size and SHA-256 for resource art") + "$"])
        check(not re.search(START_FAILED, err, re.M), f"negotiation: the start was tried:\n{err[-2000:]}")
        check(open(state, "rb").read() == before, "negotiation: state.toml changed")
        print("mods_netplay_morvex: ok")
        return 0
    except Fail as e:
        print(f"FAIL: {e}")
        return 1
    finally:
        inst.cleanup()


if __name__ == "__main__":
    sys.exit(main())
