#!/usr/bin/env python3
"""Host seconds per compiled overlay region, with gcc and with tcc: compile_overlays.py (the
recompiler, the C compiler, manifest and rename into the cache) over a capture store of one and
of several regions (the test overlay's code placed at several load addresses), median over the
runs into an empty cache each time. Then the overlay benchmarks of the main thread."""
import argparse
import base64
import json
import os
import shutil
import statistics
import subprocess
import time

GAME_ID = "OVLB-00034"


def write_store(path, code, regions):
    entries = []
    for k in range(regions):
        addr = 0x80100000 + k * 0x10000
        a = "0x%08X" % addr
        entries.append({
            "schema": "morvex overlay capture v3", "load_addr": a, "size": len(code), "guard_bytes": 0,
            "bytes_b64": base64.b64encode(code).decode(), "executed_pcs": [a], "dispatch_entry_pcs": [a],
            "dispatch_entry_segments": {"kuseg": [], "kseg0": [a], "kseg1": []}, "function_entry_pcs": [],
            "seeds": [a]})
    with open(path, "w", encoding="utf-8") as f:
        json.dump(entries, f)


def compile_once(tc, compiler, store, game_toml, out):
    shutil.rmtree(out, ignore_errors=True)
    argv = [os.path.join(tc, "python", "python3"), os.path.join(tc, "compile_overlays.py"), "--captures", store,
            "--game-toml", game_toml, "--recompiler", os.path.join(tc, "morvex-game"), "--runtime-include",
            os.path.join(tc, "include"), "--project-root", tc, "--out-dir", out, "--compiler", compiler]
    argv += ["--tcc", os.path.join(tc, "tcc", "tcc")] if compiler == "tcc" else []
    start = time.perf_counter()
    p = subprocess.run(argv, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    took = time.perf_counter() - start
    if p.returncode != 0:
        raise SystemExit("compile_overlays.py failed with %s:\n%s" % (compiler, p.stdout))
    return took


def main():
    ap = argparse.ArgumentParser()
    for opt in ("--toolchain", "--overlay", "--exe", "--bench", "--work"):
        ap.add_argument(opt, required=True)
    ap.add_argument("--runs", type=int, default=5)
    ap.add_argument("--regions", type=int, default=8)
    a = ap.parse_args()
    shutil.rmtree(a.work, ignore_errors=True)
    os.makedirs(a.work)
    code = open(a.overlay, "rb").read()
    code += b"\0" * (-len(code) % 4)
    game_toml = os.path.join(a.work, "game.toml")
    with open(game_toml, "w", encoding="utf-8") as f:
        f.write('[game]\nname = "bench"\nid = "%s"\nexe = "%s"\n\n[recompiler]\nseeds = "seeds.txt"\n' %
                (GAME_ID, os.path.abspath(a.exe)))
    try:
        for compiler in ("gcc", "tcc"):
            for regions in (1, a.regions):
                store = os.path.join(a.work, "store%d.json" % regions)
                write_store(store, code, regions)
                times = [compile_once(a.toolchain, compiler, store, game_toml, os.path.join(a.work, "cache"))
                         for _ in range(a.runs)]
                med = statistics.median(times)
                print("%s, %d region(s) of %d bytes: median %.3f s per run, %.3f s per region "
                      "(runs %.3f to %.3f s, %d runs)" % (compiler, regions, len(code), med, med / regions,
                                                          min(times), max(times), len(times)), flush=True)
        subprocess.run([a.bench, "--benchmark_filter=CaptureSnapshot|Dispatch|LoadLibrary"], check=True)
    finally:
        shutil.rmtree(a.work, ignore_errors=True)


if __name__ == "__main__":
    main()
