#!/usr/bin/env python3
"""Runs the overlay program under psx-run twice, with a compiled library for its RAM code in the
overlay code cache: natively and with native overlay execution off. Both runs must print the same
lines and leave the same RAM; the native run must have loaded the library lazily, run its calls
natively, interpreted the call made while one byte was changed, and blacklisted the function that
stored into its own code.

With PSX_OVERLAY_DIFF=1 the compiled calls are checked against the interpreter: the faithful
library passes every check, and a library whose doubling function also clobbers v1 yields one
divergence naming that register, after which the function stays interpreted; both runs print
the interpreter's lines."""
import json
import os
import re
import shutil
import struct
import subprocess
import sys
import zlib

psx_run, exe, lib, lib_wrong, identity, work = sys.argv[1:7]

text = open(identity).read()
version = int(re.search(r"CODEGEN_VERSION (\d+)", text).group(1))
chash = int(re.search(r"CODEGEN_HASH 0x([0-9A-Fa-f]+)", text).group(1), 16)
tag = "cg%d_%08x_gc%08x_f2" % (version, chash, 0)

funcs = [  # entry, words the program writes there
    (0x80100000, [0x24820001, 0x03E00008, 0]),
    (0x80100100, [0xACA40000, 0x03E00008, 0]),
    (0x80102340, [0x00041040, 0x03E00008, 0]),
]
manifest = ""
for entry, words in funcs:
    crc = zlib.crc32(struct.pack("<%dI" % len(words), *words)) & 0xFFFFFFFF
    manifest += "F %08X %08X\nR %08X %X\n" % (entry, crc, entry, 4 * len(words))

shutil.rmtree(work, ignore_errors=True)
os.makedirs(work)
os.chmod(work, 0o755)


def make_cache(name_, library):
    root = os.path.join(work, name_)
    folder = os.path.join(root, "TEST", "gcc", "linux-x64", tag)
    os.makedirs(folder)
    name = "00100000_%08X" % (zlib.crc32(b"overlay") & 0xFFFFFFFF)
    shutil.copyfile(library, os.path.join(folder, name + ".so"))
    os.chmod(os.path.join(folder, name + ".so"), 0o755)
    open(os.path.join(folder, name + ".ranges"), "w").write(manifest)
    return root


cache = make_cache("cache", lib)
cache_wrong = make_cache("cache_wrong", lib_wrong)


def run(tag_name, env_extra, cache_root=cache):
    env = dict(os.environ)
    env.update(env_extra)
    dump = os.path.join(work, tag_name + ".json")
    p = subprocess.run([psx_run, "--exe", exe, "--overlay-cache", cache_root, "--dump-json", dump],
                       env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, timeout=100)
    if p.returncode != 0:
        sys.exit("%s run failed (%d):\n%s%s" % (tag_name, p.returncode, p.stdout, p.stderr))
    return p.stdout, json.load(open(dump))


out_native, native = run("native", {})
out_interp, interp = run("interp", {"PSX_OVERLAY_NATIVE_OFF": "1"})
errors = []
if out_native != out_interp:
    errors.append("output differs:\n%s\n---\n%s" % (out_native, out_interp))
if native["ram_sha256"] != interp["ram_sha256"]:
    errors.append("RAM differs")
ov = native["overlay"]
if ov["libraries"] != 1:
    errors.append("libraries loaded: %d" % ov["libraries"])
# 200 loop calls, the call after the byte came back, the storing call and the last one.
if ov["native"] != 203:
    errors.append("native calls: %d" % ov["native"])
if ov["interpreted"] < 1 or ov["invalidations"] < 1:
    errors.append("the changed byte did not send a call to the interpreter: %s" % ov)
if not ov["last_msg"].startswith("blacklist self-mod entry 0x00100100 (write 0x"):
    errors.append("last message: %s" % ov["last_msg"])
if interp["overlay"]["native"] != 0:
    errors.append("native calls with native execution off: %d" % interp["overlay"]["native"])

out_diff, diff = run("diff", {"PSX_OVERLAY_DIFF": "1"})
if out_diff != out_interp or diff["ram_sha256"] != interp["ram_sha256"]:
    errors.append("diff run differs from the interpreter:\n%s" % out_diff)
dv = diff["overlay"]
if dv["shadow_calls"] < 1 or dv["divergences"] != 0 or dv["shadow"]["records"]:
    errors.append("faithful library under diff: %s" % json.dumps(dv["shadow"]))

out_wrong, wrong = run("wrong", {"PSX_OVERLAY_DIFF": "1"}, cache_wrong)
if out_wrong != out_interp or wrong["ram_sha256"] != interp["ram_sha256"]:
    errors.append("diff run of the faulty library differs from the interpreter:\n%s" % out_wrong)
wv = wrong["overlay"]
records = wv["shadow"]["records"]
if wv["divergences"] != 1 or len(records) != 1:
    errors.append("faulty library: %s" % json.dumps(wv["shadow"]))
else:
    r = records[0]
    want = {"addr": "0x00102340", "kind": 2, "index": 3, "reg": 3, "reg_native": "0x0BADC0DE"}
    got = {k: r[k] for k in want}
    if got != want:
        errors.append("divergence record %s, expected %s" % (got, want))
    regs = wv["shadow_detail"]["regs"]
    if [x["name"] for x in regs] != ["v1"]:
        errors.append("detail: %s" % json.dumps(wv["shadow_detail"]))
# The doubling function is called 101 times; a faithful one runs natively once its 32 checked
# calls have passed (69 calls), the faulty one never after its first, divergent check.
if wv["native"] != dv["native"] - 69:
    errors.append("faulty function still ran natively: %d native calls (faithful: %d)" % (wv["native"], dv["native"]))
if errors:
    sys.exit("\n".join(errors))
print("overlay native run matches the interpreter: %d native calls" % ov["native"])
