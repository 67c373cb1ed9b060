#!/usr/bin/env python3
"""Checks the folder maps: the README.md of a folder names every file in it.

A file is named when the README holds its name, or a `stem.h/.cpp` form that expands to it
(for `a.h/.cpp`, both `a.h` and `a.cpp`). README.md and CMakeLists.txt need no mention. Every
folder of a library (MORVEX_LIBRARY_DIRS in the root CMakeLists.txt), main/shell, main/frontend
and tools/ must have a README. Prints one line per fault and exits 1 when there is any.
"""
import os
import re
import subprocess
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
EXEMPT = {"README.md", "CMakeLists.txt"}


def tracked_files():
    try:
        out = subprocess.run(["git", "ls-files"], cwd=ROOT, capture_output=True, text=True, check=True).stdout
        return [line for line in out.splitlines() if line and os.path.exists(os.path.join(ROOT, line))]
    except (OSError, subprocess.CalledProcessError):
        # Not a checkout: every file but the build folders and hidden ones.
        files = []
        for base, dirs, names in os.walk(ROOT):
            dirs[:] = [d for d in dirs if not d.startswith(".") and not (base == ROOT and d == "build")]
            files += [os.path.relpath(os.path.join(base, n), ROOT) for n in names if not n.startswith(".")]
        return files


def library_dirs():
    text = open(os.path.join(ROOT, "CMakeLists.txt"), encoding="utf-8").read()
    m = re.search(r"set\(MORVEX_LIBRARY_DIRS(.*?)\)", text, re.S)
    dirs = m.group(1).split() if m else []
    return dirs + ["main/shell", "main/frontend", "tools"]


def names_in(text):
    """Every file name the text spells, with the `stem.ext/.ext2` forms expanded."""
    names = set()
    for token in re.findall(r"[A-Za-z0-9_./-]+", text):
        token = token.strip("./")
        parts = token.split("/.")
        first = parts[0]
        names.add(first)
        names.add(os.path.basename(first))
        stem, dot, _ = first.rpartition(".")
        if dot and len(parts) > 1:
            for ext in parts[1:]:
                names.add(stem + "." + ext)
                names.add(os.path.basename(stem) + "." + ext)
    return names


def faults():
    by_dir = {}
    for path in tracked_files():
        by_dir.setdefault(os.path.dirname(path), []).append(os.path.basename(path))
    found = []
    for d in library_dirs():
        if d in by_dir and "README.md" not in by_dir[d]:
            found.append(f"{d}/: no README.md (its folder map)")
    for d, files in sorted(by_dir.items()):
        if not d or "README.md" not in files:
            continue  # the top README is the player's, not a map
        names = names_in(open(os.path.join(ROOT, d, "README.md"), encoding="utf-8").read())
        for f in sorted(files):
            if f in EXEMPT or f.startswith("."):
                continue
            if f not in names and (d + "/" + f) not in names:
                found.append(f"{d + '/' if d else ''}README.md does not name {f}")
    return found


def main():
    problems = faults()
    for p in problems:
        print(p)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
