#!/usr/bin/env python3
"""The overlay cache through `psx-run --game`, with nothing written for it: run 1 starts from an
empty cache, so the overlay runs interpreted, autocapture writes the capture store and its
compiler run builds the library with our recompiler; run 2 makes the overlay calls natively.

In each tier (the project's default, then overlay_backend = "tcc"): run 1 reports a finished
compiler run without failures that built at least one library; run 2 makes native overlay calls
and ends with the TTY lines and RAM of a run with PSX_OVERLAY_NATIVE_OFF=1; with
PSX_OVERLAY_DIFF=1 the shadow diff compares calls and finds no divergence; no library's
undefined dynamic symbols name anything of the executable.
"""
import argparse
import json
import os
import shutil
import subprocess
import sys

from elf_symbols import executable_symbols, undefined_dynamic

GAME_ID = "OVLA-00034"


def fail(msg):
    print("FAIL: " + msg)
    sys.exit(1)


def run_driver(driver, args, workdir, name, env_extra=None):
    dump = os.path.join(workdir, name + ".json")
    env = dict(os.environ)
    for k in list(env):
        if k.startswith("PSX_") or k == "MORVEX_CONFIG":
            env.pop(k)
    env.update(env_extra or {})
    argv = [driver, "--bios", args.bios, "--disc", args.disc, "--game", os.path.join(workdir, "game.toml"),
            "--compile-wait", "120", "--dump-json", dump]
    r = subprocess.run(argv, cwd=workdir, env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=280)
    out = r.stdout.decode("utf-8", "replace")
    if r.returncode != 0:
        fail("%s: exit %d\n%s%s" % (name, r.returncode, out, r.stderr.decode("utf-8", "replace")))
    with open(dump, encoding="utf-8") as f:
        j = json.load(f)
    tty = [line for line in out.splitlines() if not line.startswith("morvex: ")]
    return tty, j, out


def libraries(cache):
    found = []
    for root, _, names in os.walk(cache):
        found += [os.path.join(root, n) for n in names if n.endswith(".so")]
    return found


def tier_run(args, tier, exe_syms):
    # The program and the toolchain beside it in a folder of their own: its cache, its default
    # capture store and its project file start empty.
    workdir = os.path.join(args.workdir, tier)
    bindir = os.path.join(workdir, "bin")
    os.makedirs(bindir)
    driver = os.path.join(bindir, os.path.basename(args.driver))
    shutil.copy2(args.driver, driver)
    os.symlink(os.path.join(os.path.dirname(args.driver), "overlay_toolchain"),
               os.path.join(bindir, "overlay_toolchain"))
    with open(os.path.join(workdir, "game.toml"), "w", encoding="utf-8") as f:
        f.write('[game]\nname = "Overlay autocompile test"\nid = "%s"\nregion = "NTSC-U"\n' % GAME_ID)
        f.write('exe = "%s"\ndiscs = ["%s"]\n\n[recompiler]\nseeds = "seeds.txt"\n\n[runtime]\noverlay_cache = true\n' % (args.exe, args.disc))
        if tier == "tcc":
            f.write('overlay_backend = "tcc"\n')
    cache = os.path.join(bindir, "cache")
    store = os.path.join(bindir, "overlay_captures.json")

    tty1, run1, out1 = run_driver(driver, args, workdir, "run1")
    if not any(line.startswith("PASS overlay_compile") for line in tty1):
        fail("%s run 1 gave no PASS:\n%s" % (tier, out1))
    want_line = "morvex: %s tier using bundled toolchain" % tier
    if want_line not in out1:
        fail("%s run 1 did not choose its tier:\n%s" % (tier, out1))
    status = run1.get("autocompile", {})
    if status.get("runs", 0) < 1 or status.get("fails") != 0 or status.get("shard_ok", 0) < 1 or \
            status.get("state") != "idle":
        fail("%s run 1 compiler status: %s" % (tier, json.dumps(status)))
    if not os.path.isfile(store):
        fail("%s run 1 wrote no capture store at %s" % (tier, store))
    entries = json.load(open(store, encoding="utf-8"))
    if not any(int(e["load_addr"], 16) <= 0x80100000 < int(e["load_addr"], 16) + e["size"] for e in entries):
        fail("%s capture store holds no entry of the overlay: %s" % (
            tier, [(e["load_addr"], e["size"]) for e in entries]))
    libs = [l for l in libraries(cache) if os.sep + tier + os.sep in l]
    if not libs:
        fail("%s run 1 left no library under %s" % (tier, cache))
    for lib in libs:
        clash = undefined_dynamic(lib) & exe_syms
        if clash:
            fail("%s library %s needs symbols of the executable: %s" % (tier, lib, sorted(clash)))

    tty2, run2, out2 = run_driver(driver, args, workdir, "run2")
    if run2["overlay"]["native"] == 0:
        fail("%s run 2: no native overlay call (%s)\n%s" % (tier, run2["overlay"], out2))
    tty_off, off, _ = run_driver(driver, args, workdir, "off", {"PSX_OVERLAY_NATIVE_OFF": "1"})
    if off["overlay"]["native"] != 0:
        fail("%s: PSX_OVERLAY_NATIVE_OFF=1 still made %d native calls" % (tier, off["overlay"]["native"]))
    if tty2 != tty_off or run2["ram_sha256"] != off["ram_sha256"]:
        fail("%s: run 2 differs from the run with PSX_OVERLAY_NATIVE_OFF=1:\n%s\n--\n%s" % (
            tier, "\n".join(tty2), "\n".join(tty_off)))
    if tty2 != tty1 or run2["ram_sha256"] != run1["ram_sha256"]:
        fail("%s: run 2 differs from run 1" % tier)

    _, diff, _ = run_driver(driver, args, workdir, "diff", {"PSX_OVERLAY_DIFF": "1"})
    shadow = diff["overlay"]
    if shadow["shadow_calls"] == 0 or shadow["divergences"] != 0:
        fail("%s shadow diff: %d calls, %d divergences, records %s" % (
            tier, shadow["shadow_calls"], shadow["divergences"], shadow["shadow"]["records"]))
    print("%s: run 1 shard_ok %d; run 2 %d native overlay calls; %d shadow calls clean" % (
        tier, status["shard_ok"], run2["overlay"]["native"], shadow["shadow_calls"]))


def main():
    p = argparse.ArgumentParser()
    for a in ("--driver", "--bios", "--disc", "--exe", "--workdir"):
        p.add_argument(a, required=True)
    args = p.parse_args()
    shutil.rmtree(args.workdir, ignore_errors=True)
    os.makedirs(args.workdir)
    exe_syms = executable_symbols(args.driver)
    for tier in ("gcc", "tcc"):
        tier_run(args, tier, exe_syms)
    print("PASS")


if __name__ == "__main__":
    main()
