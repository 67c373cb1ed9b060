#!/usr/bin/env python3
"""Which functions the recompiler writes in the compact form: those of --compact-from
instructions or more (1024 by default) have no fast copies and call the runtime's helpers out of
line; shorter ones keep their fast copies and inline helpers."""
import os
import re
import struct
import subprocess
import sys
import tempfile

BASE = 0x80010000
LONG_BODY = 1100  # instructions of straight register arithmetic in the long function


def exe(path):
    """A long function at BASE that calls a short one placed right after it."""
    short = BASE + 4 * (2 + LONG_BODY + 2)
    words = [0x0C000000 | ((short >> 2) & 0x3FFFFFF), 0]  # jal short; nop
    words += [0x24420001] * LONG_BODY  # addiu v0, v0, 1
    words += [0x03E00008, 0]  # jr ra; nop
    words += [0x24630001, 0x03E00008, 0]  # short: addiu v1, v1, 1; jr ra; nop
    text = struct.pack(f"<{len(words)}I", *words)
    header = bytearray(0x800)
    header[0:8] = b"PS-X EXE"
    struct.pack_into("<I", header, 0x10, BASE)
    struct.pack_into("<II", header, 0x18, BASE, len(text))
    with open(path, "wb") as f:
        f.write(bytes(header) + text)
    return short


def functions(text):
    """Host function name -> its body."""
    parts = re.split(r'^extern "C" void (func_[0-9A-F]{8})\(CPUState\* ctx\) \{$', text, flags=re.M)
    return {parts[i]: parts[i + 1] for i in range(1, len(parts), 2)}


def forms(tool, d, image, extra):
    out = os.path.join(d, "out" + "_".join(extra))
    os.makedirs(out)
    subprocess.run([tool, "--exe", image, "--out", out, "--name", "t", "--units", "1", *extra], check=True,
                   stderr=subprocess.DEVNULL)
    with open(os.path.join(out, "t_unit_00.cpp")) as f:
        fns = functions(f.read())
    got = {}
    for name, body in fns.items():
        compact = "psx_recomp_step_call(" in body and "psx_recomp_fast_ok(" not in body
        full = "psx_recomp_fast_ok(" in body and "_call(" not in body
        got[name] = "compact" if compact else "full" if full else "mixed"
    return got


def main():
    tool = sys.argv[1]
    failures = []
    with tempfile.TemporaryDirectory() as d:
        image = os.path.join(d, "long.exe")
        short = exe(image)
        long_name, short_name = f"func_{BASE:08X}", f"func_{short:08X}"
        cases = [
            ([], {long_name: "compact", short_name: "full"}),
            (["--compact-from", str(LONG_BODY + 4)], {long_name: "compact", short_name: "full"}),
            (["--compact-from", str(LONG_BODY + 5)], {long_name: "full", short_name: "full"}),
            (["--compact-from", "1"], {long_name: "compact", short_name: "compact"}),
        ]
        for extra, want in cases:
            got = forms(tool, d, image, extra)
            if got != want:
                failures.append(f"{extra}: {got}; want {want}")
        p = subprocess.run([tool, "--exe", image, "--out", d, "--compact-from", "many"], stderr=subprocess.PIPE)
        if p.returncode != 2:
            failures.append(f"--compact-from many: exit {p.returncode}; want 2")
    for f in failures:
        print("FAIL", f)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
