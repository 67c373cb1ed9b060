#!/usr/bin/env python3
"""The mod plan through morvex, headless on the demo disc, with manifests written here into a mods
folder beside a copy of the program.

- A package whose enabled feature names plugins this build does not have: the launch is refused
  with every reason, one per line, and the program ends with status 1 before the BIOS runs.
- A package whose feature requires a feature of another package that is off: the plan resolves,
  the required feature is reported as switched on implicitly, and the demo boots as before.
"""
import argparse
import os
import shutil
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from run_morvex import Fail, Install, check, expect_in_order  # noqa: E402

HEAD = """format_version = 7
id = "{id}"
version = "1.0.0"
name = "{id}"

[[target]]
game_id = "*"

"""

UNAVAILABLE = HEAD.format(id="e2e.plugins") + """[[feature]]
id = "main"
name = "Main"
default_enabled = true

[[plugin]]
feature = "main"
id = "psx.none"

[[plugin]]
feature = "main"
id = "psx.gone"
order = -1
"""

CORE = HEAD.format(id="e2e.core") + """[[feature]]
id = "core"
name = "Core"

[[patch]]
feature = "core"
target = "main_exe"
address = 0x80010000
expected = "00"
replace = "00"
"""

USER = HEAD.format(id="e2e.user") + """[[feature]]
id = "main"
name = "Main"
default_enabled = true

[[requirement]]
feature = "main"
package = "e2e.core"
requires_feature = "core"
version = "^1.0.0"
"""


def put(mods, id, text):
    path = os.path.join(mods, "installed", id, "1.0.0", "manifest.toml")
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w") as f:
        f.write(text)


def run(inst, name, frames=240):
    work = os.path.join(inst.root, f"{name} work")
    os.makedirs(work)
    return inst.run(["--headless", "--memcard-dir", os.path.join(inst.root, f"{name} cards"), "--frames",
                     str(frames)], cwd=work, timeout=180)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--morvex", required=True)
    ap.add_argument("--bios-dir", required=True)
    ap.add_argument("--game-toml", required=True)
    a = ap.parse_args()
    inst = Install(a)
    try:
        shutil.copy2(a.game_toml, os.path.join(inst.dir, "game.toml"))
        mods = os.path.join(inst.dir, "mods")

        put(mods, "e2e.plugins", UNAVAILABLE)
        status, out, err = run(inst, "refused")
        check(status == 1, f"refused plan: exit status {status}\n{err[-2000:]}")
        want = ["morvex: cannot launch with selected mods: e2e.plugins/main: trusted plugin is unavailable: psx.gone",
                "e2e.plugins/main: trusted plugin is unavailable: psx.none"]
        got = err.splitlines()
        check(any(got[i:i + 2] == want for i in range(len(got))), f"no refusal lines:\n{err[-3000:]}")
        check("tty: BIOS: booting" not in err, "the guest ran after the plan was refused")

        shutil.rmtree(os.path.join(mods, "installed", "e2e.plugins"))
        put(mods, "e2e.core", CORE)
        put(mods, "e2e.user", USER)
        status, out, err = run(inst, "resolved")
        check(status == 0, f"resolved plan: exit status {status}\n{out[-2000:]}\n{err[-3000:]}")
        implicit = "morvex: mod feature e2e.core/core activated implicitly (required by e2e.user/main)"
        check(implicit in out.splitlines(), f"no implicit-feature line on standard output:\n{out[-2000:]}")
        check("cannot launch" not in err, err[-2000:])
        expect_in_order(err, [r"^tty: BIOS: booting cdrom:\\DEMO\.EXE;1$", r"^tty: DEMO: title hi 0$"])
    except Fail as e:
        print("FAIL", e)
        return 1
    finally:
        inst.cleanup()
    print("PASS the mod plan through morvex")
    return 0


if __name__ == "__main__":
    sys.exit(main())
