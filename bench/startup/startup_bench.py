#!/usr/bin/env python3
"""Wall time of `morvex --headless` on the start-up test disc: from the program's start to its
"executing from" line (configuration, disc and BIOS checks, machine and host bring-up) and to its
exit (the BIOS boot, the disc's program and the shutdown). A copy of the program and its bios/
folder runs in a temporary folder; prints the median and range of each over the runs."""
import argparse
import os
import shutil
import statistics
import subprocess
import tempfile
import time


def one_run(exe, disc, cards, work):
    env = {k: v for k, v in os.environ.items() if not k.startswith(("PSX_", "PS1_"))}
    env.pop("DISPLAY", None)
    start = time.perf_counter()
    p = subprocess.Popen([exe, "--headless", "--disc", disc, "--memcard-dir", cards], cwd=work, env=env,
                         stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    entered = None
    for line in p.stdout:
        if entered is None and line.startswith(b"morvex runtime: executing from"):
            entered = time.perf_counter() - start
    status = p.wait()
    done = time.perf_counter() - start
    if status != 0 or entered is None:
        raise SystemExit(f"morvex exited with {status} before or without entering the guest")
    return entered, done


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--morvex", required=True)
    ap.add_argument("--bios-dir", required=True)
    ap.add_argument("--disc", required=True)
    ap.add_argument("--runs", type=int, default=15)
    a = ap.parse_args()
    root = tempfile.mkdtemp(prefix="morvex bench ")
    try:
        os.makedirs(os.path.join(root, "bios"))
        exe = os.path.join(root, "morvex")
        shutil.copy2(a.morvex, exe)
        shutil.copy2(os.path.join(a.bios_dir, "openbios.bin"), os.path.join(root, "bios", "openbios.bin"))
        work = os.path.join(root, "work")
        os.makedirs(work)
        one_run(exe, a.disc, os.path.join(root, "cards"), work)  # warm the file cache
        entered, done = [], []
        for _ in range(a.runs):
            e, d = one_run(exe, a.disc, os.path.join(root, "cards"), work)
            entered.append(e * 1000)
            done.append(d * 1000)
        for name, xs in (("to 'executing from'", entered), ("to exit", done)):
            print(f"startup {name}: median {statistics.median(xs):.1f} ms "
                  f"(min {min(xs):.1f}, max {max(xs):.1f}, {len(xs)} runs)")
    finally:
        shutil.rmtree(root, ignore_errors=True)


if __name__ == "__main__":
    main()
