#!/usr/bin/env python3
"""Emulated frames per host second of the demo disc under morvex --headless (unpaced), with a
translations/ folder of 1,000 entries beside its game.toml (one of them the demo's "DEMO: card
empty" line, so translation is applied and rewrites once) against no folder at all. The runs
alternate, several of each, and the median of each kind is reported with their ratio."""
import argparse
import os
import shutil
import statistics
import subprocess
import tempfile
import time


def timed(exe, work, frames, cards):
    start = time.perf_counter()
    subprocess.run([exe, "--headless", "--memcard-dir", cards, "--frames", str(frames)], cwd=work,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True,
                   env={k: v for k, v in os.environ.items() if not k.startswith(("PSX_", "PS1_"))})
    return frames / (time.perf_counter() - start)


def install(root, name, a, entries):
    d = os.path.join(root, name)
    os.makedirs(os.path.join(d, "bios"))
    shutil.copy2(a.morvex, os.path.join(d, "morvex"))
    shutil.copy2(os.path.join(a.bios_dir, "openbios.bin"), os.path.join(d, "bios", "openbios.bin"))
    shutil.copy2(a.game_toml, os.path.join(d, "game.toml"))
    if entries:
        os.makedirs(os.path.join(d, "translations"))
        with open(os.path.join(d, "translations", "bench.toml"), "w") as f:
            f.write('[[entry]]\nsrc_hex = "%s"\nen = "Hi!"\n' % b"DEMO: card empty\n".hex())
            for i in range(1, entries):
                f.write('[[entry]]\nsrc_hex = "%s"\nen = "Line %d"\n' % (("MVX%05d" % i).encode().hex(), i))
    return os.path.join(d, "morvex")


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--morvex", required=True)
    ap.add_argument("--bios-dir", required=True)
    ap.add_argument("--game-toml", required=True)
    ap.add_argument("--frames", type=int, default=1800)
    ap.add_argument("--runs", type=int, default=5)
    a = ap.parse_args()
    with tempfile.TemporaryDirectory() as root:
        kinds = {"no translations": install(root, "plain", a, 0), "1,000 entries": install(root, "xlate", a, 1000)}
        rates = {k: [] for k in kinds}
        for i in range(a.runs):
            for name, exe in kinds.items():
                work = os.path.join(root, f"{name} {i}")
                os.makedirs(work)
                rates[name].append(timed(exe, work, a.frames, os.path.join(work, "cards")))
        for name, r in rates.items():
            print(f"demo {name}: {statistics.median(r):.1f} frames/s (median of {a.runs}, {a.frames} frames each)")
        ratio = statistics.median(rates["1,000 entries"]) / statistics.median(rates["no translations"])
        print(f"demo 1,000 entries / none: {ratio:.3f}")


if __name__ == "__main__":
    main()
