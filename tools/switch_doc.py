#!/usr/bin/env python3
"""The environment table and its listing.

Reads the table of runtime/exec/env_table.cpp (every environment variable the program reads,
whatever its family) and writes docs/switches.md from it. With --check it writes nothing and
fails (exit 1, one line per fault, each naming the file and the name) when:
  - docs/switches.md is not the table's listing;
  - the table is not sorted by name, or lists a name twice;
  - a PSX_ name appears in the tree (code, scripts, build files, documents) that the table does
    not list, unless it is one of the few PSX_ names that are not switches (NOT_SWITCHES);
  - program code names a PS1_BRINDLE_ or MORVEX_ variable, or reads any variable (getenv,
    SDL_getenv, env_get with a name in quotes), that the table does not list;
  - program code reads the environment past env_get: a getenv outside platform/ (which sits
    below the table), or a getenv whose argument is not a name in quotes.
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
    "PS1_BRINDLE_BUILD": "a start line the program prints",
}

ROW = re.compile(r'^\s*\{"([A-Z][A-Z0-9_]*)", "([^"]*)", "([^"]*)", "([^"]*)"\},\s*$')
NAME = re.compile(r"\bPSX_[A-Z][A-Z0-9_]*\b")
CXX_LITERAL = re.compile(r'"(PSX_[A-Z0-9_]+)')
# The program's own families, named in quotes anywhere in its code.
FAMILY_LITERAL = re.compile(r'"((?:PS1_BRINDLE|MORVEX)_[A-Z0-9_]+)')
GETENV = re.compile(r"\b((?:SDL_|secure_)?getenv)\s*\(\s*([^)]*)\)")
ENV_GET = re.compile(r'\benv_get\s*\(\s*"([^"]*)"\s*\)')
LITERAL_ARG = re.compile(r'^"([^"]*)"$')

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
        "Every environment variable the program reads, whatever its family (`PSX_` switches, the",
        "port's `PS1_BRINDLE_` settings, `MORVEX_` names and the host's own), from the table in",
        "`%s` (this file is written by `tools/switch_doc.py`; a test fails when it and the" % TABLE,
        "table differ, or when the program reads a variable the table does not list). *Unset* is what",
        "the reader takes when the variable is not set; \"setting\" means the value the configuration",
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
        if not (is_source and rel.startswith(PROGRAM_DIRS)) or rel == TABLE:
            continue
        for name in sorted(set(FAMILY_LITERAL.findall(text))):
            if name not in listed and name not in NOT_SWITCHES:
                faults.append("%s: %s is not in the switch table (%s)" % (rel, name, TABLE))
        in_platform = rel.startswith("platform/")
        for n, line in enumerate(text.split("\n"), 1):
            if line.lstrip().startswith("#define"):
                continue  # the SDL table names its getenv; it reads nothing
            for m in GETENV.finditer(line):
                call, arg = m.group(1), m.group(2).strip()
                literal = LITERAL_ARG.match(arg)
                if not in_platform:
                    faults.append("%s:%d: read it through env_get, not %s(%s)" % (rel, n, call, arg))
                elif not literal:
                    faults.append("%s:%d: %s(%s) reads a variable whose name is not in quotes" % (rel, n, call, arg))
                elif literal.group(1) not in listed:
                    faults.append("%s:%d: %s is read but not in the switch table (%s)" % (rel, n, literal.group(1), TABLE))
            for m in ENV_GET.finditer(line):
                if m.group(1) not in listed and m.group(1) not in NOT_SWITCHES:
                    faults.append("%s:%d: %s is read but not in the switch table (%s)" % (rel, n, m.group(1), TABLE))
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
