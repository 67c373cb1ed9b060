#!/usr/bin/env python3
"""Runs pgxp_vertices without precise geometry, then with geometry correction (with and
without CPU mode), each compiled and interpreted, and checks the precise-geometry counters,
the triangle ring against the GTE reference model and the video memory."""

import argparse
import json
import os
import subprocess
import sys

# The six triangles of pgxp_vertices.c: (vx, vy, vz) per vertex.
VERTS = [
    [(-90, -70, 433), (-20, -75, 437), (-60, -20, 441)],
    [(10, -70, 517), (80, -66, 523), (40, -15, 529)],
    [(-95, 5, 611), (-25, 9, 613), (-70, 60, 617)],
    [(5, 10, 701), (75, 4, 709), (35, 65, 719)],
    [(-60, 70, 457), (0, 72, 461), (-35, 110, 463)],
    [(30, 70, 487), (95, 75, 491), (60, 115, 499)],
]
H, OFX, OFY = 250, 160 << 16, 120 << 16
ADDIU_TRIANGLE, SHIFT_TRIANGLE = 5, 4
CPU_ONLY = (ADDIU_TRIANGLE, SHIFT_TRIANGLE)  # moved by arithmetic the CPU mode follows


def expected(divide):
    """16.16 screen positions before truncation: identity rotation, no translation, sf = 1,
    so IR1, IR2 and SZ3 are the model coordinates; plus the ADDIU triangle's 3 pixels."""
    out = []
    for t, tri in enumerate(VERTS):
        xs, ys = [], []
        for vx, vy, vz in tri:
            q = divide(H, vz)
            xs.append(OFX + vx * q + (3 << 16 if t == ADDIU_TRIANGLE else 0))
            ys.append(OFY + vy * q)
        out.append((xs, ys))
    return out


def run(driver, exe, workdir, interp, geometry, cpu):
    os.makedirs(workdir, exist_ok=True)
    env = {k: v for k, v in os.environ.items()
           if k not in ("PSX_FORCE_INTERP", "PSX_GEOMETRY_CORRECTION", "PSX_PGXP_CPU_MODE")}
    if interp:
        env["PSX_FORCE_INTERP"] = "1"
    if geometry:
        env["PSX_GEOMETRY_CORRECTION"] = "1"
    if cpu:
        env["PSX_PGXP_CPU_MODE"] = "1"
    dump = os.path.join(workdir, "dump.json")
    if os.path.exists(dump):
        os.remove(dump)
    p = subprocess.run([driver, "--exe", exe, "--dump-json", dump], cwd=workdir, env=env,
                       stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=120)
    out = p.stdout.decode(errors="replace")
    d = json.load(open(dump)) if os.path.exists(dump) else None
    return p.returncode, out, d


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--driver", required=True)
    ap.add_argument("--exe", required=True)
    ap.add_argument("--model", required=True, help="folder of the GTE reference model")
    ap.add_argument("--workdir", required=True)
    a = ap.parse_args()
    sys.path.insert(0, a.model)
    import ref_model  # noqa: E402
    want = expected(ref_model.divide)
    errors = []

    runs = {}
    for name, interp, geometry, cpu in [("off", False, False, False),
                                         ("cpu_native", False, True, True), ("cpu_interp", True, True, True),
                                         ("plain_native", False, True, False), ("plain_interp", True, True, False)]:
        status, out, d = run(a.driver, a.exe, os.path.join(a.workdir, name), interp, geometry, cpu)
        if status != 0 or "PASS pgxp_vertices" not in out or d is None:
            errors.append(f"{name}: exit {status}, output {out!r}")
            continue
        runs[name] = d
    if errors:
        print("\n".join(errors))
        return 1

    vram = runs["off"]["vram_sha256"]
    for name, d in runs.items():
        if d["vram_sha256"] != vram:
            errors.append(f"{name}: video memory at 1x differs from the run without precise geometry")
    for mode in ("cpu", "plain"):
        n, i = runs[mode + "_native"], runs[mode + "_interp"]
        for key in ("pgxp_stats", "pgxp_word_stats", "pgxp_shadow_digest", "pgxp_triangles", "ram_sha256",
                    "cycles", "gpr"):
            if n[key] != i[key]:
                errors.append(f"{mode}: {key} compiled {n[key]}, interpreted {i[key]}")
        if n["native_dispatches"] == 0:
            errors.append(f"{mode}: the compiled run made no compiled dispatch")
    for key in ("ram_sha256", "cycles", "gpr"):
        if runs["off"][key] != runs["cpu_native"][key]:
            errors.append(f"precise geometry changed {key}")

    st = runs["cpu_native"]["pgxp_stats"]
    for key, value in (("lookups", 18), ("dataflow_hit", 18), ("native", 0), ("tri_precise", 6), ("tri_native", 0)):
        if st[key] != value:
            errors.append(f"CPU mode: {key} = {st[key]}, want {value}")
    st = runs["plain_native"]["pgxp_stats"]
    for key, value in (("lookups", 18), ("dataflow_hit", 12), ("native", 6), ("tri_precise", 4), ("tri_native", 2)):
        if st[key] != value:
            errors.append(f"without CPU mode: {key} = {st[key]}, want {value}")

    for mode in ("cpu", "plain"):
        tris = runs[mode + "_native"]["pgxp_triangles"]
        if len(tris) != 6:
            errors.append(f"{mode}: {len(tris)} triangles in the ring, want 6")
            continue
        for t, (got, (xs, ys)) in enumerate(zip(tris, want)):
            if mode == "plain" and t in CPU_ONLY:
                if got["found"] != [0, 0, 0]:
                    errors.append(f"{mode}: triangle {t} found {got['found']}, want integer positions")
                continue
            if got["found"] != [2, 2, 2] or got["x"] != xs or got["y"] != ys:
                errors.append(f"{mode}: triangle {t}: found {got['found']} x {got['x']} y {got['y']}, "
                              f"model x {xs} y {ys}")
    if errors:
        print("\n".join(errors))
        return 1
    print("precise vertices as the model projects them")
    return 0


if __name__ == "__main__":
    sys.exit(main())
