#!/usr/bin/env python3
"""A player's BIOS image booted on a BIOS module, tried as a new user would: psx-run sits in a
folder of its own with the overlay toolchain beside it and an empty cache. The first run builds
the module (gcc named by compiler.txt), loads it and boots the disc; the second run loads it
from the cache without building; with no compiler.txt and no C compiler on the search path the
bundled tcc builds it. Every run must print the same TTY as the built-in BIOS and interpret no
word of the kernel window, and the module must need nothing of the program by name.

usage: bios_module_boot.py PSX_RUN BUILTIN_IMAGE TEST_IMAGE SYMBOLS DESCRIPTOR DISC WORK"""
import json
import os
import shutil
import subprocess
import sys
import zlib

psx_run, builtin, image, symbols, descriptor, disc, work = sys.argv[1:8]
TOKEN = "TESTIMG"
with open(image, "rb") as f:
    IMAGE_CRC = zlib.crc32(f.read()) & 0xFFFFFFFF
errors = []

shutil.rmtree(work, ignore_errors=True)
exe_dir = os.path.join(work, "exe")
os.makedirs(exe_dir)
runner = os.path.join(exe_dir, "psx-run")
shutil.copy2(psx_run, runner)

# The toolchain the build lays out beside psx-run, with the test image's profile added.
tc = os.path.join(exe_dir, "overlay_toolchain")
shutil.copytree(os.path.join(os.path.dirname(psx_run), "overlay_toolchain"), tc, symlinks=True)
os.makedirs(os.path.join(tc, "profiles"))
shutil.copy(symbols, os.path.join(tc, "profiles", TOKEN + ".sym"))
shutil.copy(descriptor, os.path.join(tc, "profiles", TOKEN + ".desc"))
compiler_txt = os.path.join(tc, "compiler.txt")
no_compiler_path = os.path.join(work, "empty_path")
os.makedirs(no_compiler_path)


def run(args, name, env=None):
    js = os.path.join(work, name + ".json")
    p = subprocess.run([runner] + args + ["--disc", disc, "--dump-json", js], stdout=subprocess.PIPE,
                       stderr=subprocess.PIPE, text=True, timeout=600, env=env)
    try:
        with open(js) as f:
            dump = json.load(f)
    except (OSError, ValueError):
        dump = {}
    return p.returncode, p.stdout.splitlines(), p.stderr, dump


code, ref_tty, ref_err, ref = run(["--bios", builtin], "builtin")
if code != 0 or not ref_tty or ref.get("kernel_words_interpreted") != 0:
    sys.exit("the built-in BIOS run is no reference: exit %d\n%s\n%s" % (code, "\n".join(ref_tty), ref_err))

cache_dir = os.path.join(exe_dir, "cache", "bios", "linux-x64")


def module_path():
    found = []
    for root, _, files in os.walk(cache_dir):
        found += [os.path.join(root, f) for f in files if f.endswith(".so")]
    return found[0] if len(found) == 1 else None


def check_run(label, args, compiler, env=None):
    code, lines, err, dump = run(args, label, env)
    where = "%s: " % label
    loaded = [i for i, l in enumerate(lines) if l.startswith("psx_bios_module: loaded ")]
    if code != 0 or len(loaded) != 1:
        errors.append(where + "exit %d, no load line\n%s\n%s" % (code, "\n".join(lines), err))
        return
    path = module_path()
    if lines[loaded[0]] != "psx_bios_module: loaded %s (MVXTEST1, CRC %08X)" % (path, IMAGE_CRC):
        errors.append(where + "load line names another module: " + lines[loaded[0]])
    head = lines[:loaded[0]]
    building = "psx_bios_module: building %s backend from %s with %s (one-time; this can take a while)" % (
        TOKEN, image, compiler)
    if compiler:
        if not head or head[0] != building:
            errors.append(where + "first line is not the build note:\n" + "\n".join(head[:3]))
        for stage in ("dump:", "emit:", "compile:", "self-check:", "PSX_BIOS_MODULE_PUBLISHED "):
            if not any(l.lstrip().startswith(stage) for l in head):
                errors.append(where + "no builder line beginning %r" % stage)
    elif any("building" in l or l.startswith("PSX_BIOS_MODULE_PUBLISHED") for l in head):
        errors.append(where + "the cached module was built again:\n" + "\n".join(head))
    if lines[loaded[0] + 1:] != ref_tty:
        errors.append(where + "TTY differs from the built-in BIOS's:\n%s\n--- built-in:\n%s" %
                      ("\n".join(lines[loaded[0] + 1:]), "\n".join(ref_tty)))
    if dump.get("bios_image") != "MVXTEST1" or dump.get("kernel_words_interpreted") != 0:
        errors.append(where + "image %r, kernel words interpreted %r" %
                      (dump.get("bios_image"), dump.get("kernel_words_interpreted")))
    if dump.get("verdict") != ref.get("verdict"):
        errors.append(where + "verdict %r, built-in %r" % (dump.get("verdict"), ref.get("verdict")))


def check_symbols(label):
    """The module's undefined dynamic symbols name nothing the program defines."""
    path = module_path()
    und = subprocess.run(["nm", "-D", "--undefined-only", path], stdout=subprocess.PIPE, text=True).stdout.split()
    und = {w.split("@")[0] for w in und if w != "U" and w != "w"}
    prog = subprocess.run(["nm", "--defined-only", psx_run], stdout=subprocess.PIPE, text=True).stdout.splitlines()
    prog = {l.split()[-1] for l in prog if l.split()}
    libc = {n for n in und if n.startswith("__") or n.startswith("_ITM")}
    shared = (und - libc) & prog
    if shared:
        errors.append("%s module needs symbols of the program: %s" % (label, ", ".join(sorted(shared))))


args = ["--bios", image, "--bios-test-token", TOKEN]
check_run("gcc, empty cache", args, "gcc")
if module_path():
    check_symbols("gcc")
check_run("gcc, cached", args, None)

shutil.rmtree(os.path.join(exe_dir, "cache"))
os.remove(compiler_txt)
env = dict(os.environ, PATH=no_compiler_path)
check_run("tcc, empty cache", args, "tcc", env)
if module_path():
    check_symbols("tcc")
check_run("tcc, cached", args, None, env)

if errors:
    sys.exit("\n".join(errors))
print("a player's BIOS image boots on its module built by gcc and by tcc, loaded from the cache the second time")
