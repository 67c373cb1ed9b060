#!/usr/bin/env python3
"""Mod packages over a fresh mods folder, through the test program (mod_packages_driver), with the
archives made here by Python's zipfile; then the same kind of folder beside a copy of morvex,
headless on the demo disc.

Packages: e2e.base 1.4.0 and 2.0.0 with a feature core; e2e.pack 1.2.0 with a feature hud (an
integer option scale 0-4 in steps of 2, default 2; a resource notes defaulting to data/readme.txt;
a requirement on e2e.base/core "^1.2.0") and a feature extra that requires hud with scale = 4.

- packages: installing extracts every entry byte for byte; choices made through the selection
  interface are what a new manager finds in state.toml (read here with tomllib too); option values,
  removals and version requirements answer as the rules say; a manifest without [[target]] and an
  entry ../x are refused and leave no staging folder; texts that TOML must escape come back whole.
- morvex: a selection whose package folder was removed by hand is reported inactive on standard
  output, a broken manifest on standard error, and the demo boots as before; a state.toml of
  format 3 makes mods unavailable for that run (the file is moved aside), and the next run is clean.
"""
import argparse
import os
import re
import shutil
import subprocess
import sys
import tempfile
import tomllib
import zipfile
import zlib

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from run_morvex import Fail, Install, check, expect_in_order  # noqa: E402

BASE = """format_version = 7
id = "e2e.base"
version = "{version}"
name = "E2E Base"

[[target]]
game_id = "*"

[[feature]]
id = "core"
name = "Core"
"""

PACK = """format_version = 7
id = "e2e.pack"
version = "1.2.0"
name = "E2E Pack"

[[target]]
game_id = "*"

[[feature]]
id = "hud"
name = "HUD"

[[feature]]
id = "extra"
name = "Extra"

[[option]]
feature = "hud"
id = "scale"
label = "Scale"
type = "integer"
min = 0
max = 4
step = 2
default = 2

[[resource]]
feature = "hud"
id = "notes"
label = "Notes"
default = "data/readme.txt"

[[requirement]]
feature = "hud"
package = "e2e.base"
version = "^1.2.0"
requires_feature = "core"

[[constraint]]
feature = "extra"
kind = "requires_feature"
requires_feature = "hud"
requires_option = "scale"
requires_value = "4"
"""

NO_TARGET = """format_version = 7
id = "e2e.lost"
version = "1.0.0"
name = "No target"
"""

README = b"Read me first.\r\nThe HUD scale goes in steps of two.\n" + bytes(range(256)) * 8
LOGO = bytes((i * 37 + 11) & 0xFF for i in range(70000))  # stored, over 64 KiB


def make_zip(path, entries):
    """entries: (name, bytes, compression); deflated unless ZIP_STORED is given."""
    with zipfile.ZipFile(path, "w") as z:
        for name, data, method in entries:
            info = zipfile.ZipInfo(name, date_time=(2024, 1, 2, 3, 4, 6))
            info.compress_type = method
            z.writestr(info, data)
    return path


def archives(folder):
    d = zipfile.ZIP_DEFLATED
    return {
        "base14": make_zip(os.path.join(folder, "base-1.4.0.zip"),
                           [("manifest.toml", BASE.format(version="1.4.0"), d), ("core/rules.txt", b"core 1.4\n" * 40, d)]),
        "base20": make_zip(os.path.join(folder, "base-2.0.0.zip"),
                           [("manifest.toml", BASE.format(version="2.0.0"), d), ("core/rules.txt", b"core 2.0\n" * 40, d)]),
        "pack": make_zip(os.path.join(folder, "pack-1.2.0.zip"),
                         [("manifest.toml", PACK, d), ("data\\readme.txt", README, d), ("data/", b"", zipfile.ZIP_STORED),
                          ("art/logo.bin", LOGO, zipfile.ZIP_STORED)]),
        "no_target": make_zip(os.path.join(folder, "no-target.zip"), [("manifest.toml", NO_TARGET, d)]),
        "climb": make_zip(os.path.join(folder, "climb.zip"),
                          [("manifest.toml", BASE.format(version="3.0.0"), d), ("../x", b"out", d)]),
    }


class Driver:
    def __init__(self, exe, mods):
        self.exe, self.mods = exe, mods

    def __call__(self, *args):
        p = subprocess.run([self.exe, self.mods, *args], stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=60)
        out = p.stdout.decode()
        check(p.returncode == 0, f"driver {args}: status {p.returncode}\n{out}\n{p.stderr.decode()}")
        return out.splitlines()

    def one(self, *args):
        out = self(*args)
        check(len(out) == 1, f"driver {args}: {out}")
        return out[0]


def expect(got, want, what):
    check(got == want, f"{what}: got {got!r}, want {want!r}")


def staging_entries(mods):
    staging = os.path.join(mods, ".staging")
    return os.listdir(staging) if os.path.isdir(staging) else []


def lay_out_choices(driver, zips):
    """base 1.4.0 and the pack installed, e2e.pack/extra enabled through the selection interface."""
    expect(driver.one("install", zips["base14"]), "installed e2e.base 1.4.0", "install base")
    expect(driver.one("install", zips["pack"]), "installed e2e.pack 1.2.0", "install pack")
    expect(driver.one("enable", "e2e.pack", "extra", "on"), "ok", "enable extra")


def check_packages(a):
    root = tempfile.mkdtemp(prefix="morvex mods ")
    try:
        mods = os.path.join(root, "mods")
        zips = archives(root)
        driver = Driver(a.driver, mods)
        lay_out_choices(driver, zips)

        pack = os.path.join(mods, "installed", "e2e.pack", "1.2.0")
        with zipfile.ZipFile(zips["pack"]) as z:
            for info in z.infolist():
                if info.is_dir():
                    continue
                with open(os.path.join(pack, info.filename.replace("\\", "/")), "rb") as f:
                    expect(f.read(), z.read(info), f"extracted {info.filename}")
        with open(os.path.join(mods, "installed", "e2e.base", "1.4.0", "core", "rules.txt"), "rb") as f:
            expect(f.read(), b"core 1.4\n" * 40, "extracted base")
        expect(staging_entries(mods), [], "staging after installing")

        # A new manager over the same folder finds the choices.
        shown = driver("show")
        for line in ["feature e2e.pack/hud on", "option e2e.pack/hud/scale = 4", "feature e2e.pack/extra on",
                     f"resource e2e.pack/hud/notes = {pack}/data/readme.txt", "feature e2e.base/core on",
                     "implicit e2e.base/core by e2e.pack/hud"]:
            check(line in shown, f"no {line!r} in:\n" + "\n".join(shown))
        check(not any(line.startswith("diagnostic") for line in shown), "\n".join(shown))
        with open(os.path.join(mods, "state.toml"), "rb") as f:
            state = tomllib.load(f)
        expect(state["format_version"], 2, "format_version")
        features = {(t["package_id"], t["id"]): t for t in state["feature"]}
        expect(sorted(features), [("e2e.pack", "extra"), ("e2e.pack", "hud")], "feature records")
        check(features[("e2e.pack", "hud")]["enabled"] and features[("e2e.pack", "extra")]["enabled"], str(state))
        expect(features[("e2e.pack", "hud")]["values"], {"scale": "4"}, "hud values")
        expect([p["id"] for p in state["package"]], ["e2e.pack"], "package records")

        expect(driver.one("option", "e2e.pack", "hud", "scale", "3"), "error: invalid feature option value", "scale 3")
        expect(driver.one("option", "e2e.pack", "hud", "scale", "2"), "ok", "scale 2")
        shown = driver("show")
        check("feature e2e.pack/extra off" in shown and "option e2e.pack/hud/scale = 2" in shown, "\n".join(shown))

        expect(driver.one("remove", "e2e.base", "1.4.0"), "error: cannot remove a version required by e2e.pack/hud",
               "remove base")
        expect(driver.one("remove", "e2e.pack", "1.2.0"), "error: cannot remove an active package version",
               "remove pack")

        want = "diagnostic e2e.pack/hud requires e2e.base/core, but e2e.base 2.0.0 does not satisfy ^1.2.0"
        expect(driver.one("install", zips["base20"]), "installed e2e.base 2.0.0", "install base 2.0.0")
        check(want in driver("show"), "2.0.0 as the highest version")
        expect(driver.one("select", "e2e.base", "2.0.0"), "ok", "select 2.0.0")
        shown = driver("show")
        check(want in shown and "implicit e2e.base/core by e2e.pack/hud" not in shown, "\n".join(shown))
        expect(driver.one("select", "e2e.base", "1.4.0"), "ok", "select 1.4.0")
        shown = driver("show")
        check(not any(line.startswith("diagnostic") for line in shown), "\n".join(shown))
        check("implicit e2e.base/core by e2e.pack/hud" in shown, "\n".join(shown))

        with open(zips["no_target"], "rb") as f:
            crc = zlib.crc32(f.read())
        expect(driver.one("install", zips["no_target"]),
               f"error: {zips['no_target']}: {mods}/.staging/install-{crc}/manifest.toml: package has no [[target]] "
               "entries", "no target")
        expect(staging_entries(mods), [], "staging after a manifest fault")
        expect(driver.one("install", zips["climb"]), f"error: {zips['climb']}: unsafe ZIP path: ../x", "entry ../x")
        check(not os.path.exists(os.path.join(mods, ".staging", "x")) and not os.path.exists(os.path.join(root, "x")),
              "../x was written")

        # Texts TOML must escape, read back by tomllib and by the manager.
        samples = os.path.join(root, "samples")
        expect(Driver(a.driver, samples).one("state-samples"), "ok", "state samples")
        with open(os.path.join(samples, "state.toml"), "rb") as f:
            state = tomllib.load(f)
        f = state["feature"][0]
        expect((f["package_id"], f["id"]), ("sample.with.dots", "feature.one"), "dotted ids")
        expect(f["values"], {"ui.scale": "2", "quote": 'say "hi"', "backslash": "C:\\mods\\x",
                             "lines": "one\ntwo\r\nthree", "control": "bell\x07 nul\x01 esc\x1b del\x7f tab\t end",
                             "unicode": "caf\u00e9 \u2603"}, "escaped values")
        expect(f["resources"], {"pack": '/packs/a "b"/c'}, "resource path")
        expect(state["sources"], {"disc.main": "/discs/main disc.cue"}, "sources")
        expect(state["package"], [{"id": "sample.with.dots", "version": "1.0.0-rc.1"}], "package record")
        before = open(os.path.join(samples, "state.toml"), "rb").read()
        expect(Driver(a.driver, samples).one("state-samples"), "ok", "state samples again")
        expect(open(os.path.join(samples, "state.toml"), "rb").read(), before, "the file after a load and a save")
    finally:
        shutil.rmtree(root, ignore_errors=True)


def play(inst, name, frames):
    work = os.path.join(inst.root, f"{name} work")
    os.makedirs(work)
    status, out, err = inst.run(["--headless", "--memcard-dir", os.path.join(inst.root, f"{name} cards"), "--frames",
                                 str(frames)], cwd=work, timeout=180)
    check(status == 0, f"{name}: exit status {status}\n{out[-2000:]}\n{err[-3000:]}")
    expect_in_order(err, [r"^tty: BIOS: booting cdrom:\\DEMO\.EXE;1$", r"^tty: DEMO: title hi 0$"])
    return out, err


def check_morvex(a):
    inst = Install(a)
    try:
        shutil.copy2(a.game_toml, os.path.join(inst.dir, "game.toml"))
        mods = os.path.join(inst.dir, "mods")
        zips = archives(inst.root)
        lay_out_choices(Driver(a.driver, mods), zips)
        shutil.rmtree(os.path.join(mods, "installed", "e2e.pack"))
        broken = os.path.join(mods, "installed", "e2e.lost", "1.0.0", "manifest.toml")
        os.makedirs(os.path.dirname(broken))
        with open(broken, "w") as f:
            f.write(NO_TARGET)

        inactive = "morvex: mod selection kept but inactive: e2e.pack is not in this build's mod catalog"
        out, err = play(inst, "mods", 240)
        check(inactive in out.splitlines(), f"no inactive line on standard output:\n{out[-2000:]}")
        ignored = f"morvex: mod manifest ignored: {broken}: package has no [[target]] entries"
        check(ignored in err.splitlines(), f"no ignored line on standard error:\n{err[-3000:]}")
        check("mods unavailable" not in err, err[-2000:])

        state = os.path.join(mods, "state.toml")
        with open(state, "w") as f:
            f.write("format_version = 3\n")
        out, err = play(inst, "bad state", 240)
        want = (f"morvex: mods unavailable: {state}: unsupported state format_version (moved to {state}.bad)")
        check(want in err.splitlines(), f"no unavailable line:\n{err[-3000:]}")
        check(inactive not in out and "mod manifest ignored" not in err, "mods were read after the state failed")
        check(not os.path.exists(state) and os.path.exists(state + ".bad"), "state.toml was not moved aside")

        out, err = play(inst, "after", 240)
        check("mods unavailable" not in err and inactive not in out, f"the next run:\n{out[-1000:]}\n{err[-2000:]}")
        check(ignored in err.splitlines(), "the broken manifest is still reported")
    finally:
        inst.cleanup()


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--driver", required=True)
    ap.add_argument("--morvex")
    ap.add_argument("--bios-dir")
    ap.add_argument("--game-toml")
    a = ap.parse_args()
    try:
        if a.morvex:
            check_morvex(a)
        else:
            check_packages(a)
    except Fail as e:
        print("FAIL", e)
        return 1
    print("PASS mod packages" + (" through morvex" if a.morvex else ""))
    return 0


if __name__ == "__main__":
    sys.exit(main())
