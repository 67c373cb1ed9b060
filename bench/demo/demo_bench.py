#!/usr/bin/env python3
"""Emulated frames per host second of the demo disc, headless at 1x, booted through the built-in
BIOS under psx-run: once with the demo's compiled code, once forced through the interpreter.
Both runs take the demo's own project settings (its idle skipping), as morvex would.
Each is run --runs times and the fastest run counts (a shared machine only ever slows a run down;
the slowest is printed beside it). Prints both rates, their multiple of real time (60 frames a
second) and their ratio, then the
share of host time by part of the machine from a third, compiled run with the runtime's
benchmark switch (PSX_BENCH_PROFILE) on, so that a regression shows where it is."""
import argparse
import os
import subprocess
import tempfile
import time
import tomllib


def command(a, interp, cards, profile=False):
    env = dict(os.environ)
    env.pop("PSX_FORCE_INTERP", None)
    env.pop("PSX_BENCH_PROFILE", None)
    env["PSX_IDLE_SKIP"] = "1" if a.idle_skip else "0"
    if interp:
        env["PSX_FORCE_INTERP"] = "1"
    if profile:
        env["PSX_BENCH_PROFILE"] = "1"
    return [a.driver, "--bios", a.bios, "--disc", a.disc, "--pad", "--cards", cards, "--frames", str(a.frames)], env


def timed(a, interp, cards):
    cmd, env = command(a, interp, cards)
    start = time.perf_counter()
    subprocess.run(cmd, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True)
    return a.frames / (time.perf_counter() - start)


def shares(a, cards):
    """The driver's one line of host time shares, as "part share%" pairs."""
    cmd, env = command(a, False, cards, profile=True)
    run = subprocess.run(cmd, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True, check=True)
    for line in run.stderr.splitlines():
        if line.startswith("psx-run: host time:"):
            return line[len("psx-run: host time:"):].strip()
    raise SystemExit("demo: the profiled run reported no host time shares")


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--driver", required=True)
    ap.add_argument("--bios", required=True)
    ap.add_argument("--disc", required=True)
    ap.add_argument("--game-toml", required=True)
    ap.add_argument("--frames", type=int, default=1800)
    ap.add_argument("--runs", type=int, default=3)
    a = ap.parse_args()
    with open(a.game_toml, "rb") as f:
        a.idle_skip = bool(tomllib.load(f).get("runtime", {}).get("idle_skip", False))
    print(f"demo idle skip: {'on' if a.idle_skip else 'off'} (from {os.path.basename(a.game_toml)})")
    rates = {}
    runs = {"compiled": [], "interpreted": []}
    for _ in range(max(1, a.runs)):
        for name, interp in (("compiled", False), ("interpreted", True)):
            with tempfile.TemporaryDirectory() as cards:
                runs[name].append(timed(a, interp, cards))
    for name, r in runs.items():
        rates[name] = max(r)
        print(f"demo {name}: {rates[name]:.1f} frames/s ({rates[name] / 60.0:.2f}x real time) over {a.frames} frames, "
              f"fastest of {len(r)} (slowest {min(r) / 60.0:.2f}x)")
    print(f"demo compiled/interpreted: {rates['compiled'] / rates['interpreted']:.2f}")
    with tempfile.TemporaryDirectory() as cards:
        print(f"demo host time, compiled: {shares(a, cards)}")


if __name__ == "__main__":
    main()
