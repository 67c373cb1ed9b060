#!/usr/bin/env python3
"""The recompiler's command line: usage errors exit 2, unreadable or malformed inputs exit 1 with
their reason, and nothing is written for them; an output file it cannot write is named."""
import os
import struct
import subprocess
import sys
import tempfile


def run(tool, *args):
    p = subprocess.run([tool, *args], stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    return p.returncode, p.stderr.decode()


def tiny_exe(path):
    """A PS-X EXE whose text is one function at 0x80010000: jr ra; nop."""
    text = struct.pack("<II", 0x03E00008, 0)
    header = bytearray(0x800)
    header[0:8] = b"PS-X EXE"
    struct.pack_into("<I", header, 0x10, 0x80010000)  # pc0
    struct.pack_into("<II", header, 0x18, 0x80010000, len(text))  # text address and size
    with open(path, "wb") as f:
        f.write(bytes(header) + text)


def write_failures(tool, d):
    """Each output file in turn is a folder, which no one can open for writing (not even root)."""
    failures = []
    exe = os.path.join(d, "tiny.exe")
    tiny_exe(exe)
    for i, blocked in enumerate(["t_funcs.h", "t_unit_00.cpp", "t_tables.cpp"]):
        out = os.path.join(d, f"blocked{i}")
        os.makedirs(os.path.join(out, blocked))
        got, err = run(tool, "--exe", exe, "--out", out, "--name", "t", "--units", "1")
        want = "cannot write " + os.path.join(out, blocked)
        if got != 1 or want not in err:
            failures.append(f"{blocked} blocked: exit {got}, stderr {err!r}; want 1 and {want!r}")
    return failures


def main():
    tool = sys.argv[1]
    failures = []
    with tempfile.TemporaryDirectory() as d:
        junk = os.path.join(d, "junk.bin")
        with open(junk, "wb") as f:
            f.write(b"not an executable" * 200)
        desc = os.path.join(d, "bad.desc")
        with open(desc, "w") as f:
            f.write("kernel = 0x500 0x600 0x1000\nwindow = 1\n")
        short = os.path.join(d, "short.desc")
        with open(short, "w") as f:
            f.write("kernel = 0x500 0x600\n")
        outside = os.path.join(d, "outside.desc")
        with open(outside, "w") as f:
            f.write("kernel = 0x500 0x600 0x7FFF0\n")
        syms = os.path.join(d, "syms")
        open(syms, "w").close()
        out = os.path.join(d, "out")
        os.mkdir(out)
        cases = [
            ([], 2, "usage: morvex-recomp"),
            (["--exe", junk], 2, "usage: morvex-recomp"),                       # no --out
            (["--exe", junk, "--elf", junk, "--out", out], 2, "usage"),         # two inputs
            (["--exe", junk, "--out", out, "--units", "0"], 2, "usage"),
            (["--exe", junk, "--out", out, "--bogus"], 2, "usage"),
            (["--bios-rom", junk, "--out", out], 2, "usage"),                   # no symbols/descriptor
            (["--exe", os.path.join(d, "missing.exe"), "--out", out], 1, "cannot read"),
            (["--exe", junk, "--out", out], 1, "not a PS-X EXE"),
            (["--elf", junk, "--out", out], 1, "not a 32-bit little-endian MIPS ELF"),
            (["--bios-rom", junk, "--bios-symbols", syms, "--bios-descriptor", desc, "--out", out], 1,
             "unknown key window"),
            (["--bios-rom", junk, "--bios-symbols", syms, "--bios-descriptor", short, "--out", out], 1,
             "kernel takes 3 numbers"),
            (["--bios-rom", junk, "--bios-symbols", syms, "--bios-descriptor", outside, "--out", out], 1,
             "kernel or shell outside the image"),
        ]
        for args, code, text in cases:
            got, err = run(tool, *args)
            if got != code or text not in err:
                failures.append(f"{args}: exit {got}, stderr {err!r}; want {code} and {text!r}")
        if os.listdir(out):
            failures.append(f"files written for failed runs: {os.listdir(out)}")
        failures += write_failures(tool, d)
    for f in failures:
        print("FAIL", f)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
