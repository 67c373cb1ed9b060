#!/usr/bin/env python3
"""The demo's code overlay through the overlay cache, with psx-run --game on the demo's own
game.toml (overlay_cache = true) and a cache that starts empty: the overlay, called 18 times
every frame of a round, is captured in run 1 and compiled by the toolchain beside the driver;
run 2 calls it natively. Both runs print the same TTY lines and end with the same RAM as each
other and as a run with PSX_OVERLAY_NATIVE_OFF=1."""
import argparse
import json
import os
import shutil
import subprocess
import sys
import tempfile

FRAMES = 900  # boot, title, one round of 600 frames, the save and the next title


def fail(msg):
    print("FAIL " + msg)
    sys.exit(1)


def run(driver, a, workdir, name, env_extra=None):
    dump = os.path.join(workdir, name + ".json")
    cards = os.path.join(workdir, name + " cards")  # each run starts from an empty card
    os.makedirs(cards)
    env = {k: v for k, v in os.environ.items() if not k.startswith(("PSX_", "PS1_"))}
    env.update(env_extra or {})
    argv = [driver, "--bios", a.bios, "--disc", a.disc, "--game", os.path.join(workdir, "game.toml"),
            "--cards", cards, "--pad", "--frames", str(FRAMES), "--compile-wait", "180", "--dump-json", dump]
    r = subprocess.run(argv, cwd=workdir, env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=400)
    out = r.stdout.decode("utf-8", "replace")
    if r.returncode != 0:
        fail("%s: exit %d\n%s%s" % (name, r.returncode, out[-3000:], r.stderr.decode("utf-8", "replace")[-3000:]))
    with open(dump, encoding="utf-8") as f:
        report = json.load(f)
    tty = [line for line in out.splitlines() if line.startswith(("DEMO:", "OVERLAY:", "BIOS:"))]
    if not any(line.startswith("OVERLAY: round 1 gems placed") for line in tty):
        fail("%s: the overlay did not run:\n%s" % (name, out[-3000:]))
    return tty, report, out


def main():
    p = argparse.ArgumentParser()
    for name in ("--driver", "--bios", "--disc", "--game-toml"):
        p.add_argument(name, required=True)
    a = p.parse_args()
    root = tempfile.mkdtemp(prefix="morvex demo cache ")
    try:
        # The driver with its toolchain in a folder of its own, so that its cache starts empty.
        bindir = os.path.join(root, "bin")
        os.makedirs(bindir)
        driver = os.path.join(bindir, os.path.basename(a.driver))
        shutil.copy2(a.driver, driver)
        os.symlink(os.path.join(os.path.dirname(a.driver), "overlay_toolchain"),
                   os.path.join(bindir, "overlay_toolchain"))
        with open(a.game_toml, encoding="utf-8") as f:
            toml = f.read()
        if "\noverlay_cache = true\n" not in toml:
            fail("the demo's game.toml does not turn the overlay cache on")
        with open(os.path.join(root, "game.toml"), "w", encoding="utf-8") as f:
            f.write(toml)

        tty1, run1, out1 = run(driver, a, root, "run1")
        status = run1.get("autocompile", {})
        if status.get("runs", 0) < 1 or status.get("fails") != 0 or status.get("shard_ok", 0) < 1:
            fail("run 1 compiler status: %s\n%s" % (json.dumps(status), out1[-3000:]))
        # The store holds the newest snapshot, which depends on when the last one was taken; the
        # history beside it keeps every snapshot the run committed.
        store = os.path.join(bindir, "overlay_captures.json")
        history = store + ".d"
        files = [store] if os.path.isfile(store) else []
        if os.path.isdir(history):
            files += [os.path.join(history, n) for n in sorted(os.listdir(history)) if n.endswith(".json")]
        entries = [e for path in files for e in json.load(open(path, encoding="utf-8"))]
        if not any(int(e["load_addr"], 16) <= 0x80100000 < int(e["load_addr"], 16) + e["size"] for e in entries):
            fail("the capture store and its history hold no entry of the overlay: %s"
                 % [(e["load_addr"], e["size"]) for e in entries])

        tty2, run2, out2 = run(driver, a, root, "run2")
        if run2["overlay"]["native"] == 0:
            fail("run 2 made no native overlay call: %s\n%s" % (run2["overlay"], out2[-3000:]))
        tty_off, off, _ = run(driver, a, root, "off", {"PSX_OVERLAY_NATIVE_OFF": "1"})
        if off["overlay"]["native"] != 0:
            fail("PSX_OVERLAY_NATIVE_OFF=1 still made %d native calls" % off["overlay"]["native"])
        for name, tty, report in (("run 1", tty1, run1), ("the run without native overlays", tty_off, off)):
            if tty2 != tty or run2["ram_sha256"] != report["ram_sha256"]:
                fail("run 2 differs from %s:\n%s\n--\n%s" % (name, "\n".join(tty2), "\n".join(tty)))
        print("run 1 built %d libraries; run 2 made %d native overlay calls" % (status["shard_ok"],
                                                                               run2["overlay"]["native"]))
    finally:
        shutil.rmtree(root, ignore_errors=True)
    print("PASS demo overlay cache")
    return 0


if __name__ == "__main__":
    sys.exit(main())
