#!/usr/bin/env python3
"""The include check (tools/layer_includes.py) holds the runtime's layers: on small trees made
here it passes includes down the layers and across one layer, and fails an include up the
layers from a source, from a header that a source of the same name places, and from a header
that only its folder places. On a copy of the real tree, which passes, it fails an upward
include planted in the GTE, naming the file, the line and the header."""
import os
import shutil
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.normpath(os.path.join(HERE, "..", ".."))
TOOL = os.path.join(ROOT, "tools", "layer_includes.py")
FAILS = []

LAYERS = '''set(MORVEX_LAYERS
  "morvex_runtime_base"
  "morvex_runtime_low morvex_runtime_beside"
  "morvex_runtime_high"
  "morvex_diag")
'''


def check(ok, msg):
    if not ok:
        FAILS.append(msg)


def write(root, rel, text):
    path = os.path.join(root, rel)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w", encoding="utf-8") as f:
        f.write(text)


def run(root, *extra):
    r = subprocess.run([sys.executable, TOOL, "--root", root] + list(extra), stdout=subprocess.PIPE,
                       stderr=subprocess.STDOUT, text=True)
    return r.returncode, r.stdout


def fixture(root):
    """Three layers of runtime libraries and a diagnostics library above them. The folder
    runtime/low holds two libraries: the switches' file (flag.cpp) is base's, the rest low's."""
    write(root, "cmake/MorvexTargets.cmake", LAYERS)
    write(root, "runtime/low/CMakeLists.txt",
          "morvex_add_library(morvex_runtime_base\n  flag.cpp)  # beneath the rest\n"
          "morvex_add_library(morvex_runtime_low\n  low.cpp\n  more.cpp)\n")
    write(root, "runtime/beside/CMakeLists.txt", "morvex_add_library(morvex_runtime_beside beside.cpp)\n")
    write(root, "runtime/high/CMakeLists.txt", "morvex_add_library(morvex_runtime_high high.cpp)\n")
    write(root, "diag/CMakeLists.txt", "morvex_add_library(morvex_diag diag.cpp)\n")
    for rel in ("runtime/low/flag.h", "runtime/low/low.h", "runtime/low/only_folder.h",
                "runtime/beside/beside.h", "runtime/high/high.h", "diag/diag.h"):
        write(root, rel, "#pragma once\n")
    write(root, "runtime/low/flag.cpp", '#include "runtime/low/flag.h"\n')
    write(root, "runtime/low/low.cpp", '#include "runtime/low/low.h"\n#include "runtime/low/flag.h"\n'
          '#include "runtime/beside/beside.h"\n#include "generated/not_in_the_tree.h"\n')
    write(root, "runtime/low/more.cpp", '#include "runtime/low/only_folder.h"\n')
    write(root, "runtime/beside/beside.cpp", '#include "runtime/low/low.h"\n')
    write(root, "runtime/high/high.cpp", '#include "runtime/low/low.h"\n#include "runtime/high/high.h"\n')
    write(root, "diag/diag.cpp", '#include "runtime/high/high.h"\n')


# (what is planted, file, text appended, the fault line's words, or None when the tree passes)
CASES = [
    ("down and across one layer", None, None, None),
    ("the diagnostics above the runtime are not held", "diag/diag.h", '#include "runtime/high/high.h"\n', None),
    ("an upward include from a source", "runtime/low/more.cpp", '#include "runtime/high/high.h"\n',
     ["runtime/low/more.cpp:2:", "runtime/high/high.h", "morvex_runtime_high (layer 3)",
      "morvex_runtime_low (layer 2)"]),
    ("an upward include from a header its source places", "runtime/low/low.h", '#include "diag/diag.h"\n',
     ["runtime/low/low.h:2:", "diag/diag.h", "morvex_diag"]),
    ("an upward include from a header only its folder places", "runtime/low/only_folder.h",
     '#include "runtime/high/high.h"\n', ["runtime/low/only_folder.h:2:", "runtime/high/high.h"]),
    ("the folder's second library reaches the first's header", "runtime/low/flag.h", '#include "runtime/low/low.h"\n',
     ["runtime/low/flag.h:2:", "morvex_runtime_base (layer 1)"]),
    ("an include with spaces after the hash", "runtime/beside/beside.cpp", '#  include "runtime/high/high.h"\n',
     ["runtime/beside/beside.cpp:2:"]),
]

for what, rel, text, words in CASES:
    with tempfile.TemporaryDirectory() as root:
        fixture(root)
        if rel:
            with open(os.path.join(root, rel), "a", encoding="utf-8") as f:
                f.write(text)
        rc, out = run(root)
        if words is None:
            check(rc == 0, f"{what}: the check failed:\n{out}")
        else:
            check(rc == 1, f"{what}: the check passed:\n{out}")
            faults = [l for l in out.splitlines() if words[0] in l]
            check(len(faults) == 1 and all(w in faults[0] for w in words), f"{what}: no fault line with {words}:\n{out}")

# The real tree's libraries: an upward include planted in the GTE, below the GPU, is caught.
with tempfile.TemporaryDirectory() as root:
    shutil.copytree(os.path.join(ROOT, "runtime"), os.path.join(root, "runtime"),
                    ignore=shutil.ignore_patterns("*.md"))
    os.makedirs(os.path.join(root, "cmake"))
    shutil.copy(os.path.join(ROOT, "cmake", "MorvexTargets.cmake"), os.path.join(root, "cmake"))
    rc, out = run(root)
    check(rc == 0, f"the copy of the tree fails before anything is planted:\n{out}")
    target = os.path.join(root, "runtime", "gte", "gte_cpu.cpp")
    lines = open(target, encoding="utf-8").read().count("\n")
    with open(target, "a", encoding="utf-8") as f:
        f.write('#include "runtime/gpu/gpu_ws.h"\n')
    rc, out = run(root)
    check(rc == 1 and f"runtime/gte/gte_cpu.cpp:{lines + 1}: includes runtime/gpu/gpu_ws.h of morvex_runtime_gpu" in out,
          f"an include of the GPU planted in the GTE passed:\n{out}")

for f in FAILS:
    print("FAIL:", f)
print(f"{len(FAILS)} failures")
sys.exit(1 if FAILS else 0)
