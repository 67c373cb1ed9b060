#!/usr/bin/env python3
"""Runs seeded GTE cases through the implementation (a case-runner program) and through the
independent model in ref_model.py, and fails on the first differences."""

import argparse
import os
import random
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import ref_model as ref  # noqa: E402

COMMANDS = [0x01, 0x06, 0x0C, 0x10, 0x11, 0x12, 0x13, 0x14, 0x16, 0x1B, 0x1C, 0x1E, 0x20, 0x28,
            0x29, 0x2A, 0x2D, 0x2E, 0x30, 0x3D, 0x3E, 0x3F]
EDGES = [0, 1, 0x7F, 0x80, 0xF80, 0xFFF, 0x1000, 0x7FFF, 0x8000, 0xFFFF, 0x10000, 0x7FFFFFFF,
         0x80000000, 0xFFFFFFFF, 0xFFFF8000, 0xFFFFF000, 0x00010000, 0x03FF03FF, 0xFC00FC00]


def word(rng):
    r = rng.random()
    if r < 0.25:
        return rng.getrandbits(32)
    if r < 0.45:
        return rng.randint(-0x300, 0x300) & 0xFFFFFFFF
    if r < 0.65:
        return (rng.randint(-0x1000, 0x1000) & 0xFFFF) | ((rng.randint(-0x1000, 0x1000) & 0xFFFF) << 16)
    if r < 0.80:
        return rng.choice(EDGES)
    if r < 0.90:
        return rng.getrandbits(16) | (rng.choice([0, 0xFFFF, rng.getrandbits(16)]) << 16)
    return rng.randint(-0x100000, 0x100000) & 0xFFFFFFFF


def pair(rng, lo_, hi_):
    return (rng.randint(lo_, hi_) & 0xFFFF) | ((rng.randint(lo_, hi_) & 0xFFFF) << 16)


def scene(rng):
    """Words of a plausible 3D scene, so projections and lighting stay mostly in range."""
    d = [0] * 32
    c = [0] * 32
    for n in range(3):
        d[2 * n] = pair(rng, -800, 800)
        d[2 * n + 1] = rng.randint(-800, 800) & 0xFFFFFFFF
    d[6] = rng.getrandbits(32)
    d[7] = rng.getrandbits(16)
    d[8] = rng.randint(0, 0x1000)
    for r in (9, 10, 11):
        d[r] = rng.randint(-0x1000, 0x1000) & 0xFFFFFFFF
    for r in (12, 13, 14):
        d[r] = pair(rng, -400, 400)
    d[15] = d[14]
    for r in (16, 17, 18, 19):
        d[r] = rng.randint(0, 0x4000)
    for r in (20, 21, 22, 23):
        d[r] = rng.getrandbits(32)
    for r in (24, 25, 26, 27):
        d[r] = rng.randint(-0x10000, 0x10000) & 0xFFFFFFFF
    d[30] = rng.getrandbits(32)
    for base in (0, 8, 16):
        for k in range(4):
            c[base + k] = pair(rng, -4096, 4096)
        c[base + 4] = rng.randint(-4096, 4096) & 0xFFFFFFFF
    c[5] = rng.randint(-3000, 3000) & 0xFFFFFFFF
    c[6] = rng.randint(-3000, 3000) & 0xFFFFFFFF
    c[7] = rng.randint(200, 30000)
    for r in (13, 14, 15, 21, 22, 23):
        c[r] = rng.randint(0, 0x2000)
    c[24] = (rng.randint(100, 220) << 16) | rng.getrandbits(16)
    c[25] = (rng.randint(80, 160) << 16) | rng.getrandbits(16)
    c[26] = rng.randint(0x80, 0x400)
    c[27] = rng.randint(-0x200, 0x200) & 0xFFFFFFFF
    c[28] = rng.randint(0, 0x2000000)
    c[29] = rng.randint(0, 0x800)
    c[30] = rng.randint(0, 0x800)
    c[31] = ref.flag_write(rng.getrandbits(32))
    if rng.random() < 0.2:
        # Far colour large enough that the dropped MVMVA term overflows on its own.
        for r in (21, 22, 23):
            c[r] = rng.randint(-0x40000, 0x40000) & 0xFFFFFFFF
    if rng.random() < 0.15:
        # Vertex 0 at the origin puts SZ3 at TRZ: straddle the division limit h < 2 * SZ3.
        d[0] = d[1] = 0
        h = rng.randint(2, 0x2000)
        c[26] = h
        c[7] = rng.choice([h // 2, h // 2 + 1, (h + 1) // 2, h // 2 - 1, h])
    # A few words straight from the wide distribution keep the saturation paths busy.
    for _ in range(rng.randint(0, 3)):
        if rng.random() < 0.5:
            d[rng.randrange(32)] = word(rng)
        else:
            c[rng.randrange(32)] = word(rng)
    return d, c


def make_case(rng):
    if rng.random() < 0.5:
        d, c = scene(rng)
    else:
        d = [word(rng) for _ in range(32)]
        c = [word(rng) for _ in range(32)]
    r = rng.random()
    if r < 0.6:
        kind = 4
        if rng.random() < 0.4:
            fn = rng.choice([0x01, 0x30, 0x12])
        elif rng.random() < 0.95:
            fn = rng.choice(COMMANDS)
        else:
            fn = rng.randrange(64)
        value = fn | (rng.getrandbits(19) << 6)
        reg = 0
    else:
        kind = rng.randrange(4)
        reg = rng.randrange(32) if rng.random() < 0.9 else rng.choice([32, 40, 0xFF, 0x109, 0x11F])
        value = word(rng)
    fov = (1, 1)
    asp = (0, 0)
    dome = (0, 0, 0, 0, 900, 0)  # on, width, height, suppress, threshold, site
    r = rng.random()
    if r < 0.12:
        fov = rng.choice([(1000, 2000), (1000, 500), (1000, 1333), (1000, 1), (1, 3), (3, 1), (0, 5)])
    elif r < 0.24:
        asp = rng.choice([(16, 9), (4, 3), (21, 9), (16, 10), (0, 9), (5, 4)])
    elif r < 0.34:
        asp = rng.choice([(16, 9), (4, 3), (21, 9)])
        dome = (rng.choice([0, 1, 1]), rng.choice([16, 21, 4, 0]), rng.choice([9, 3]), rng.randrange(2),
                rng.choice([0, 100, 900, 2000, 0x7FFF, -5]), int(rng.random() < 0.2))
    return d, c, kind, reg, value, fov, asp, dome


def division_case(rng):
    """RTPS of the origin with TRZ = SZ3, DQA = 1 and DQB = 0: MAC0 shows the quotient."""
    d = [0] * 32
    c = [0] * 32
    h = rng.randint(0, 0xFFFF)
    sz3 = rng.randint(h // 2 + 1, 0xFFFF) if rng.random() < 0.8 else rng.randint(1, 0xFFFF)
    c[7] = sz3
    c[26] = ref.sx16(h)
    c[27] = 1
    return d, c, 4, 0, 0x01 | (1 << 19), (1, 1), (0, 0), (0, 0, 0, 0, 900, 0)


def fmt_case(case):
    d, c, kind, reg, value, fov, asp, dome = case
    words = " ".join("%x" % w for w in d + c)
    controls = " ".join("%d" % v for v in fov + asp + dome)
    return "%s %x %x %x %s" % (words, kind, reg, value, controls)


def describe(case):
    d, c, kind, reg, value, fov, asp, dome = case
    names = ["MTC2", "CTC2", "MFC2", "CFC2", "CMD"]
    return "%s reg=%d value=%08x fov=%s aspect=%s dome=%s" % (names[kind], reg, value, fov, asp, dome)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("runner")
    ap.add_argument("--cases", type=int, default=12000)
    ap.add_argument("--seed", type=int, default=7)
    args = ap.parse_args()

    rng = random.Random(args.seed)
    cases = [make_case(rng) for _ in range(args.cases)]
    cases += [division_case(rng) for _ in range(args.cases // 3)]
    text = "\n".join(fmt_case(k) for k in cases) + "\n"
    out = subprocess.run([args.runner], input=text, capture_output=True, text=True, check=True).stdout.splitlines()
    if len(out) != len(cases):
        print("runner answered %d of %d cases" % (len(out), len(cases)))
        return 1

    failures = 0
    commands_run = 0
    for idx, (case, line) in enumerate(zip(cases, out)):
        d, c, kind, reg, value, fov, asp, dome = case
        d = list(d)
        c = list(c)
        ctl = ref.Controls(fov[0], fov[1], asp[0], asp[1], *dome)
        result = ref.apply_case(d, c, kind, reg, value, ctl)
        if kind == 4 and result:
            commands_run += 1
        got = [int(t, 16) for t in line.split()]
        want = [result] + d + c
        if got != want:
            failures += 1
            if failures <= 10:
                print("case %d: %s" % (idx, describe(case)))
                labels = ["result"] + ["data %d" % i for i in range(32)] + ["ctrl %d" % i for i in range(32)]
                for lab, g, w in zip(labels, got, want):
                    if g != w:
                        print("   %-8s got %08x want %08x" % (lab, g, w))
    print("%d cases (%d commands run), %d differ" % (len(cases), commands_run, failures))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
