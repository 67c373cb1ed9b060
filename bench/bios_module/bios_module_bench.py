#!/usr/bin/env python3
"""Host seconds to build the test image's BIOS module with gcc and with tcc (the whole builder:
recompile, compile, self-check, publish), median and range over the runs, then the load bench
on the module gcc built."""
import argparse
import os
import shutil
import statistics
import subprocess
import time


def build(a, tc, compiler, out):
    argv = [os.path.join(tc, "python", "python3"), os.path.join(tc, "bios_module_build.py"), "--dump", a.image,
            "--toolchain", tc, "--stem", "TESTIMG", "--out", out, "--flavor", "2", "--arch-abi", "linux-x64",
            "--compiler", compiler]
    argv += ["--tcc", os.path.join(tc, "tcc", "tcc")] if compiler == "tcc" else ["--gcc", shutil.which("gcc")]
    start = time.perf_counter()
    p = subprocess.run(argv, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    took = time.perf_counter() - start
    if p.returncode != 0 or not os.path.isfile(out):
        raise SystemExit("the builder failed with %s:\n%s" % (compiler, p.stdout))
    return took


def main():
    ap = argparse.ArgumentParser()
    for opt in ("--toolchain", "--image", "--symbols", "--descriptor", "--load-bench", "--work"):
        ap.add_argument(opt, required=True)
    ap.add_argument("--runs", type=int, default=3)
    a = ap.parse_args()
    shutil.rmtree(a.work, ignore_errors=True)
    tc = os.path.join(a.work, "overlay_toolchain")
    shutil.copytree(a.toolchain, tc, symlinks=True)
    os.makedirs(os.path.join(tc, "profiles"))
    shutil.copy(a.symbols, os.path.join(tc, "profiles", "TESTIMG.sym"))
    shutil.copy(a.descriptor, os.path.join(tc, "profiles", "TESTIMG.desc"))
    cache = os.path.join(a.work, "cache")
    os.makedirs(cache, mode=0o700)
    try:
        for compiler in ("gcc", "tcc"):
            out = os.path.join(cache, "TESTIMG_%s.so" % compiler)
            times = [build(a, tc, compiler, out) for _ in range(a.runs)]
            print("build with %s: median %.2f s (%.2f to %.2f s, %d runs)" %
                  (compiler, statistics.median(times), min(times), max(times), len(times)), flush=True)
        env = dict(os.environ, MORVEX_BENCH_BIOS_MODULE=os.path.join(cache, "TESTIMG_gcc.so"))
        subprocess.run([a.load_bench], env=env, check=True)
    finally:
        shutil.rmtree(a.work, ignore_errors=True)


if __name__ == "__main__":
    main()
