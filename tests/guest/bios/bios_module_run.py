#!/usr/bin/env python3
"""psx-run with a BIOS image that is not the built-in one, tried as a new user would: the program
sits in its own folder; without an overlay toolchain beside it the image cannot be prepared;
with one, the builder is started with the image and its output reaches the player, and a
builder that fails (here: no recompilation profile for the image) is reported with its exit
code. The toolchain's interpreter is a scripted stand-in."""
import os
import shutil
import stat
import subprocess
import sys

psx_run, image, disc, work = sys.argv[1:5]

shutil.rmtree(work, ignore_errors=True)
exe_dir = os.path.join(work, "exe")
os.makedirs(exe_dir)
runner = os.path.join(exe_dir, "psx-run")
try:
    os.link(psx_run, runner)
except OSError:
    shutil.copy2(psx_run, runner)


def run():
    p = subprocess.run([runner, "--bios", image, "--bios-test-token", "TESTIMG", "--disc", disc],
                       stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, timeout=60)
    return p.returncode, p.stdout, p.stderr


errors = []
code, out, err = run()
if code != 1 or "no overlay toolchain beside the executable (or no compiler)" not in err:
    errors.append("without a toolchain: exit %d\n%s%s" % (code, out, err))

tc = os.path.join(exe_dir, "overlay_toolchain")
for name in ("bios_module_build.py", "morvex-bios", "tcc/tcc"):
    path = os.path.join(tc, name)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    open(path, "w").write("#\n")
interpreter = os.path.join(tc, "python", "python3")
os.makedirs(os.path.dirname(interpreter))
open(interpreter, "w").write("#!/bin/sh\n"
                             "echo \"dump: $3\"\n"
                             "echo \"bios_module_build.py: no recompilation profile for $7\"\n"
                             "exit 1\n")
os.chmod(interpreter, stat.S_IRWXU)
code, out, err = run()
lines = out.splitlines()
want_first = "psx_bios_module: building TESTIMG backend from %s with " % image
if code != 1 or not lines or not lines[0].startswith(want_first):
    errors.append("with a toolchain: exit %d\n%s%s" % (code, out, err))
elif "dump: %s" % image not in lines or "bios_module_build.py: no recompilation profile for TESTIMG" not in lines:
    errors.append("builder output not echoed:\n%s" % out)
if "bios_module_build.py exited 1 (see log above)" not in err:
    errors.append("failure not reported:\n%s" % err)
cache = os.path.join(exe_dir, "cache", "bios", "linux-x64")
if not os.path.isdir(cache) or stat.S_IMODE(os.stat(cache).st_mode) != 0o700:
    errors.append("cache folder not created private")
if errors:
    sys.exit("\n".join(errors))
print("BIOS module acquire through psx-run reports each stage")
