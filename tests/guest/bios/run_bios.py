#!/usr/bin/env python3
"""Boots the built-in BIOS with a disc under psx-run, once as built (the booted program runs as
the driver's compiled copy of it) and once with PSX_FORCE_INTERP=1 (it is interpreted), and
checks that both runs pass, match the expected output, and leave the same TTY output, verdict,
registers, cycle count and RAM hash."""
import argparse
import json
import os
import re
import shutil
import subprocess
import sys

COMPARED = ["exit_code", "end", "verdict", "gpr", "hi", "lo", "sr", "cycles", "ram_sha256"]


def run(a, interp):
    workdir = os.path.join(a.workdir, "interp" if interp else "native")
    shutil.rmtree(workdir, ignore_errors=True)
    os.makedirs(workdir)
    env = dict(os.environ)
    env.pop("PSX_FORCE_INTERP", None)
    for kv in a.env:
        k, v = kv.split("=", 1)
        env[k] = v
    if interp:
        env["PSX_FORCE_INTERP"] = "1"
    dump = os.path.join(workdir, "dump.json")
    cmd = [a.driver, "--bios", a.bios, "--disc", a.disc, "--dump-json", dump, "--cards", workdir] + a.args
    p = subprocess.run(cmd, cwd=workdir, env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=300)
    out = p.stdout.decode(errors="replace")
    return p.returncode, out, p.stderr.decode(errors="replace"), json.load(open(dump)) if os.path.exists(dump) else None


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--driver", required=True)
    ap.add_argument("--bios", required=True)
    ap.add_argument("--disc", required=True)
    ap.add_argument("--workdir", required=True)
    ap.add_argument("--expect", action="append", default=[], help="regex the output (or standard error) must match")
    ap.add_argument("--reject", action="append", default=[], help="regex the output must not match")
    ap.add_argument("--env", action="append", default=[])
    ap.add_argument("--json", action="append", default=[], help="KEY=VALUE the dump of both runs must hold")
    ap.add_argument("args", nargs="*")
    a = ap.parse_args()
    errors = []
    runs = [run(a, False), run(a, True)]
    for name, (status, out, err, dump) in zip(("native", "interpreted"), runs):
        if status != 0:
            errors.append(f"{name} run exited with {status}:\n{out}{err[-2000:]}")
        for rx in a.expect:
            if not re.search(rx, out + err, re.M):
                errors.append(f"{name} output does not match {rx!r}")
        for rx in a.reject:
            if re.search(rx, out, re.M):
                errors.append(f"{name} output matches {rx!r}")
        if dump is None:
            errors.append(f"{name} run wrote no dump")
        else:
            for kv in a.json:
                k, v = kv.split("=", 1)
                if str(dump.get(k)) != v:
                    errors.append(f"{name} run: {k} is {dump.get(k)}, expected {v}")
    (_, n_out, _, nd), (_, i_out, _, idump) = runs
    if n_out != i_out:
        errors.append("TTY output differs:\n--- native\n" + n_out + "--- interpreted\n" + i_out)
    if nd and idump:
        for key in COMPARED:
            if nd.get(key) != idump.get(key):
                errors.append(f"{key}: native {nd.get(key)}, interpreted {idump.get(key)}")
        # The BIOS runs compiled in both; the booted program only in the native run.
        if nd["native_dispatches"] <= idump["native_dispatches"]:
            errors.append(f"the booted program made no compiled dispatches natively "
                          f"({nd['native_dispatches']} against {idump['native_dispatches']} interpreted)")
        if nd["interpreted_instructions"] >= idump["interpreted_instructions"]:
            errors.append("forced interpretation interpreted no more than the native run")
        print(f"native: {nd['native_dispatches']} compiled dispatches, {nd['interpreted_instructions']} "
              f"interpreted instructions; interpreted: {idump['native_dispatches']} compiled dispatches, "
              f"{idump['interpreted_instructions']} interpreted instructions")
    sys.stdout.write(n_out)
    if errors:
        print("\n".join(errors))
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
