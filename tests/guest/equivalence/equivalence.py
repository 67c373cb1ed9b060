#!/usr/bin/env python3
"""Runs one guest program under a psx-run that carries the program's recompiled code, once
natively and once with PSX_FORCE_INTERP=1, and compares what the guest left behind: TTY
output, exit status and crash reason, final registers and the SHA-256 of RAM. Then both runs
again with precise geometry and its CPU mode on: they must agree with each other on the same
and on the shadows and counters too, and leave the guest exactly what the first runs left. Each
--switch-on NAME@F runs both once more with that switch turned on at the Fth vertical blank:
the switch must have gone on, and the guest must be left exactly as without it. With
--timing-off both run once more with the load-delay and instruction-cache timing off: they must
agree with each other, cycles included (a program that reads the clock may print otherwise than
with timing on)."""

import argparse
import json
import os
import subprocess
import sys

COMPARED = ["exit_code", "end", "verdict", "pc", "gpr", "hi", "lo", "sr", "cause", "epc",
            "badvaddr", "ram_sha256", "cycles"]


PRECISE = ["pgxp_stats", "pgxp_word_stats", "pgxp_shadow_digest"]
PRECISE_ENV = {"PSX_GEOMETRY_CORRECTION": "1", "PSX_PGXP_CPU_MODE": "1"}


# Slicing every block once it is on is its hardest case.
SWITCH_ENV = {"slice": {"PSX_PRECISE_ALWAYS": "1"}}
TIMING_OFF_ENV = {"PSX_LOAD_DELAY": "0", "PSX_ICACHE": "0"}
# Load delay off with the cache model on: the timing-off copies then take cache misses.
LOAD_DELAY_OFF_ENV = {"PSX_LOAD_DELAY": "0"}


def run(driver, exe, workdir, interp, max_cycles, disc, precise=False, switch=None, timing_off=False,
        load_delay_off=False):
    os.makedirs(workdir, exist_ok=True)
    env = dict(os.environ)
    env.pop("PSX_FORCE_INTERP", None)
    for k in list(PRECISE_ENV) + list(TIMING_OFF_ENV) + ["PSX_PRECISE_ALWAYS"]:
        env.pop(k, None)
    if precise:
        env.update(PRECISE_ENV)
    if timing_off:
        env.update(TIMING_OFF_ENV)
    if load_delay_off:
        env.update(LOAD_DELAY_OFF_ENV)
    if interp:
        env["PSX_FORCE_INTERP"] = "1"
    if switch:
        env.update(SWITCH_ENV.get(switch.split("@")[0], {}))
    dump = os.path.join(workdir, "dump.json")
    crash = os.path.join(workdir, "psx_crash.txt")
    for stale in (dump, crash):
        if os.path.exists(stale):
            os.remove(stale)
    cmd = [driver, "--exe", exe, "--dump-json", dump]
    if max_cycles:
        cmd += ["--max-cycles", str(max_cycles)]
    if disc:
        cmd += ["--disc", disc]
    if switch:
        cmd += ["--switch-on", switch]
    p = subprocess.run(cmd, cwd=workdir, env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                       timeout=300)
    result = {"status": p.returncode, "stdout": p.stdout.decode(errors="replace")}
    result["dump"] = json.load(open(dump)) if os.path.exists(dump) else None
    result["crash"] = open(crash).read() if os.path.exists(crash) else None
    return result


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--driver", required=True)
    ap.add_argument("--exe", required=True)
    ap.add_argument("--workdir", required=True)
    ap.add_argument("--max-cycles", type=int, default=0)
    ap.add_argument("--disc", default=None)
    ap.add_argument("--min-native", type=int, default=1,
                    help="dispatches into compiled code the native run must make")
    ap.add_argument("--expect-exit", type=int, default=0,
                    help="exit status both runs must end with (two runs failing alike are no pass)")
    ap.add_argument("--max-interpreted-share", type=float, default=None,
                    help="most the native run may interpret, as a share of all instructions run "
                         "(the interpreted run's count)")
    ap.add_argument("--timing-off", action="store_true",
                    help="also compare both runs with the load-delay and instruction-cache timing off")
    ap.add_argument("--load-delay-off", action="store_true",
                    help="also compare both runs with the load-delay timing off and the cache model on")
    ap.add_argument("--switch-on", action="append", default=[],
                    help="NAME@F: runs again with the switch turned on at the Fth vertical blank")
    a = ap.parse_args()
    native = run(a.driver, a.exe, os.path.join(a.workdir, "native"), False, a.max_cycles, a.disc)
    interp = run(a.driver, a.exe, os.path.join(a.workdir, "interp"), True, a.max_cycles, a.disc)
    errors = compare(a, native, interp, [])
    if a.max_interpreted_share is not None and native["dump"] and interp["dump"]:
        total = interp["dump"]["interpreted_instructions"]
        share = native["dump"]["interpreted_instructions"] / total if total else 1.0
        print(f"interpreted share of the native run: {share:.4%}")
        if share > a.max_interpreted_share:
            errors.append(f"the native run interpreted {share:.4%} of all instructions "
                          f"(at most {a.max_interpreted_share:.4%})")
    sys.stdout.write(native["stdout"])
    p_native = run(a.driver, a.exe, os.path.join(a.workdir, "precise_native"), False, a.max_cycles, a.disc, True)
    p_interp = run(a.driver, a.exe, os.path.join(a.workdir, "precise_interp"), True, a.max_cycles, a.disc, True)
    errors += ["precise geometry on: " + e for e in compare(a, p_native, p_interp, PRECISE)]
    if p_native["stdout"] != native["stdout"]:
        errors.append("precise geometry changed the TTY output")
    if native["dump"] and p_native["dump"]:
        for key in COMPARED:
            if native["dump"].get(key) != p_native["dump"].get(key):
                errors.append(f"precise geometry changed {key}: off {native['dump'].get(key)}, "
                              f"on {p_native['dump'].get(key)}")
    for spec in a.switch_on:
        errors += switched_runs(a, spec, native)
    if a.timing_off:
        o_native = run(a.driver, a.exe, os.path.join(a.workdir, "timing_off_native"), False, a.max_cycles, a.disc,
                       timing_off=True)
        o_interp = run(a.driver, a.exe, os.path.join(a.workdir, "timing_off_interp"), True, a.max_cycles, a.disc,
                       timing_off=True)
        errors += ["timing off: " + e for e in compare(a, o_native, o_interp, [])]
    if a.load_delay_off:
        l_native = run(a.driver, a.exe, os.path.join(a.workdir, "load_delay_off_native"), False, a.max_cycles,
                       a.disc, load_delay_off=True)
        l_interp = run(a.driver, a.exe, os.path.join(a.workdir, "load_delay_off_interp"), True, a.max_cycles,
                       a.disc, load_delay_off=True)
        errors += ["load delay off: " + e for e in compare(a, l_native, l_interp, [])]
    if errors:
        print("NOT EQUIVALENT\n" + "\n".join(errors))
        return 1
    print("equivalent")
    return 0


def switched_runs(a, spec, plain):
    """Both runs with the switch turned on mid-run: each must have switched, and each must leave
    the guest what the native run without the switch left."""
    name = spec.split("@")[0]
    errors = []
    for interp in (False, True):
        label = f"{spec} {'interpreted' if interp else 'native'}"
        workdir = os.path.join(a.workdir, f"switch_{name}_{'interp' if interp else 'native'}")
        r = run(a.driver, a.exe, workdir, interp, a.max_cycles, a.disc, switch=spec)
        d = r["dump"]
        if r["stdout"] != plain["stdout"]:
            errors.append(f"{label}: TTY output differs:\n" + r["stdout"])
        if r["status"] != plain["status"]:
            errors.append(f"{label}: exit status {r['status']}, without the switch {plain['status']}")
        if d is None or plain["dump"] is None:
            errors.append(f"{label}: a run wrote no dump")
            continue
        if not d["switched_on"].get(name):
            errors.append(f"{label}: the switch never went on (the run saw {d['frames']} vertical blanks)")
        if name == "verifier" and d["verifier_records"] == 0:
            errors.append(f"{label}: the verifier recorded nothing")
        if name == "slice" and not interp and d["slice_fired"] == 0:
            errors.append(f"{label}: no block was sliced")
        for key in COMPARED:
            if d.get(key) != plain["dump"].get(key):
                errors.append(f"{label}: {key} {d.get(key)}, without the switch {plain['dump'].get(key)}")
        print(f"{label}: switched on at vertical blank {d['switched_on'][name]}, {d['native_dispatches']} compiled "
              f"dispatches, {d['slice_fired']} slices, {d['verifier_records']} verifier records")
    return errors


def compare(a, native, interp, extra):
    errors = []
    if native["status"] != a.expect_exit:
        errors.append(f"exit status {native['status']}, expected {a.expect_exit}")
    if native["status"] != interp["status"]:
        errors.append(f"exit status: native {native['status']}, interpreted {interp['status']}")
    if native["stdout"] != interp["stdout"]:
        errors.append("TTY output differs:\n--- native\n" + native["stdout"] + "--- interpreted\n" + interp["stdout"])
    if native["crash"] != interp["crash"]:
        errors.append(f"crash reason: native {native['crash']!r}, interpreted {interp['crash']!r}")
    nd, idump = native["dump"], interp["dump"]
    if nd is None or idump is None:
        # A fatal stop ends the process before the driver writes its dump; then the exit
        # status, the output and the crash reason above are what both runs left.
        if (nd is None) != (idump is None) or native["status"] != 1:
            errors.append("a run wrote no dump")
    else:
        compared = COMPARED + extra
        if nd.get("end") == "cycle_limit":
            compared = [k for k in COMPARED if k != "pc"]  # pc is mid-function in compiled code
        for key in compared:
            if nd.get(key) != idump.get(key):
                errors.append(f"{key}: native {nd.get(key)}, interpreted {idump.get(key)}")
        if nd["native_dispatches"] < a.min_native:
            errors.append(f"native run made {nd['native_dispatches']} compiled dispatches")
        if idump["native_dispatches"] != 0:
            errors.append(f"forced interpretation made {idump['native_dispatches']} compiled dispatches")
        print(f"native: {nd['native_dispatches']} compiled dispatches, {nd['interpreted_instructions']} "
              f"interpreted instructions, {nd['cycles']} cycles; interpreted: "
              f"{idump['interpreted_instructions']} instructions, {idump['cycles']} cycles")
    return errors


if __name__ == "__main__":
    sys.exit(main())
