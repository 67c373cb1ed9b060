#!/usr/bin/env python3
"""layer_includes.py [--root ROOT]: every #include of a project header from a runtime library
names a header of the same layer or a lower one (cmake/MorvexTargets.cmake, MORVEX_LAYERS).

A file belongs to the library that lists it in a morvex_add_library() of its folder's
CMakeLists.txt; a header to the library that lists a source of the same name beside it, or else
to the library of its folder (the nearest folder up that has one). Headers of no library (the
build's generated ones, the guest's) are not held. Each fault line names the including file and
line, the header, and both libraries with their layers; the exit status is 1 on any fault."""
import argparse
import os
import re
import sys

ADD_LIBRARY = re.compile(r"morvex_add_library\(\s*([A-Za-z0-9_]+)([^)]*)\)", re.S)
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"')


def layers_of(root):
    text = open(os.path.join(root, "cmake", "MorvexTargets.cmake"), encoding="utf-8").read()
    block = re.search(r"set\(MORVEX_LAYERS(.*?)\)", text, re.S).group(1)
    layer = {}
    for n, row in enumerate(re.findall(r'"([^"]*)"', block)):
        for lib in row.split():
            layer[lib] = n
    return layer


def libraries_of(root):
    """(file -> library, folder -> library) for every morvex_add_library of the tree."""
    owner, folder_lib, counts = {}, {}, {}
    for dirpath, dirs, files in os.walk(root):
        dirs[:] = [d for d in dirs if not d.startswith(".") and not d.startswith("build")]
        if "CMakeLists.txt" not in files:
            continue
        text = open(os.path.join(dirpath, "CMakeLists.txt"), encoding="utf-8").read()
        text = re.sub(r"#[^\n]*", "", text)
        for m in ADD_LIBRARY.finditer(text):
            lib = m.group(1)
            for src in m.group(2).split():
                if not re.search(r"\.(c|cc|cpp|h|hpp)$", src):
                    continue
                path = os.path.normpath(os.path.relpath(os.path.join(dirpath, src), root))
                owner[path] = lib
                key = (os.path.dirname(path), lib)
                counts[key] = counts.get(key, 0) + 1
    for (folder, lib), n in sorted(counts.items(), key=lambda kv: kv[1]):
        folder_lib[folder] = lib  # the library with the most sources in a folder wins
    return owner, folder_lib


def owner_of(path, owner, folder_lib):
    if path in owner:
        return owner[path]
    stem = os.path.splitext(path)[0]
    for ext in (".cpp", ".c", ".cc"):
        if stem + ext in owner:
            return owner[stem + ext]
    folder = os.path.dirname(path)
    while folder:
        if folder in folder_lib:
            return folder_lib[folder]
        folder = os.path.dirname(folder)
    return None


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--root", default=os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
    ap.add_argument("--prefix", default="morvex_runtime_", help="libraries whose includes are held")
    args = ap.parse_args()
    root = os.path.abspath(args.root)
    layer = layers_of(root)
    owner, folder_lib = libraries_of(root)
    top = max(layer.values()) + 1 if layer else 0
    faults, held = [], 0
    for dirpath, dirs, files in os.walk(root):
        dirs[:] = [d for d in dirs if not d.startswith(".") and not d.startswith("build")]
        for f in sorted(files):
            if not re.search(r"\.(c|cc|cpp|h|hpp)$", f):
                continue
            rel = os.path.relpath(os.path.join(dirpath, f), root)
            lib = owner_of(rel, owner, folder_lib)
            if not lib or not lib.startswith(args.prefix):
                continue
            held += 1
            mine = layer.get(lib, top)
            with open(os.path.join(root, rel), encoding="utf-8", errors="replace") as fh:
                for n, line in enumerate(fh, 1):
                    m = INCLUDE.match(line)
                    if not m or not os.path.exists(os.path.join(root, m.group(1))):
                        continue
                    target = os.path.normpath(m.group(1))
                    theirs_lib = owner_of(target, owner, folder_lib)
                    if not theirs_lib or theirs_lib == lib:
                        continue
                    theirs = layer.get(theirs_lib, top)
                    if theirs > mine:
                        faults.append(f"{rel}:{n}: includes {target} of {theirs_lib} (layer {theirs + 1}), "
                                      f"above {lib} (layer {mine + 1})")
    for line in faults:
        print(line)
    print(f"{held} files of the runtime libraries, {len(faults)} faults")
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
