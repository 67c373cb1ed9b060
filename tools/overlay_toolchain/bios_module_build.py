#!/usr/bin/env python3
"""Builds a BIOS module: a player's BIOS image recompiled into a shared library the runtime loads.

usage: bios_module_build.py --dump IMAGE --toolchain DIR --stem TOKEN --out MODULE --flavor 2
                            --arch-abi linux-x64 --compiler gcc|tcc [--gcc PATH | --tcc PATH]

The image's recompilation profile lies in DIR/profiles: TOKEN.sym (the code symbols, "ADDRESS
[TYPE] NAME" lines) and TOKEN.desc (the image descriptor the recompiler reads). The recompiler
DIR/morvex-bios writes the module as one C file, gcc or tcc builds it against DIR/include, the
library is loaded and its interface words checked, and it is published at MODULE by a rename. Progress lines
begin "dump:", "emit:", "compile:" and "self-check:"; the last line of a success is
"PSX_BIOS_MODULE_PUBLISHED MODULE". Exit status 0 on success, 1 on failure, 2 on bad usage."""
import argparse
import ctypes
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time
import zlib

ABI_TAG = 0x00020002
FLAVOR = "2"
ARCH_ABI = "linux-x64"


def say(text):
    print(text, flush=True)


def fail(text):
    say("bios_module_build.py: " + text)
    sys.exit(1)


def run(argv):
    """Runs a tool; its output reaches our own. Answers its exit status."""
    try:
        p = subprocess.run(argv, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, errors="replace")
    except OSError as e:
        fail("cannot start %s: %s" % (argv[0], e.strerror))
    for line in p.stdout.splitlines():
        say(line)
    return p.returncode


def pick_compiler(a):
    if a.compiler == "tcc":
        return a.tcc or os.path.join(a.toolchain, "tcc", "tcc")
    if a.gcc:
        return a.gcc
    for name in ("gcc", "cc", "clang"):
        found = shutil.which(name)
        if found:
            return found
    fail("no C compiler (gcc, cc or clang) on the search path")


def compile_argv(compiler, kind, include, src, out):
    inc = ["-I", include]
    if kind == "tcc":
        return [compiler, "-shared", "-w"] + inc + ["-o", out, src]
    # Only the four exports are visible; the module needs nothing of the C library.
    return [compiler, "-shared", "-fPIC", "-O1", "-w", "-fvisibility=hidden", "-nostdlib"] + inc + ["-o", out, src]


def self_check(path, crc, want_hash):
    """Loads the library and compares its interface words and its image's CRC-32."""
    try:
        lib = ctypes.CDLL(os.path.abspath(path))
        abi, hash_fn, backend = lib.psx_bios_module_abi, lib.psx_bios_module_codegen_hash, lib.psx_bios_module_backend
        lib.psx_bios_module_init  # noqa: B018 - looked up like the others
    except (OSError, AttributeError) as e:
        fail("self-check: the built library does not load as a module: %s" % e)
    abi.restype = hash_fn.restype = ctypes.c_uint32
    backend.restype = ctypes.c_void_p
    if abi() != ABI_TAG:
        fail("self-check: interface word %08x, expected %08x" % (abi(), ABI_TAG))
    if hash_fn() != want_hash:
        fail("self-check: codegen hash %08x, expected %08x" % (hash_fn(), want_hash))
    rec = backend()
    image = ctypes.c_void_p.from_address(rec).value if rec else None
    if not image:
        fail("self-check: the module offers no backend record")
    module_crc = ctypes.c_uint32.from_address(image + 24).value
    if module_crc != crc:
        fail("self-check: the module's image CRC-32 %08X is not the image's %08X" % (module_crc, crc))


def main():
    ap = argparse.ArgumentParser(prog="bios_module_build.py")
    for opt in ("--dump", "--toolchain", "--stem", "--out", "--flavor", "--arch-abi", "--compiler"):
        ap.add_argument(opt, required=True)
    ap.add_argument("--gcc")
    ap.add_argument("--tcc")
    a = ap.parse_args()
    if a.compiler not in ("gcc", "tcc"):
        ap.error("--compiler takes gcc or tcc")
    if a.flavor != FLAVOR or a.arch_abi != ARCH_ABI:
        fail("this toolchain builds flavor %s for %s, not flavor %s for %s" % (FLAVOR, ARCH_ABI, a.flavor, a.arch_abi))
    if not re.fullmatch(r"[A-Za-z0-9_]{1,64}", a.stem):
        fail("not a BIOS token: %r" % a.stem)
    started = time.monotonic()

    try:
        with open(a.dump, "rb") as f:
            image = f.read()
    except OSError as e:
        fail("cannot read %s: %s" % (a.dump, e.strerror))
    crc = zlib.crc32(image) & 0xFFFFFFFF
    say("dump: %s: %d bytes, CRC-32 %08X" % (a.dump, len(image), crc))

    profiles = os.path.join(a.toolchain, "profiles")
    symbols = os.path.join(profiles, a.stem + ".sym")
    descriptor = os.path.join(profiles, a.stem + ".desc")
    for path in (symbols, descriptor):
        if not os.path.isfile(path):
            fail("no recompilation profile for %s (%s is missing)" % (a.stem, path))
    with open(descriptor, encoding="utf-8", errors="replace") as f:
        m = re.search(r"crc32 0x([0-9A-Fa-f]{8})", f.read())
    if m and int(m.group(1), 16) != crc:
        fail("the profile %s is for the image with CRC-32 %s, not %08X" % (descriptor, m.group(1).upper(), crc))

    recompiler = os.path.join(a.toolchain, "morvex-bios")
    out_dir = os.path.dirname(os.path.abspath(a.out))
    work = tempfile.mkdtemp(prefix=".build-%s-" % a.stem, dir=out_dir)
    try:
        say("emit: recompiling %s with the profile %s" % (a.dump, a.stem))
        if run([recompiler, "--bios-rom", a.dump, "--bios-symbols", symbols, "--bios-descriptor", descriptor,
                "--out", work, "--name", a.stem, "--module"]) != 0:
            fail("the recompiler failed on %s" % a.dump)
        hash_run = subprocess.run([recompiler, "--codegen-hash"], stdout=subprocess.PIPE, text=True)
        if hash_run.returncode != 0 or not re.fullmatch(r"[0-9a-f]{8}\n", hash_run.stdout):
            fail("the recompiler did not name its codegen hash")
        want_hash = int(hash_run.stdout, 16)

        compiler = pick_compiler(a)
        src = os.path.join(work, a.stem + "_module.c")
        lib = os.path.join(work, a.stem + ".so")
        say("compile: %s with %s" % (os.path.basename(src), compiler))
        if run(compile_argv(compiler, a.compiler, os.path.join(a.toolchain, "include"), src, lib)) != 0 or not os.path.isfile(lib):
            fail("%s could not build %s" % (compiler, src))

        say("self-check: %s" % lib)
        self_check(lib, crc, want_hash)

        # Published by a rename inside the cache folder: a reader sees no module or a whole one.
        os.chmod(lib, 0o700)
        os.replace(lib, a.out)
    finally:
        shutil.rmtree(work, ignore_errors=True)
    say("bios_module_build.py: %s built in %.1f s" % (a.stem, time.monotonic() - started))
    say("PSX_BIOS_MODULE_PUBLISHED %s" % a.out)


if __name__ == "__main__":
    main()
