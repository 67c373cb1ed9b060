#!/usr/bin/env python3
"""The shared-globals check catches what it is for, on two small libraries built here: a writable
global that one defines and the other uses fails the check, naming the global and both libraries,
until the list gives it a reason; what is not a shared writable global (a constant, a function,
a global used only at home, one in a test library) never counts.

  shared_globals_test.py CXX AR NM"""
import os
import subprocess
import sys
import tempfile

TOOL = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools", "shared_globals.py")
CXX, AR, NM = sys.argv[1:4]
FAILS = []


def check(ok, msg):
    if not ok:
        FAILS.append(msg)


def library(build, folder, name, source):
    d = os.path.join(build, folder)
    os.makedirs(d, exist_ok=True)
    src, obj = os.path.join(d, name + ".cpp"), os.path.join(d, name + ".o")
    with open(src, "w") as f:
        f.write(source)
    subprocess.run([CXX, "-std=c++20", "-O1", "-c", src, "-o", obj], check=True)
    subprocess.run([AR, "rcs", os.path.join(d, "lib" + name + ".a"), obj], check=True)


def run(build, listed):
    path = os.path.join(build, "list.txt")
    with open(path, "w") as f:
        f.write("# reasons\n" + listed)
    r = subprocess.run([sys.executable, TOOL, "--build", build, "--list", path, "--nm", NM],
                       stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    return r.returncode, r.stdout


with tempfile.TemporaryDirectory() as build:
    # The owner: one planted global of each writable kind, and what must never count.
    library(build, "owner", "morvex_owner", """
        extern "C" { int g_planted_zero; int g_planted_data = 7; }
        namespace Ns { int planted_cxx; }
        extern const int k_planted_const = 3;
        int planted_home;
        int planted_fn(void) { return planted_home; }
        int g_test_only;
    """)
    # The user takes all of them; a test library takes one more that nothing else uses.
    library(build, "user", "morvex_user", """
        extern "C" { extern int g_planted_zero; extern int g_planted_data; }
        namespace Ns { extern int planted_cxx; }
        extern const int k_planted_const;
        int planted_fn(void);
        int use(void) { return g_planted_zero + g_planted_data + Ns::planted_cxx + k_planted_const + planted_fn(); }
    """)
    library(build, os.path.join("tests", "support"), "morvex_test_support", """
        extern int g_test_only;
        int touch(void) { return ++g_test_only; }
    """)

    rc, out = run(build, "")
    check(rc == 1, f"three unlisted shared globals pass the check (rc {rc}):\n{out}")
    for name in ("g_planted_zero", "g_planted_data", "Ns::planted_cxx"):
        line = next((l for l in out.splitlines() if l.startswith(name + ":")), "")
        check("morvex_owner" in line and "morvex_user" in line,
              f"the fault for {name} does not name the owner and the user:\n{out}")
    check("shared writable globals: 3 (2 named g_*)" in out, f"the count is not 3 with 2 named g_*:\n{out}")
    for name in ("k_planted_const", "planted_fn", "planted_home", "g_test_only"):
        check(name not in out, f"{name} is counted, though it is no shared writable global:\n{out}")

    rc, out = run(build, "g_planted_zero  read by the user at frame rate\ng_planted_data  the user's table\n"
                         "Ns::planted_cxx\n")
    check(rc == 1 and "Ns::planted_cxx: on the list" in out and "without a reason" in out,
          f"a listed name without a reason passes (rc {rc}):\n{out}")

    rc, out = run(build, "g_planted_zero  a\ng_planted_data  b\nNs::planted_cxx  c\ng_gone  narrowed since\n")
    check(rc == 0, f"every shared global listed with a reason still fails (rc {rc}):\n{out}")
    check("note: g_gone is listed but no longer shared" in out, f"a stale entry is not reported:\n{out}")

for f in FAILS:
    print("FAIL:", f)
sys.exit(1 if FAILS else 0)
