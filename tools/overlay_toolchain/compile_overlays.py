#!/usr/bin/env python3
"""Compiles the overlay code of a capture store into overlay libraries.

Each entry of the store (a stretch of guest RAM with the addresses the game entered in it) is
recompiled by morvex-recomp into plain C for every segment it was entered in, built by gcc or tcc
into a shared library, and placed with its ".ranges" manifest into the tier folder of the overlay
code cache: OUT_DIR/<game id>/<gcc|tcc>/linux-x64/<tag>[/seg-kuseg|/seg-kseg1]/, where the tag
comes from the recompiler (--overlay-tag) for the same game.toml. Manifest and library are
written under temporary names and renamed into place, the library last. A library already in
place for the same bytes and entries is skipped.

Its work folders are named ".build-<pid>-..." inside the tier folder and removed when it ends,
also when it is asked to end (SIGTERM); the program removes those of a run that was killed.

Output, one line each: "PSX_SHARD_PUBLISHED <library path>" for every new library, and at the
end "PSX_SHARD_RESULT ok=N failed=N skipped=N". Exit status 0 when nothing failed, 1 otherwise,
2 for a usage error.
"""
import argparse
import base64
import json
import os
import signal
import subprocess
import sys
import tempfile
import tomllib
import zlib

SEGMENTS = (("kuseg", 0x00000000, "seg-kuseg"), ("kseg0", 0x80000000, ""), ("kseg1", 0xA0000000, "seg-kseg1"))


def say(text):
    sys.stdout.write(text + "\n")
    sys.stdout.flush()


def parse_args():
    p = argparse.ArgumentParser(prog="compile_overlays.py")
    p.add_argument("--captures", required=True)
    p.add_argument("--game-toml", required=True)
    p.add_argument("--recompiler", required=True)
    p.add_argument("--runtime-include", required=True)
    p.add_argument("--project-root", required=True)
    p.add_argument("--out-dir", required=True)
    p.add_argument("--cps", action="store_true")
    p.add_argument("--compiler", choices=("gcc", "tcc"), required=True)
    p.add_argument("--gcc", default="")
    p.add_argument("--tcc", default="")
    return p.parse_args()


def game_id(path):
    with open(path, "rb") as f:
        doc = tomllib.load(f)
    table = doc.get("game", doc.get("program", {}))
    gid = table.get("id", "") if isinstance(table, dict) else ""
    if not isinstance(gid, str) or not gid:
        raise ValueError("%s: [game] id is missing" % path)
    return gid


def make_dirs(path):
    # The cache holds code the program runs: only its owner may change it.
    os.makedirs(path, mode=0o700, exist_ok=True)


def parse_addr(text):
    return int(text, 16) if isinstance(text, str) else int(text)


def entries_by_segment(entry):
    segs = entry.get("dispatch_entry_segments")
    if isinstance(segs, dict):
        return {name: [parse_addr(a) for a in segs.get(name, [])] for name, _, _ in SEGMENTS}
    return {"kuseg": [], "kseg0": [parse_addr(a) for a in entry.get("dispatch_entry_pcs", [])], "kseg1": []}


def compiler_argv(args, src, out):
    inc = ["-I", args.runtime_include]
    if args.compiler == "tcc":
        tcc = args.tcc or "tcc"
        return [tcc, "-shared", "-O2", "-Wl,-Bsymbolic"] + inc + ["-o", out, src]
    gcc = args.gcc or "gcc"
    return [gcc, "-std=gnu99", "-O1", "-fPIC", "-shared", "-fvisibility=hidden", "-Wl,-Bsymbolic", "-w"] + inc + [
        "-o", out, src]


def run(argv, cwd=None):
    r = subprocess.run(argv, cwd=cwd, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    text = r.stdout.decode("utf-8", "replace").strip()
    if text:
        say(text)
    return r.returncode


def replace_synced(tmp, final):
    fd = os.open(tmp, os.O_RDONLY)
    try:
        os.fsync(fd)
    finally:
        os.close(fd)
    os.replace(tmp, final)


def compile_one(args, tier_dir, data, load_addr, segment, folder, entries, counts):
    """Builds one library; counts is [ok, failed, skipped]."""
    phys = load_addr & 0x1FFFFFFF
    crc = zlib.crc32(data) & 0xFFFFFFFF
    tag = zlib.crc32(",".join("%08X" % e for e in entries).encode()) & 0xFFFFFFFF
    out_dir = os.path.join(tier_dir, folder) if folder else tier_dir
    make_dirs(out_dir)
    stem = "%08X_%08X_%08X" % (phys, crc, tag)
    lib = os.path.join(out_dir, stem + ".so")
    ranges = os.path.join(out_dir, stem + ".ranges")
    if os.path.exists(lib) and os.path.exists(ranges):
        counts[2] += 1
        return
    with tempfile.TemporaryDirectory(prefix=".build-%d-" % os.getpid(), dir=out_dir) as work:
        bin_path = os.path.join(work, "code.bin")
        with open(bin_path, "wb") as f:
            f.write(data)
        src = os.path.join(work, stem + ".c")
        man = os.path.join(work, stem + ".ranges")
        argv = [args.recompiler, "--overlay-bin", bin_path, "--load-addr", "0x%08X" % (segment | phys), "--segment",
                "0x%08X" % segment, "--out-c", src, "--out-ranges", man]
        for e in entries:
            argv += ["--entry", "0x%08X" % (segment | (e & 0x1FFFFFFF))]
        rc = run(argv)
        if rc == 3:  # nothing the runtime could run natively
            counts[2] += 1
            return
        if rc != 0:
            counts[1] += 1
            return
        built = os.path.join(work, stem + ".so")
        if run(compiler_argv(args, src, built)) != 0 or not os.path.exists(built):
            counts[1] += 1
            return
        tmp_man = os.path.join(out_dir, ".%s.ranges.%d.tmp" % (stem, os.getpid()))
        tmp_lib = os.path.join(out_dir, ".%s.so.%d.tmp" % (stem, os.getpid()))
        try:
            with open(man, "rb") as f, open(tmp_man, "wb") as g:
                g.write(f.read())
            replace_synced(tmp_man, ranges)
            with open(built, "rb") as f, open(tmp_lib, "wb") as g:
                g.write(f.read())
            os.chmod(tmp_lib, 0o700)
            replace_synced(tmp_lib, lib)
        except OSError as e:
            for t in (tmp_man, tmp_lib):
                if os.path.exists(t):
                    os.unlink(t)
            say("compile_overlays: cannot place %s: %s" % (lib, e))
            counts[1] += 1
            return
    counts[0] += 1
    say("PSX_SHARD_PUBLISHED " + os.path.abspath(lib))


def stop(signum, frame):
    # Unwinds through the open work folders, which remove themselves on the way out.
    raise SystemExit(128 + signum)


def main():
    signal.signal(signal.SIGTERM, stop)
    args = parse_args()
    counts = [0, 0, 0]
    try:
        gid = game_id(args.game_toml)
        r = subprocess.run([args.recompiler, "--overlay-tag", args.game_toml], stdout=subprocess.PIPE,
                           stderr=subprocess.STDOUT)
        tag = r.stdout.decode("utf-8", "replace").strip()
        if r.returncode != 0 or not tag.startswith("cg"):
            raise ValueError("no cache tag for %s: %s" % (args.game_toml, tag))
        tier_dir = os.path.join(args.out_dir, gid, args.compiler, "linux-x64", tag)
        make_dirs(tier_dir)
        store = []
        if os.path.exists(args.captures):
            with open(args.captures, "rb") as f:
                text = f.read()
            store = json.loads(text) if text.strip() else []
        if not isinstance(store, list):
            raise ValueError("%s is not a capture store" % args.captures)
    except (OSError, ValueError, tomllib.TOMLDecodeError) as e:
        say("compile_overlays: %s" % e)
        say("PSX_SHARD_RESULT ok=0 failed=1 skipped=0")
        return 1
    for entry in store:
        try:
            data = base64.b64decode(entry["bytes_b64"], validate=True)
            load_addr = parse_addr(entry["load_addr"])
            by_seg = entries_by_segment(entry)
        except (KeyError, TypeError, ValueError) as e:
            say("compile_overlays: bad store entry: %s" % e)
            counts[1] += 1
            continue
        data = data[: len(data) & ~3]
        for name, segment, folder in SEGMENTS:
            entries = sorted(set(by_seg.get(name, [])))
            if entries:
                compile_one(args, tier_dir, data, load_addr, segment, folder, entries, counts)
    say("PSX_SHARD_RESULT ok=%d failed=%d skipped=%d" % tuple(counts))
    return 0 if counts[1] == 0 else 1


if __name__ == "__main__":
    sys.exit(main())
