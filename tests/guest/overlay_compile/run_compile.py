#!/usr/bin/env python3
"""The overlay toolchain beside a psx-run: the overlay of the test program is written into a
capture store, compiled by compile_overlays.py in the gcc and the tcc tier, and run natively.

In each tier: the run prints the two result lines and exits 0; the library's undefined dynamic
symbols name nothing of the executable; a run with the cache makes native overlay calls and ends
with the TTY lines and RAM of the interpreted run (and of a run with PSX_OVERLAY_NATIVE_OFF=1);
with PSX_OVERLAY_DIFF=1 the shadow diff compares calls and finds no divergence. A second
compiler run over the same store skips the library it already placed.
"""
import argparse
import base64
import json
import os
import re
import shutil
import subprocess
import sys

from elf_symbols import executable_symbols, undefined_dynamic

GAME_ID = "OVLC-00034"


def fail(msg):
    print("FAIL: " + msg)
    sys.exit(1)


def run_driver(args, name, extra, env_extra=None):
    dump = os.path.join(args.workdir, name + ".json")
    env = dict(os.environ)
    for k in ("PSX_OVERLAY_NATIVE_OFF", "PSX_OVERLAY_DIFF", "PSX_FORCE_INTERP"):
        env.pop(k, None)
    env.update(env_extra or {})
    argv = [args.driver, "--bios", args.bios, "--disc", args.disc, "--dump-json", dump] + extra
    r = subprocess.run(argv, cwd=args.workdir, env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=240)
    out = r.stdout.decode("utf-8", "replace")
    if r.returncode != 0:
        fail("%s: exit %d\n%s%s" % (name, r.returncode, out, r.stderr.decode("utf-8", "replace")))
    with open(dump, encoding="utf-8") as f:
        j = json.load(f)
    tty = [line for line in out.splitlines() if not line.startswith("morvex: ")]
    return tty, j


def write_store(path, overlay):
    data = open(overlay, "rb").read()
    data += b"\0" * (-len(data) % 4)
    entry = {
        "schema": "morvex overlay capture v3",
        "load_addr": "0x80100000",
        "size": len(data),
        "guard_bytes": 0,
        "bytes_b64": base64.b64encode(data).decode(),
        "executed_pcs": ["0x80100000"],
        "dispatch_entry_pcs": ["0x80100000"],
        "dispatch_entry_segments": {"kuseg": [], "kseg0": ["0x80100000"], "kseg1": []},
        "function_entry_pcs": [],
        "seeds": ["0x80100000"],
    }
    with open(path, "w", encoding="utf-8") as f:
        json.dump([entry], f, indent=2)


def write_game_toml(path, exe, disc):
    with open(path, "w", encoding="utf-8") as f:
        f.write('[game]\nname = "Overlay compile test"\nid = "%s"\nregion = "NTSC-U"\n' % GAME_ID)
        f.write('exe = "%s"\ndiscs = ["%s"]\n\n[recompiler]\nseeds = "seeds.txt"\n\n' % (exe, disc))
        f.write('[runtime]\noverlay_cache = true\n')


def compile_tier(args, toolchain, tier, store, game_toml, cache):
    argv = [os.path.join(toolchain, "python", "python3"), os.path.join(toolchain, "compile_overlays.py"),
            "--captures", store, "--game-toml", game_toml, "--recompiler", os.path.join(toolchain, "morvex-game"),
            "--runtime-include", os.path.join(toolchain, "include"), "--project-root", toolchain,
            "--out-dir", cache, "--compiler", tier]
    if tier == "tcc":
        argv += ["--tcc", os.path.join(toolchain, "tcc", "tcc")]
    r = subprocess.run(argv, cwd=args.workdir, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=120)
    return r.returncode, r.stdout.decode("utf-8", "replace").splitlines()


def main():
    p = argparse.ArgumentParser()
    for a in ("--driver", "--bios", "--disc", "--exe", "--overlay", "--workdir"):
        p.add_argument(a, required=True)
    args = p.parse_args()
    shutil.rmtree(args.workdir, ignore_errors=True)
    os.makedirs(args.workdir)
    toolchain = os.path.join(os.path.dirname(args.driver), "overlay_toolchain")
    store = os.path.join(args.workdir, "overlay_captures.json")
    game_toml = os.path.join(args.workdir, "game.toml")
    write_store(store, args.overlay)
    write_game_toml(game_toml, args.exe, args.disc)

    ref_tty, ref = run_driver(args, "interpreted", [])
    if not any(line.startswith("PASS overlay_compile") for line in ref_tty):
        fail("the interpreted run gave no PASS:\n" + "\n".join(ref_tty))

    tag = subprocess.run([os.path.join(toolchain, "morvex-game"), "--overlay-tag", game_toml],
                         stdout=subprocess.PIPE, check=True).stdout.decode().strip()
    m = re.fullmatch(r"cg\d+_[0-9a-f]{8}_gc([0-9a-f]{8})_f2", tag)
    if not m:
        fail("tag %r" % tag)
    digest = str(int(m.group(1), 16))
    exe_syms = executable_symbols(args.driver)

    for tier in ("gcc", "tcc"):
        cache = os.path.join(args.workdir, "cache-" + tier)
        rc, lines = compile_tier(args, toolchain, tier, store, game_toml, cache)
        published = [l[len("PSX_SHARD_PUBLISHED "):] for l in lines if l.startswith("PSX_SHARD_PUBLISHED ")]
        if rc != 0 or lines[-1:] != ["PSX_SHARD_RESULT ok=1 failed=0 skipped=0"] or len(published) != 1:
            fail("%s compiler run: exit %d\n%s" % (tier, rc, "\n".join(lines)))
        lib = published[0]
        folder = os.path.join(cache, GAME_ID, tier, "linux-x64", tag)
        if os.path.dirname(lib) != folder or not re.fullmatch(r"00100000_[0-9A-F]{8}_[0-9A-F]{8}\.so",
                                                               os.path.basename(lib)):
            fail("%s library at %s, expected in %s" % (tier, lib, folder))
        manifest = open(lib[:-3] + ".ranges", encoding="ascii").read()
        if not re.search(r"^P [0-9A-F]{16}$", manifest, re.M) or not re.search(r"^F 80100000 ", manifest, re.M):
            fail("%s manifest:\n%s" % (tier, manifest))
        leftovers = [n for n in os.listdir(folder) if n.startswith(".")]
        if leftovers:
            fail("%s left temporaries: %s" % (tier, leftovers))
        clash = undefined_dynamic(lib) & exe_syms
        if clash:
            fail("%s library needs symbols of the executable: %s" % (tier, sorted(clash)))

        cache_args = ["--overlay-cache", cache, "--game-id", GAME_ID, "--config-hash", digest]
        tty, native = run_driver(args, tier + "-native", cache_args)
        if native["overlay"]["native"] == 0:
            fail("%s: no native overlay call (%s)" % (tier, native["overlay"]))
        if tty != ref_tty or native["ram_sha256"] != ref["ram_sha256"]:
            fail("%s: native run differs from the interpreted one:\n%s\n--\n%s" % (tier, "\n".join(tty),
                                                                                   "\n".join(ref_tty)))
        tty_off, off = run_driver(args, tier + "-off", cache_args, {"PSX_OVERLAY_NATIVE_OFF": "1"})
        if off["overlay"]["native"] != 0 or tty_off != tty or off["ram_sha256"] != native["ram_sha256"]:
            fail("%s: PSX_OVERLAY_NATIVE_OFF=1 run differs (native %d)" % (tier, off["overlay"]["native"]))
        _, diff = run_driver(args, tier + "-diff", cache_args, {"PSX_OVERLAY_DIFF": "1"})
        records = diff["overlay"]["shadow"]["records"]
        if diff["overlay"]["shadow_calls"] < 32 or diff["overlay"]["divergences"] != 0 or records:
            fail("%s: shadow diff: %d calls, records %s" % (tier, diff["overlay"]["shadow_calls"], records))
        _, callee = run_driver(args, tier + "-diff-callee", cache_args,
                               {"PSX_OVERLAY_DIFF": "1", "PSX_OVERLAY_DIFF_ADDR": "0x80100170"})
        if callee["overlay"]["shadow_calls"] < 1000 or callee["overlay"]["divergences"] != 0:
            fail("%s: shadow diff of the callee: %d calls, %d divergences" % (
                tier, callee["overlay"]["shadow_calls"], callee["overlay"]["divergences"]))

        rc, lines = compile_tier(args, toolchain, tier, store, game_toml, cache)
        if rc != 0 or lines != ["PSX_SHARD_RESULT ok=0 failed=0 skipped=1"]:
            fail("%s second compiler run:\n%s" % (tier, "\n".join(lines)))
        print("%s: %d native overlay calls, %d shadow calls" % (tier, native["overlay"]["native"],
                                                                diff["overlay"]["shadow_calls"]))
    print("PASS")


if __name__ == "__main__":
    main()
