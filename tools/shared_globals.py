#!/usr/bin/env python3
"""Checks that no writable global crosses libraries without a reason on the list.

A shared writable global is an exported data symbol (nm kinds B, D, G, S: zeroed, initialised,
small initialised, small zeroed) that one of the program's libraries (libmorvex_*.a under the
build folder; test and bench libraries and the tests' temporary files left out) defines and another one uses. Each must have a
line `name  reason` in the list (cmake/shared_globals.txt); a name not listed, or listed without
a reason, is a fault. Prints the count (all, and those named g_*) and one line per fault, and
exits 1 when there is any. Listed names that are no longer shared are reported, not faulted, so
that a narrowing lands without touching the list.

  shared_globals.py --build BUILD --list FILE [--nm NM] [--quiet]
"""
import argparse
import collections
import os
import subprocess
import sys

WRITABLE = set("BDGS")


def libraries(build):
    found = []
    for base, dirs, names in os.walk(build):
        rel = os.path.relpath(base, build).split(os.sep)
        # Test and bench libraries are not the program's; test_tmp holds what running tests make.
        if "tests" in rel or "bench" in rel or "test_tmp" in rel:
            dirs[:] = []
            continue
        found += [os.path.join(base, n) for n in names if n.startswith("libmorvex_") and n.endswith(".a")]
    return sorted(found)


def nm_lines(nm, args, lib):
    out = subprocess.run([nm, "-C"] + args + [lib], capture_output=True, text=True, check=True).stdout
    return out.splitlines()


def shared_globals(build, nm):
    """{name: (definer, [users])} for every writable global another library uses."""
    defined, used = {}, collections.defaultdict(set)
    for lib in libraries(build):
        name = os.path.basename(lib)[len("lib"):-len(".a")]
        for line in nm_lines(nm, ["--defined-only", "-g"], lib):
            parts = line.split(None, 2)
            if len(parts) == 3 and parts[1] in WRITABLE:
                defined.setdefault(parts[2], name)
        for line in nm_lines(nm, ["-u"], lib):
            parts = line.split(None, 1)
            if len(parts) == 2 and parts[0] == "U":
                used[parts[1].strip()].add(name)
    return {s: (d, sorted(used[s] - {d})) for s, d in defined.items() if used.get(s, set()) - {d}}


def read_list(path):
    """{name: reason}; a name with an empty reason maps to ''."""
    listed = {}
    with open(path, encoding="utf-8") as f:
        for line in f:
            line = line.strip()
            if not line or line.startswith("#"):
                continue
            parts = line.split(None, 1)
            listed[parts[0]] = parts[1].strip() if len(parts) == 2 else ""
    return listed


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--build", required=True)
    ap.add_argument("--list", required=True)
    ap.add_argument("--nm", default="nm")
    ap.add_argument("--quiet", action="store_true")
    a = ap.parse_args()
    if not libraries(a.build):
        print(f"shared_globals: no libmorvex_*.a under {a.build}")
        return 1
    shared = shared_globals(a.build, a.nm)
    listed = read_list(a.list)
    named_g = sum(1 for s in shared if s.split("::")[-1].startswith("g_"))
    print(f"shared writable globals: {len(shared)} ({named_g} named g_*), {len(listed)} listed")
    faults = []
    for s, (d, users) in sorted(shared.items()):
        if s not in listed:
            faults.append(f"{s}: defined in {d}, used by {', '.join(users)}; not on the list {a.list}")
        elif not listed[s]:
            faults.append(f"{s}: on the list {a.list} without a reason")
    for line in faults:
        print(line)
    if not a.quiet:
        for s in sorted(set(listed) - set(shared)):
            print(f"note: {s} is listed but no longer shared")
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
