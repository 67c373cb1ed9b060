#!/usr/bin/env python3
"""Built-in plugins named by packages this test writes, through morvex headless on the demo disc,
each checked by its effect rather than by its activation; and a legacy package's choices kept
while the package is away for one launch.

- "psx.8mb-ram": the guest has 8 MB: a byte written at 0x80210000 is not seen at 0x80010000
  (with 2 MB the two are one byte), and 0x80610000 is RAM of its own.
- "psx.fast-loading": the load-acceleration line at start, the acceleration in effect through the
  debug command "turbo_loads", and the demo's overlay load run accelerated (its load frames are
  turbo frames in "load_transitions"); without the package none is.
- "psx.hd-textures" with dump = "true": texture dumps written into the pack's dumps folder.
- A legacy package selected with values, whose folder is gone for one launch and then back: its
  state.toml record is the same bytes all along, and its patch applies again.
- A ZIP archive left in mods/ or mods/installed/ is named at start as not installed.
"""
import argparse
import json
import os
import re
import shutil
import struct
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from run_morvex import Fail, Install, check, toml_value  # noqa: E402
from debug_server_morvex import Run, ask, free_port, reply  # noqa: E402

TITLE = b"DEMO: title hi %u\n"


def manifest(pkg_id, body, version="1.0.0"):
    return (f'format_version = 7\nid = "{pkg_id}"\nversion = "{version}"\nname = "{pkg_id}"\n\n'
            f'[[target]]\ngame_id = "*"\n\n' + body)


def put(mods, pkg_id, text):
    folder = os.path.join(mods, "installed", pkg_id, "1.0.0")
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, "manifest.toml"), "w") as f:
        f.write(text)
    return folder


def feature_package(mods, pkg_id, feature, plugin, options="", resources=""):
    body = (f'[[feature]]\nid = "{feature}"\nname = "{feature}"\ndefault_enabled = true\n\n' + options + resources +
            f'[[plugin]]\nfeature = "{feature}"\nid = "{plugin}"\n')
    put(mods, pkg_id, manifest(pkg_id, body))


def write_state(mods, text):
    with open(os.path.join(mods, "state.toml"), "w") as f:
        f.write(text)


def ram(port, addr, n):
    return bytes.fromhex(reply(port, {"cmd": "read_ram", "addr": f"0x{addr:08X}", "len": n})["hex"])


def live(inst, root, name, args, until):
    """A headless run with the debug server, once standard error shows `until`."""
    work = os.path.join(root, name)
    os.makedirs(work)
    port = free_port()
    run = Run(inst, work, ["--headless", "--debug-port", str(port), "--memcard-dir", os.path.join(work, "cards"),
                           *args], {"XDG_DATA_HOME": os.path.join(root, "xdg")})
    run.wait_line("err", until)
    return run, port


def case_8mb(inst, mods):
    shutil.rmtree(mods, ignore_errors=True)
    feature_package(mods, "t.ram", "ram", "psx.8mb-ram")
    for with_mod in (False, True):
        write_state(mods, 'format_version = 2\n\n[[feature]]\npackage_id = "t.ram"\nid = "ram"\nenabled = '
                    f'{"true" if with_mod else "false"}\n')
        run, port = live(inst, inst.root, f"ram {with_mod}", [], r"^tty: DEMO: title hi 0$")
        try:
            low = ram(port, 0x80010000, 64)
            mid = ram(port, 0x80210000, 64)
            if not with_mod:
                check(low == mid, "2 MB: 0x80210000 does not mirror 0x80010000")
                continue
            check(low != mid, "8 MB: 0x80210000 still mirrors the game's code at 0x80010000")
            marker = (low[0] ^ 0x5A) or 1
            reply(port, {"cmd": "write_ram", "addr": "0x80210000", "val": f"0x{marker:02X}"})
            reply(port, {"cmd": "write_ram", "addr": "0x80610000", "val": f"0x{marker ^ 0xFF:02X}"})
            check(ram(port, 0x80010000, 1)[0] == low[0], "8 MB: a write at 0x80210000 reached 0x80010000")
            check(ram(port, 0x80210000, 1)[0] == marker, "8 MB: 0x80210000 does not keep what was written")
            check(ram(port, 0x80610000, 1)[0] == marker ^ 0xFF, "8 MB: 0x80610000 is no RAM of its own")
        finally:
            status = run.stop()
        check(status == 143, f"8 MB run: status {status}")


def overlay_load_frames(port):
    """The load=1 records of the load-transition ring: (frame, turbo) of each."""
    r = ask(port, {"cmd": "load_transitions", "count": 512})
    return [(e["frame"], e["turbo"]) for e in r["edges"] if e["load"] == 1]


def case_fast_loading(inst, mods):
    shutil.rmtree(mods, ignore_errors=True)
    opts = ('[[option]]\nfeature = "fast-loading"\nid = "multiplier"\nlabel = "Multiplier"\ntype = "integer"\n'
            'min = 1\nmax = 1024\ndefault = 4\n\n'
            '[[option]]\nfeature = "fast-loading"\nid = "uncapped"\nlabel = "Uncapped"\ntype = "boolean"\n'
            'default = false\n\n')
    feature_package(mods, "psx.enhancement.fast-loading", "fast-loading", "psx.fast-loading", options=opts)
    line = "morvex: mod selected 4x load acceleration (0 release frames)"
    seen = {}
    for with_mod in (False, True):
        write_state(mods, "format_version = 2\n" + (
            '\n[[feature]]\npackage_id = "psx.enhancement.fast-loading"\nid = "fast-loading"\nenabled = true\n'
            if with_mod else '\n[[feature]]\npackage_id = "psx.enhancement.fast-loading"\nid = "fast-loading"\n'
            'enabled = false\n'))
        run, port = live(inst, inst.root, f"fast {with_mod}", [], r"^tty: DEMO: overlay loaded \d+ bytes$")
        try:
            t = reply(port, {"cmd": "turbo_loads"})
            loads = overlay_load_frames(port)
        finally:
            status = run.stop()
        check(status == 143, f"fast loading {with_mod}: status {status}")
        check((line in run.lines["out"]) == with_mod, f"fast loading {with_mod}: the line:\n" + "\n".join(run.lines["out"][-30:]))
        check(loads, f"fast loading {with_mod}: no load was recorded")
        turbo = [f for f, on in loads if on]
        if with_mod:
            check(t["enabled"] == 1 and t["wall_multiplier"] == 4 and t["release_frames"] == 0, f"turbo_loads: {t}")
            check(turbo, f"the overlay load ran without acceleration: {loads}")
        else:
            check(t["enabled"] == 0, f"turbo_loads without the package: {t}")
            check(not turbo, f"a load was accelerated without the package: {loads}")
        seen[with_mod] = loads


def case_hd_dump(inst, mods):
    shutil.rmtree(mods, ignore_errors=True)
    opts = ('[[option]]\nfeature = "hd"\nid = "dump"\nlabel = "Dump"\ntype = "boolean"\ndefault = false\n\n'
            '[[option]]\nfeature = "hd"\nid = "replacements"\nlabel = "Replace"\ntype = "boolean"\ndefault = false\n\n')
    res = '[[resource]]\nfeature = "hd"\nid = "pack"\nlabel = "Pack"\nformat = "folder"\n\n'
    feature_package(mods, "t.hd", "hd", "psx.hd-textures", options=opts, resources=res)
    dumps = os.path.join(mods, "texture-packs", "MVRX-00021", "dumps")
    for dump in ("false", "true"):
        shutil.rmtree(os.path.join(mods, "texture-packs"), ignore_errors=True)
        write_state(mods, 'format_version = 2\n\n[[feature]]\npackage_id = "t.hd"\nid = "hd"\nenabled = true\n'
                    f'[feature.values]\ndump = "{dump}"\n')
        work = os.path.join(inst.root, f"hd {dump}")
        os.makedirs(work)
        status, out, err = inst.run(["--headless", "--memcard-dir", os.path.join(work, "cards"), "--frames", "560"],
                                    cwd=work, env={"XDG_DATA_HOME": os.path.join(inst.root, "xdg")}, timeout=240)
        check(status == 0, f"hd dump={dump}: status {status}\n{err[-2000:]}")
        check("tty: DEMO: scene round 1" in err, f"hd dump={dump}: the round was not reached")
        names = os.listdir(dumps) if os.path.isdir(dumps) else None
        check(names is not None, f"hd dump={dump}: no dumps folder")
        if dump == "true":
            check(names, "dump = \"true\" wrote no texture dump")
        else:
            check(not names, f"dump = \"false\" wrote dumps: {names[:5]}")


def case_legacy_kept(inst, mods, game_toml):
    shutil.rmtree(mods, ignore_errors=True)
    text = open(game_toml).read()
    exe = open(toml_value(text, "exe"), "rb").read()
    title_addr = struct.unpack_from("<I", exe, 0x18)[0] + exe.index(TITLE) - 0x800
    body = ('[[option]]\nid = "speed"\nlabel = "Speed"\ntype = "integer"\nmin = 0\nmax = 9\ndefault = 1\n\n'
            f'[[patch]]\ntarget = "main_exe"\naddress = 0x{title_addr:08X}\nexpected = "{b"DEMO".hex()}"\n'
            f'replace = "{b"MODS".hex()}"\n')
    folder = put(mods, "t.legacy", manifest("t.legacy", body))
    # As the program writes it, so that the first launch's save keeps it as it is too.
    record = ('format_version = 2\n\n[[package]]\nid = "t.legacy"\nenabled = true\n[package.values]\n'
              '"speed" = "7"\n')
    write_state(mods, record)
    state = os.path.join(mods, "state.toml")
    away = os.path.join(inst.root, "t.legacy away")

    def launch(name):
        work = os.path.join(inst.root, f"legacy {name}")
        os.makedirs(work)
        status, out, err = inst.run(["--headless", "--memcard-dir", os.path.join(work, "cards"), "--frames", "300"],
                                    cwd=work, env={"XDG_DATA_HOME": os.path.join(inst.root, "xdg")}, timeout=240)
        check(status == 0, f"legacy {name}: status {status}\n{err[-2000:]}")
        return out, err

    out, err = launch("present")
    check("tty: MODS: title hi 0" in err.splitlines(), f"present: the patch did not apply:\n{err[-2000:]}")
    before = open(state, "rb").read()
    check(before == record.encode(), f"present: state.toml was rewritten:\n{before.decode()}")
    shutil.move(folder, away)
    out, err = launch("away")
    check("morvex: mod selection kept but inactive: t.legacy is not in this build's mod catalog" in out.splitlines(),
          f"away: no inactive line:\n{out[-2000:]}")
    check("tty: DEMO: title hi 0" in err.splitlines(), "away: the title changed")
    check(open(state, "rb").read() == before, f"away: the record changed:\n{open(state).read()}")
    shutil.move(away, folder)
    out, err = launch("back")
    check("tty: MODS: title hi 0" in err.splitlines(), f"back: the package does not apply again:\n{err[-2000:]}")
    check(open(state, "rb").read() == before, f"back: the record changed:\n{open(state).read()}")


def case_archives_named(inst, mods):
    shutil.rmtree(mods, ignore_errors=True)
    os.makedirs(os.path.join(mods, "installed", "t.pkg"))
    zips = [os.path.join(mods, "pack.zip"), os.path.join(mods, "installed", "Other.ZIP")]
    for z in zips:
        with open(z, "wb") as f:
            f.write(b"PK\x05\x06" + bytes(18))
    os.makedirs(os.path.join(mods, "installed", "old.zip"))  # a package folder of that name, not an archive
    status, out, err = inst.run(["--headless", "--memcard-dir", os.path.join(inst.root, "zip cards"), "--frames", "2"],
                                env={"XDG_DATA_HOME": os.path.join(inst.root, "xdg")})
    check(status == 0, f"archives: status {status}\n{err[-2000:]}")
    want = [f"morvex: {z} is a package archive and is not installed; unpack it into "
            f"{os.path.join(mods, 'installed')}/<id>/<version>/" for z in zips]
    got = [line for line in err.splitlines() if "is a package archive" in line]
    check(got == want, f"archives: {got}")


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--morvex", required=True)
    ap.add_argument("--bios-dir", required=True)
    ap.add_argument("--game-toml", required=True)
    a = ap.parse_args()
    inst = Install(a)
    try:
        shutil.copy2(a.game_toml, os.path.join(inst.dir, "game.toml"))
        mods = os.path.join(inst.dir, "mods")
        case_8mb(inst, mods)
        case_fast_loading(inst, mods)
        case_hd_dump(inst, mods)
        case_legacy_kept(inst, mods, a.game_toml)
        case_archives_named(inst, mods)
    except Fail as e:
        print("FAIL", e)
        return 1
    finally:
        if not os.environ.get("MORVEX_E2E_KEEP"):
            inst.cleanup()
    print("PASS the built-in plugins' effects and a legacy package's kept choices")
    return 0


if __name__ == "__main__":
    sys.exit(main())
