#!/usr/bin/env python3
"""The tree's own checks catch what they are for, on small trees made here: the switch table's
check fails on a variable the program reads that the table does not list, and the document
check fails on a path a README names that is not there. Each fault line must name the file and
the name at fault, so that whoever breaks a check can mend it at once."""
import os
import shutil
import subprocess
import sys
import tempfile

TOOLS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools")
FAILS = []


def check(ok, msg):
    if not ok:
        FAILS.append(msg)


def write(root, rel, text):
    path = os.path.join(root, rel)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w", encoding="utf-8") as f:
        f.write(text)


def run(tool, root, *extra):
    r = subprocess.run([sys.executable, os.path.join(TOOLS, tool), "--root", root] + list(extra),
                       stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    return r.returncode, r.stdout


# The family's prefix is put together at run time, so that the real tree's check does not take
# the names planted below for switches of the program.
PSX = "PSX" + "_"
TABLE = '''constexpr EnvSwitchInfo kSwitches[] = {
    {"HOME", "none", "mods", "the home folder"},
    {"MORVEX_LISTED", "off", "main", "a listed name"},
    {"PATH", "none", "platform", "program folders"},
    {"%sLISTED", "off", "main", "a listed switch"},
};
''' % PSX

# (what the planted file is, where it goes, its text, the name the fault line must carry, or None)
SWITCH_CASES = [
    ("listed names read the right way", "main/ok.cpp",
     'const char* a = env_get("%sLISTED"); const char* b = env_get("HOME");\n' % PSX, None),
    ("platform reads a listed host variable", "platform/ok.cpp", 'const char* p = std::getenv("PATH");\n', None),
    ("a getenv of an unlisted name in platform", "platform/bad.cpp",
     'const char* p = std::getenv("UNLISTED_HOST_NAME");\n', "UNLISTED_HOST_NAME"),
    ("env_get of an unlisted host name", "mods/bad.cpp", 'const char* p = env_get("XDG_UNLISTED");\n', "XDG_UNLISTED"),
    ("an unlisted port setting named in code", "main/bad.cpp",
     'bool on = env_switch_is_one("PS1_BRINDLE_UNLISTED");\n', "PS1_BRINDLE_UNLISTED"),
    ("an unlisted MORVEX_ name", "content/bad.cpp", 'bool on = env_switch_read("MORVEX_UNLISTED", false);\n',
     "MORVEX_UNLISTED"),
    ("a getenv outside platform, even of a listed name", "render/bad.cpp", 'const char* h = getenv("HOME");\n',
     "getenv(\"HOME\")"),
    ("SDL's getenv outside platform", "main/sdl.cpp", 'const char* d = SDL_getenv("SDL_VIDEODRIVER");\n',
     "SDL_getenv"),
    ("a getenv of a name handed in", "platform/handed.cpp", 'const char* v = std::getenv(name);\n', "getenv(name)"),
    ("an unlisted switch anywhere, a script too", "tests/x.py", 'os.environ["%sUNLISTED"] = "1"\n' % PSX,
     PSX + "UNLISTED"),
]


def switch_cases(base):
    for what, rel, text, name in SWITCH_CASES:
        root = os.path.join(base, "switch " + what)
        write(root, "runtime/exec/env_table.cpp", TABLE)
        write(root, rel, text)
        assert run("switch_doc.py", root)[0] == 0  # writes docs/switches.md from the table
        rc, out = run("switch_doc.py", root, "--check")
        if name is None:
            check(rc == 0, "%s: the check failed:\n%s" % (what, out))
        else:
            lines = [line for line in out.splitlines() if line.startswith(rel) and name in line]
            check(rc == 1 and len(lines) == 1, "%s: want one fault line naming %s and %s, got:\n%s" % (what, rel, name, out))


# (what, the document, its text, the missing path its fault line must carry, or None)
DOC_CASES = [
    ("paths that exist, from the root and from the folder", "runtime/README.md",
     "`runtime/a.cpp`, `sub/b.h/.cpp`, `runtime/*.cpp`, `cache/` beside the program, `mods/installed/<id>/`\n",
     None),
    ("a file named from the root that is gone", "runtime/README.md", "See `runtime/gone.cpp`.\n",
     "runtime/gone.cpp"),
    ("the second half of a file pair", "runtime/README.md", "`sub/b.h/.c`\n", "sub/b.c"),
    ("a folder in docs/", "docs/notes.md", "Stand-ins in `runtime/placeholders/`.\n", "runtime/placeholders/"),
    ("a glob that matches nothing", "README.md", "`runtime/*_bench.cpp`\n", "runtime/*_bench.cpp"),
]


def doc_cases(base):
    for what, doc, text, missing in DOC_CASES:
        root = os.path.join(base, "docs " + what)
        write(root, "runtime/a.cpp", "")
        write(root, "runtime/sub/b.h", "")
        write(root, "runtime/sub/b.cpp", "")
        write(root, doc, text)
        rc, out = run("doc_paths.py", root)
        if missing is None:
            check(rc == 0, "%s: the check failed:\n%s" % (what, out))
        else:
            lines = [line for line in out.splitlines() if line.startswith(doc + ":1:") and missing in line]
            check(rc == 1 and len(lines) == 1, "%s: want one fault line naming %s and %s, got:\n%s" % (what, doc, missing, out))


def main():
    base = tempfile.mkdtemp(prefix="morvex tree checks ")
    try:
        switch_cases(base)
        doc_cases(base)
    finally:
        shutil.rmtree(base, ignore_errors=True)
    for f in FAILS:
        print("FAIL " + f)
    if not FAILS:
        print("PASS")
    return 1 if FAILS else 0


if __name__ == "__main__":
    sys.exit(main())
