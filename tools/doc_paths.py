#!/usr/bin/env python3
"""Every path a README or a document under docs/ names exists in the tree.

A name in backticks that holds a "/" is a path: it is looked up from the folder of the document
that names it and from the root of the tree, and one of the two must exist. "a.h/.cpp" names
a.h and a.cpp; a name with "*" must match at least one file. Names with placeholders ("<id>",
"${VAR}", "...") are patterns, not paths, and are skipped, as are the places that only exist
once the program has been built or run (RUNTIME_PATHS). Exit 1 with one line per fault, each
naming the document, its line and the missing path.
"""

import argparse
import glob
import os
import re
import sys

SKIP_DIRS = {".git", "build", "__pycache__"}

# Places that exist beside the built program or where it runs, not in the tree, with why.
RUNTIME_PATHS = {
    "build/": "the build's output",
    "cache/": "the overlay cache beside the program",
    "mods/bundled/": "the mod packages shipped beside the program",
    "mods/installed/": "the player's mod packages beside the program",
    "mods/.staging/": "where a package is unpacked before it is installed",
    "mods/packages/": "the older mod package tree the program moves",
    "mods/state.toml": "the player's mod choices beside the program",
    "mods/cache/": "derived discs beside the program",
    "morvex-diag/": "the debug server's output folder where the program runs",
    "bios/openbios.bin": "the built BIOS beside the program",
    "overlay_toolchain/": "the overlay toolchain installed beside the program",
    "~/": "the player's home folder",
    "/": "an absolute path on the player's machine",
}

# Places one document names that exist only where the program or a test runs, with why.
DOC_RUNTIME_PATHS = {
    "tests/e2e/plugins/README.md": {"dumps/": "the folder a test plugin writes in the working folder"},
}

TOKEN = re.compile(r"`([^`\s]+)`")
PLACEHOLDER = re.compile(r"<[^>]*>|\$\{|\.\.\.|%[sdu]")


def documents(root):
    for dirpath, dirnames, filenames in os.walk(root):
        dirnames[:] = sorted(d for d in dirnames if d not in SKIP_DIRS)
        rel_dir = os.path.relpath(dirpath, root)
        for name in sorted(filenames):
            rel = os.path.normpath(os.path.join(rel_dir, name))
            if name == "README.md" or (rel.startswith("docs" + os.sep) and name.endswith(".md")):
                yield rel


def expand(token):
    """The paths a token names: "a.h/.cpp" is two."""
    m = re.fullmatch(r"(.*?)(\.[A-Za-z0-9]+)/(\.[A-Za-z0-9]+)", token)
    if m and not m.group(1).endswith("/"):
        return [m.group(1) + m.group(2), m.group(1) + m.group(3)]
    return [token]


def exists(root, doc_dir, path):
    for base in (os.path.join(root, doc_dir), root):
        full = os.path.join(base, path)
        if "*" in path:
            if glob.glob(full):
                return True
        elif os.path.exists(full.rstrip("/") or "/"):
            return True
    return False


def is_runtime(doc, path):
    places = list(RUNTIME_PATHS) + list(DOC_RUNTIME_PATHS.get(doc.replace(os.sep, "/"), {}))
    return any(path == p or path.startswith(p) for p in places)


def check(root):
    faults = []
    for doc in documents(root):
        doc_dir = os.path.dirname(doc)
        with open(os.path.join(root, doc), encoding="utf-8") as f:
            lines = f.read().split("\n")
        fenced = False
        for n, line in enumerate(lines, 1):
            if line.lstrip().startswith("```"):
                fenced = not fenced
                continue
            if fenced:
                continue
            for m in TOKEN.finditer(line):
                token = m.group(1).rstrip(".,;:)")
                if "/" not in token or PLACEHOLDER.search(token) or "://" in token or is_runtime(doc, token):
                    continue
                for path in expand(token):
                    if not exists(root, doc_dir, path):
                        faults.append("%s:%d: names %s, which is not in the tree" % (doc, n, path))
    return faults


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--root", default=os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
    a = ap.parse_args()
    faults = check(os.path.abspath(a.root))
    for f in faults:
        print(f)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
