#!/usr/bin/env python3
"""The mod runtime through morvex, headless on the demo disc, with a legacy package this test
builds in a mods folder beside a copy of the program.

- A [[patch]] of the title line's text in DEMO.EXE and a [[derived_disc]] whose VCDIFF (made here
  with xdelta3) turns the disc's data track into one whose overlay prints "DERIVED:": the derived
  disc is built into the mods cache, a cue sheet beside it keeps the CD-DA track, the plan is
  applied at the game's entry and both changes show on the TTY; the same with the interpreter.
- A second run reuses the cached disc; a cached disc changed in one byte is rebuilt; the demo's
  .chd gives the same TTY; a savestate taken mid-run and loaded in a fresh run reapplies the plan.
- Refusals before the guest runs: an edited patch, a wrong output digest, a declared output size
  below or above the decoded one (named with both sizes), a decoder that is missing or
  group-writable. A guard that does not match leaves the game as it is.
- The built-in cd-speed plugin's multiplier and instant options reach the disc speed.
- A selection of a package this build does not have is kept inactive; an HD-texture package gets
  its pack folders.
- The plugin audit over manifests declaring the six built-in ids, one short of them, and a file.
"""
import argparse
import hashlib
import os
import re
import shutil
import stat
import struct
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from run_morvex import Fail, Install, check, expect_in_order, sha, toml_value  # noqa: E402

TITLE = b"DEMO: title hi %u\n"


def sha_path(path):
    with open(path, "rb") as f:
        return sha(f.read())


class Demo:
    def __init__(self, game_toml, chd):
        text = open(game_toml).read()
        self.exe = toml_value(text, "exe")
        self.cue = toml_value(text, "discs")
        self.chd = os.path.abspath(chd)
        self.bin = os.path.join(os.path.dirname(self.cue), "demo_disc.bin")
        exe = open(self.exe, "rb").read()
        t_addr = struct.unpack_from("<I", exe, 0x18)[0]
        at = exe.index(TITLE)
        self.title_addr = t_addr + at - 0x800
        self.stock = open(self.bin, "rb").read()
        check(self.stock.count(b"OVERLAY:") == 1, "the disc does not hold OVERLAY: once")
        self.derived = self.stock.replace(b"OVERLAY:", b"DERIVED:")


def manifest(pkg_id, body, target="MVRX-00021"):
    return f'format_version = 7\nid = "{pkg_id}"\nversion = "1.0.0"\nname = "{pkg_id}"\n\n[[target]]\ngame_id = "{target}"\n\n' + body


def put(mods, pkg_id, text, files=()):
    folder = os.path.join(mods, "installed", pkg_id, "1.0.0")
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, "manifest.toml"), "w") as f:
        f.write(text)
    for name, data in files:
        with open(os.path.join(folder, name), "wb") as f:
            f.write(data)
    return folder


def state(mods, *ids, extra=""):
    with open(os.path.join(mods, "state.toml"), "w") as f:
        f.write("format_version = 2\n")
        for i in ids:
            f.write(f'\n[[package]]\nid = "{i}"\nenabled = true\n')
        f.write(extra)


class Runner:
    def __init__(self, inst, root):
        self.inst, self.root, self.n = inst, root, 0
        self.data = os.path.join(root, "xdg data")

    def run(self, frames=900, extra=(), env=None, cards=None):
        self.n += 1
        work = os.path.join(self.root, f"run {self.n}")
        os.makedirs(work)
        e = {"XDG_DATA_HOME": self.data, "XDG_CACHE_HOME": os.path.join(self.root, "xdg cache")}
        e.update(env or {})
        cards = cards or os.path.join(self.root, f"cards {self.n}")
        return self.inst.run(["--headless", "--memcard-dir", cards, "--frames", str(frames), *extra], env=e, cwd=work,
                             timeout=240)


def tty(err):
    return [line for line in err.splitlines() if line.startswith("tty: ")]


MODDED = [r"^tty: BIOS: booting cdrom:\\DEMO\.EXE;1$", r"^tty: MODS: title hi 0$",
          r"^tty: DERIVED: round 1 gems placed 16$", r"^tty: DEMO: music track 2$"]


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--morvex", required=True)
    ap.add_argument("--bios-dir", required=True)
    ap.add_argument("--game-toml", required=True)
    ap.add_argument("--chd", required=True)
    a = ap.parse_args()
    inst = Install(a)
    try:
        demo = Demo(a.game_toml, a.chd)
        shutil.copy2(a.game_toml, os.path.join(inst.dir, "game.toml"))
        mods = os.path.join(inst.dir, "mods")
        cache = os.path.join(mods, "cache")
        r = Runner(inst, inst.root)

        # The unmodded run, for the TTY the modded one must keep.
        status, out, err = r.run()
        check(status == 0, f"plain run: status {status}\n{err[-2000:]}")
        plain = tty(err)

        derived_path = os.path.join(inst.root, "derived.bin")
        with open(derived_path, "wb") as f:
            f.write(demo.derived)
        patch_path = os.path.join(inst.root, "demo.vcdiff")
        subprocess.run(["xdelta3", "-e", "-f", "-s", demo.bin, derived_path, patch_path], check=True)
        patch = open(patch_path, "rb").read()

        def demo_package(guard=b"DEMO", patch_bytes=patch, out_sha=sha(demo.derived), out_size=len(demo.derived)):
            body = (f'[[patch]]\ntarget = "main_exe"\naddress = 0x{demo.title_addr:08X}\n'
                    f'expected = "{guard.hex()}"\nreplace = "{b"MODS".hex()}"\n\n'
                    f'[[derived_disc]]\npatch = "demo.vcdiff"\npatch_sha256 = "{sha(patch)}"\n'
                    f'output_size = {out_size}\noutput_sha256 = "{out_sha}"\n')
            put(mods, "test.demo", manifest("test.demo", body), [("demo.vcdiff", patch_bytes)])

        def canonical(guard=b"DEMO", disc=sha(demo.stock)):
            return (f"source_disc={disc}\ntest.demo@1.0.0\nfeature:legacy=enabled\n"
                    f"main_exe@{demo.title_addr:x}:{guard.hex()}>{b'MODS'.hex()}:test.demo:legacy\n"
                    f"derived_disc:demo.vcdiff:{sha(patch)}:{len(demo.derived)}:{sha(demo.derived)}:test.demo\n")

        demo_package()
        state(mods, "test.demo")
        F = sha(canonical().encode())
        bin_f, cue_f = os.path.join(cache, F + ".bin"), os.path.join(cache, F + ".cue")

        def modded(status, out, err, name, building):
            check(status == 0, f"{name}: status {status}\n{out[-2000:]}\n{err[-3000:]}")
            want = ([f"morvex: building derived disc for test.demo...", f"morvex: cached derived disc {bin_f}"]
                    if building else [])
            want += [f"morvex: stock disc remains {demo.cue}; mounting private mod cache {cue_f}",
                     f"morvex: applied mod plan {F}"]
            ls = out.splitlines()
            for w in want:
                check(w in ls, f"{name}: no line {w!r} in:\n{out[-3000:]}")
            if not building:
                check("building derived disc" not in out, f"{name}: rebuilt the cached disc:\n{out[-2000:]}")
            got = tty(err)
            expect = [line.replace("tty: DEMO: title hi", "tty: MODS: title hi").replace("tty: OVERLAY:", "tty: DERIVED:")
                      for line in plain]
            check(got == expect, f"{name}: TTY differs:\n" + "\n".join(got) + "\n--- wanted\n" + "\n".join(expect))
            for w in ["tty: MODS: title hi 0", "tty: DERIVED: round 1 gems placed 16", "tty: DEMO: music track 2"]:
                check(w in got, f"{name}: no {w!r}")

        modded(*r.run(), "first", True)
        check(sha_path(bin_f) == sha(demo.derived), "the cached disc is not the derived image")
        cue_text = open(cue_f).read()
        check(f'FILE "{F}.bin" BINARY' in cue_text and os.path.join(os.path.dirname(demo.cue), "demo_disc_02.bin") in cue_text,
              f"derived cue sheet:\n{cue_text}")
        check(not [n for n in os.listdir(cache) if ".tmp." in n], f"temporary files left: {os.listdir(cache)}")
        modded(*r.run(env={"PSX_FORCE_INTERP": "1"}), "interpreter", False)
        modded(*r.run(), "reuse", False)

        # One byte changed at the same size: the sidecar no longer matches, so the disc is rebuilt.
        with open(bin_f, "r+b") as f:
            f.seek(100000)
            b = f.read(1)
            f.seek(100000)
            f.write(bytes([b[0] ^ 0xFF]))
        modded(*r.run(), "changed byte", True)
        check(sha_path(bin_f) == sha(demo.derived), "the rebuilt disc is not the derived image")

        # The .chd: its own fingerprint, so its own cache entry; the same TTY.
        status, out, err = r.run(extra=("--disc", demo.chd))
        check(status == 0, f"chd: status {status}\n{err[-3000:]}")
        m = re.search(r"^morvex: applied mod plan ([0-9a-f]{64})$", out, re.M)
        check(m and m.group(1) != F, f"chd: no applied line of its own:\n{out[-2000:]}")
        expect_in_order(err, MODDED)
        check(len(tty(err)) == len(plain), "chd: TTY length differs")

        # A savestate taken mid-run, loaded in a fresh run.
        cards = os.path.join(inst.root, "save cards")
        save_script = os.path.join(inst.root, "save.txt")
        with open(save_script, "w") as f:
            f.write("500 save 0\n")
        status, out, err = r.run(frames=560, extra=("--pad-script", save_script), cards=cards)
        check(status == 0 and re.search(r"^savestate: SAVED slot 0 ", err, re.M), f"save: {status}\n{err[-2000:]}")
        load_script = os.path.join(inst.root, "load.txt")
        with open(load_script, "w") as f:
            f.write("300 load 0\n")
        status, out, err = r.run(frames=400, extra=("--pad-script", load_script), cards=cards)
        check(status == 0 and re.search(r"^savestate: LOADED slot 0 ", err, re.M), f"load: {status}\n{err[-2000:]}")
        check(f"morvex: reapplied mod plan {F} after savestate restore" in out.splitlines(), f"no reapplied line:\n{out[-2000:]}")

        # Refusals: nothing of the guest runs, no temporary file stays.
        def refused(text, env=None):
            status, out, err = r.run(env=env)
            check(status == 1, f"{text}: status {status}\n{err[-2000:]}")
            check(f"morvex: cannot launch with selected mods: {text}" in err.splitlines(), f"{text}: not refused:\n{err[-2000:]}")
            check(not tty(err), f"{text}: the guest ran")
            left = [n for n in os.listdir(cache) if ".tmp." in n] if os.path.isdir(cache) else []
            check(not left, f"{text}: temporary files left: {left}")

        shutil.rmtree(cache)
        demo_package(patch_bytes=patch[:-1] + bytes([patch[-1] ^ 1]))
        refused("test.demo: derived-disc patch checksum failed")
        demo_package(out_sha="0" * 64)
        refused("test.demo: derived disc checksum failed")
        # Declared smaller than what the patch makes: the decoder must not be cut off at the declared
        # size with a bare signal, but the package and both sizes named.
        for declared in (len(demo.derived) - 4096, len(demo.derived) + 1):
            demo_package(out_size=declared)
            refused(f"test.demo: derived disc has the wrong output size (declared {declared} bytes, decoded "
                    f"{len(demo.derived)} bytes)")
        demo_package()
        nowhere = os.path.join(inst.root, "no such decoder")
        refused(f"this mod needs the trusted xdelta3 decoder, but it is missing: {nowhere}", {"MORVEX_XDELTA3": nowhere})
        loose = os.path.join(inst.root, "xdelta3 copy")
        shutil.copy2("/usr/bin/xdelta3", loose)
        os.chmod(loose, 0o775)
        refused(f"this mod needs the trusted xdelta3 decoder, but it is not safe to run: {loose}", {"MORVEX_XDELTA3": loose})

        # A guard that does not match: the mended line, and the game as on the disc.
        shutil.rmtree(os.path.join(mods, "installed", "test.demo"))
        put(mods, "test.guard", manifest("test.guard", f'[[patch]]\ntarget = "main_exe"\naddress = 0x{demo.title_addr:08X}\n'
                                         f'expected = "{b"XXXX".hex()}"\nreplace = "{b"MODS".hex()}"\n'))
        state(mods, "test.guard")
        status, out, err = r.run(frames=400)
        check(status == 0, f"guard: status {status}\n{err[-2000:]}")
        check(re.search(r"^morvex: mod plan [0-9a-f]{64} rejected at 0x%08X \(expected-byte guard failed; memory writes "
                        r"skipped, disc changes and plugins stay active\)$" % demo.title_addr, err, re.M), f"guard:\n{err[-2000:]}")
        check("tty: DEMO: title hi 0" in tty(err), "guard: the title changed")

        # The cd-speed plugin.
        shutil.rmtree(os.path.join(mods, "installed", "test.guard"))
        speed = manifest("psx.enhancement.cd-speed", '[[feature]]\nid = "cd-speed"\nname = "CD speed"\ndefault_enabled = true\n\n'
                         '[[option]]\nfeature = "cd-speed"\nid = "multiplier"\nlabel = "Multiplier"\ntype = "integer"\n'
                         'min = 1\nmax = 1024\ndefault = 4\n\n'
                         '[[option]]\nfeature = "cd-speed"\nid = "instant"\nlabel = "Instant"\ntype = "boolean"\ndefault = false\n\n'
                         '[[plugin]]\nfeature = "cd-speed"\nid = "psx.cd-speed"\n', target="*")
        put(mods, "psx.enhancement.cd-speed", speed)
        for options, line in [("multiplier = 8", "morvex: disc speed divisor=8 (applied post-BIOS, "),
                              ("instant = true", "morvex: disc speed divisor=0 (applied post-BIOS, instant budget 32/frame)")]:
            state(mods, "psx.enhancement.cd-speed",
                  extra='\n[[feature]]\npackage_id = "psx.enhancement.cd-speed"\nid = "cd-speed"\nenabled = true\n'
                  f'[feature.values]\n{options}\n')
            status, out, err = r.run(frames=60)
            check(status == 0 and line in out, f"cd-speed {options}: {status}\n{out[-2000:]}\n{err[-2000:]}")

        # Start-up: a selection of a missing package, and a texture pack's folders.
        shutil.rmtree(os.path.join(mods, "installed", "psx.enhancement.cd-speed"))
        put(mods, "test.hd", manifest("test.hd", '[[feature]]\nid = "hd"\nname = "HD"\ndefault_enabled = true\n\n'
                                      '[[resource]]\nfeature = "hd"\nid = "pack"\nlabel = "Pack"\nformat = "folder"\n\n'
                                      '[[plugin]]\nfeature = "hd"\nid = "psx.hd-textures"\n'))
        state(mods, "ghost.pkg", "test.hd")
        status, out, err = r.run(frames=60)
        check("morvex: mod selection kept but inactive: ghost.pkg is not in this build's mod catalog" in out.splitlines(),
              f"no inactive line:\n{out[-2000:]}")
        for sub in ("replacements", "dumps"):
            check(os.path.isdir(os.path.join(mods, "texture-packs", "MVRX-00021", sub)), f"no texture-packs/MVRX-00021/{sub}")

        # The audit.
        audit = os.path.join(inst.root, "audit")
        ids = ["psx.fast-loading", "psx.cd-speed", "psx.pgxp", "psx.bezel", "psx.8mb-ram", "psx.hd-textures"]
        for i, pid in enumerate(ids):
            put(audit, f"audit.p{i}", manifest(f"audit.p{i}", f'[[feature]]\nid = "f"\nname = "F"\n\n[[plugin]]\nfeature = "f"\nid = "{pid}"\n'))
        status, out, err = inst.run(["--audit-mod-plugins", audit])
        check(status == 0 and "6 declared id(s), 6 registered id(s)" in out and out.splitlines()[-1] == "mod plugin audit: PASS",
              f"audit: {status}\n{out}")
        shutil.rmtree(os.path.join(audit, "installed", "audit.p2"))
        status, out, err = inst.run(["--audit-mod-plugins", audit])
        check(status == 1 and "  UNDECLARED (can never run): psx.pgxp" in out.splitlines()
              and out.splitlines()[-1] == "mod plugin audit: FAIL", f"audit missing one: {status}\n{out}")
        status, out, err = inst.run(["--audit-mod-plugins", a.game_toml])
        check(status == 1 and f"  manifest error: {a.game_toml}: not a directory" in out.splitlines(), f"audit file: {status}\n{out}")
    except Fail as e:
        print("FAIL", e)
        return 1
    finally:
        if not os.environ.get("MORVEX_E2E_KEEP"):
            inst.cleanup()
    print("PASS the mod runtime through morvex")
    return 0


if __name__ == "__main__":
    sys.exit(main())
