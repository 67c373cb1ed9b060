#!/usr/bin/env python3
"""Runs the frames program under psx-run with the determinism self-check switched on and
checks the self-check's report lines; with --compare also runs it without the self-check and
requires the same end (the replays must leave no trace in the run)."""

import argparse
import json
import os
import re
import subprocess
import sys


def run(a, env_extra, tag):
    work = os.path.join(a.workdir, tag)
    os.makedirs(work, exist_ok=True)
    dump = os.path.join(work, "dump.json")
    env = {k: v for k, v in os.environ.items() if not k.startswith("PSX_")}
    if a.interp:
        env["PSX_FORCE_INTERP"] = "1"
    env.update(env_extra)
    p = subprocess.run([a.driver, "--exe", a.exe, "--pad", "--max-cycles", "2000000000", "--dump-json", dump],
                       env=env, cwd=work, stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=600)
    return p.returncode, p.stdout.decode(), p.stderr.decode(), json.load(open(dump))


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--driver", required=True)
    ap.add_argument("--exe", required=True)
    ap.add_argument("--workdir", required=True)
    ap.add_argument("--interp", action="store_true")
    ap.add_argument("--env", action="append", default=[])
    ap.add_argument("--expect", action="append", default=[], help="regex a line of standard error must match")
    ap.add_argument("--compare", action="store_true")
    a = ap.parse_args()
    env = dict(e.split("=", 1) for e in a.env)
    status, out, err, dump = run(a, env, "selfcheck")
    errors = []
    if status != 0:
        errors.append(f"exit status {status}")
    lines = err.splitlines()
    for pattern in a.expect:
        if not any(re.search(pattern, line) for line in lines):
            errors.append(f"no line matches {pattern!r}")
    if any(" FAIL " in line or "aborted" in line for line in lines if line.startswith("morvex: selfcheck")):
        errors.append("a window failed or was aborted")
    if a.compare:
        _, plain_out, _, plain = run(a, {}, "plain")
        for k in ("ram_sha256", "cycles", "gpr", "pc", "verdict"):
            if plain[k] != dump[k]:
                errors.append(f"{k}: {plain[k]} without the self-check, {dump[k]} with it")
        if plain_out != out:
            errors.append("TTY differs from the run without the self-check")
    print("\n".join(l for l in lines if l.startswith("morvex: selfcheck")))
    if errors:
        print("FAILED\n" + "\n".join(errors))
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
