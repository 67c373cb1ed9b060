#!/usr/bin/env python3
"""The environment switch table and its listing.

Reads the table of runtime/exec/env_table.cpp and writes docs/switches.md from it. With --check
it writes nothing and fails (exit 1, one line per fault) when:
  - docs/switches.md is not the table's listing;
  - the table is not sorted by name, or lists a name twice;
  - a PSX_ name appears in the tree (code, scripts, build files, documents) that the table does
    not list, unless it is one of the few PSX_ names that are not switches (NOT_SWITCHES);
  - program code reads the environment past env_get: a getenv of a PSX_ name, or a getenv whose
    argument is not a string literal (a reader helper must hand its name to env_get).
"""

import argparse
import os
import re
import sys

TABLE = "runtime/exec/env_table.cpp"
DOC = "docs/switches.md"

# PSX_ names in the tree that are not environment switches, with why.
NOT_SWITCHES = {
    "PSX_SHARD_PUBLISHED": "a result line the overlay compiler prints",
    "PSX_SHARD_RESULT": "a result line the overlay compiler prints",
    "PSX_BIOS_MODULE_PUBLISHED": "a progress stage of the BIOS module build",
    "PSX_DIV_LATENCY": "a name in generated code",
    "PSX_LD_NONE": "a constant of the CPU record",
    "PSX_ENABLE_VULKAN": "the build option a message names",
    "PSX_RUN": "a CMake variable of the guest-test driver",
    "PSX_NOT_A_SWITCH": "the unlisted name a test reads to see the program stop",
}

ROW = re.compile(r'^\s*\{"(PSX_[A-Z0-9_]+)", "([^"]*)", "([^"]*)", "([^"]*)"\},\s*$')
NAME = re.compile(r"\bPSX_[A-Z][A-Z0-9_]*\b")
CXX_LITERAL = re.compile(r'"(PSX_[A-Z0-9_]+)')
GETENV = re.compile(r"\bgetenv\s*\(\s*([^)]*)\)")

# Folders whose C++ is the program's (held to env_get); tests, benchmarks and build output are not.
PROGRAM_DIRS = ("platform", "runtime", "config", "content", "render", "mods", "savestate", "diag", "main",
                "tools/psx-run")
SKIP_DIRS = {".git", "build", "__pycache__"}
SOURCE_EXT = (".cpp", ".h", ".c", ".cc", ".S")
SCRIPT_EXT = (".py", ".cmake", ".txt", ".md", ".sh", ".toml", ".ini", ".json", ".cue", ".yml", ".yaml")


def read_table(root):
    rows = []
    with open(os.path.join(root, TABLE), encoding="utf-8") as f:
        for line in f:
            m = ROW.match(line)
            if m:
                rows.append(m.groups())
    return rows


def listing(rows):
    out = [
        "# Environment switches",
        "",
        "Every `PSX_` environment switch the program reads, from the table in `%s` (this file is" % TABLE,
        "written by `tools/switch_doc.py`; a test fails when it and the table differ). *Unset* is what",
        "the reader takes when the switch is not set; \"setting\" means the value the configuration",
        "files gave is kept. Switches override the configuration files; a command-line option for the",
        "same setting overrides them.",
        "",
        "| Switch | Unset | Owner | Meaning |",
        "|---|---|---|---|",
    ]
    for name, unset, owner, meaning in rows:
        out.append("| `%s` | %s | `%s` | %s |" % (name, unset, owner, meaning))
    return "\n".join(out) + "\n"


def walk(root):
    for dirpath, dirnames, filenames in os.walk(root):
        dirnames[:] = sorted(d for d in dirnames if d not in SKIP_DIRS)
        for name in sorted(filenames):
            yield os.path.relpath(os.path.join(dirpath, name), root)


def check(root, rows):
    faults = []
    names = [r[0] for r in rows]
    if names != sorted(names):
        faults.append("%s: the table is not sorted by name" % TABLE)
    if len(set(names)) != len(names):
        faults.append("%s: a name is listed twice" % TABLE)
    listed = set(names)
    doc_path = os.path.join(root, DOC)
    try:
        with open(doc_path, encoding="utf-8") as f:
            if f.read() != listing(rows):
                faults.append("%s: differs from the table; run tools/switch_doc.py" % DOC)
    except OSError:
        faults.append("%s: missing; run tools/switch_doc.py" % DOC)

    for rel in walk(root):
        if rel in (TABLE, DOC) or rel.startswith("tests/fuzz/reproducers"):
            continue
        path = os.path.join(root, rel)
        is_source = rel.endswith(SOURCE_EXT)
        if not is_source and not rel.endswith(SCRIPT_EXT):
            continue
        try:
            with open(path, encoding="utf-8", errors="replace") as f:
                text = f.read()
        except OSError:
            continue
        found = CXX_LITERAL.findall(text) if is_source else NAME.findall(text)
        for name in sorted(set(found)):
            if name not in listed and name not in NOT_SWITCHES:
                faults.append("%s: %s is not in the switch table (%s)" % (rel, name, TABLE))
        if is_source and rel.startswith(PROGRAM_DIRS) and rel != "runtime/exec/env_table.cpp":
            for n, line in enumerate(text.split("\n"), 1):
                for m in GETENV.finditer(line):
                    arg = m.group(1).strip()
                    if arg.startswith('"PSX_') or not arg.startswith('"'):
                        faults.append("%s:%d: read it through env_get, not getenv(%s)" % (rel, n, arg))
    return faults


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--root", default=os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
    ap.add_argument("--check", action="store_true", help="check, write nothing")
    a = ap.parse_args()
    root = os.path.abspath(a.root)
    rows = read_table(root)
    if not rows:
        print("%s: no switches found" % TABLE)
        return 1
    if a.check:
        faults = check(root, rows)
        for f in faults:
            print(f)
        return 1 if faults else 0
    os.makedirs(os.path.join(root, "docs"), exist_ok=True)
    with open(os.path.join(root, DOC), "w", encoding="utf-8") as f:
        f.write(listing(rows))
    return 0


if __name__ == "__main__":
    sys.exit(main())
