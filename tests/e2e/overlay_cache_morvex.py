#!/usr/bin/env python3
"""The demo's overlay cache as a player meets it with morvex itself: the program copied with its
toolchain into a folder of its own and the demo's game.toml beside it, then the README's example,
`morvex --headless --frames 900`, three times.

- The program's folder sits below a folder with a marker, so the project root is not game.toml's
  own folder (as in a checkout): the compiler is still handed the game.toml the program loaded.
- A start removes what a killed compiler run left in the cache (a work folder of a process that is
  gone), says so on one line, and keeps a work folder whose process still runs.
- No run leaves a ".build-*" folder of its own behind: a compile still at work at the end is
  waited for (one line says so) or stopped cleanly.
- Each run ends with one line on the overlay cache: how many calls ran natively, or why none did.
  A run of 900 frames takes about a second, so the capture that feeds the compiler may come only
  in the second run on a busy machine; the third calls the overlay natively. Every run prints the
  same TTY lines (native and interpreted overlay code agree).
"""
import argparse
import os
import re
import shutil
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from run_morvex import Fail, Install, check  # noqa: E402

FRAMES = 900
NATIVE = re.compile(r"^morvex: overlay cache: (\d+) overlay calls ran natively, from (\d+) compiled librar(y|ies)$")
NONE = re.compile(r"^morvex: overlay cache: no overlay call ran natively: (.+)$")


def build_folders(cache):
    found = []
    for base, dirs, _ in os.walk(cache):
        found += [os.path.relpath(os.path.join(base, d), cache) for d in dirs if d.startswith(".build-")]
    return sorted(found)


def dead_pid():
    p = subprocess.Popen(["true"])
    p.wait()
    return p.pid


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--morvex", required=True)
    ap.add_argument("--bios-dir", required=True)
    ap.add_argument("--game-toml", required=True)
    a = ap.parse_args()
    inst = Install(a)
    try:
        shutil.copy2(a.game_toml, os.path.join(inst.dir, "game.toml"))
        os.symlink(os.path.join(os.path.dirname(os.path.abspath(a.morvex)), "overlay_toolchain"),
                   os.path.join(inst.dir, "overlay_toolchain"))
        # A marker above the program's folder makes the project root the folder above game.toml's,
        # as a checkout does for the build tree the README's example runs in.
        open(os.path.join(inst.root, ".gitignore"), "w").close()
        cache = os.path.join(inst.dir, "cache")
        killed = os.path.join("old", ".build-%d-killed" % dead_pid())
        busy = os.path.join("old", ".build-%d-busy" % os.getpid())  # this test stands in for a running compiler
        for rel in (killed, busy):
            os.makedirs(os.path.join(cache, rel, "inside"))

        runs = []
        for n in (1, 2, 3):
            cards = os.path.join(inst.root, "cards %d" % n)
            status, out, err = inst.run(["--headless", "--memcard-dir", cards, "--frames", str(FRAMES)], timeout=300)
            check(status == 0, "run %d: exit status %d\n%s\n%s" % (n, status, out[-3000:], err[-3000:]))
            left = [f for f in build_folders(cache) if f != busy]
            check(not left, "run %d left %s in the cache" % (n, left))
            check(os.path.isdir(os.path.join(cache, busy)), "run %d removed the folder of a compiler still at work" % n)
            summary = [line for line in out.splitlines() if NATIVE.match(line) or NONE.match(line)]
            check(len(summary) == 1, "run %d: want one overlay cache line, got %s\n%s" % (n, summary, out[-3000:]))
            waits = [line for line in out.splitlines() if line.startswith("morvex: the overlay compiler ")]
            check(len(waits) <= 1 and all("did not finish" not in w for w in waits),
                  "run %d: the compile did not finish in the wait: %s" % (n, waits))
            tty = [line for line in err.splitlines() if line.startswith(("tty: DEMO:", "tty: OVERLAY:"))]
            runs.append((out, summary[0], tty))

        removed = [line for line in runs[0][0].splitlines() if line.startswith("morvex: removed ")]
        check(removed == ["morvex: removed 1 leftover of a compiler run that was stopped from %s" % cache],
              "the first start's leftover line: %s" % removed)
        check(not os.path.exists(os.path.join(cache, killed)), "the killed run's folder is still there")
        check(any(line.startswith("tty: OVERLAY: round 1 gems placed") for line in runs[0][2]),
              "the overlay did not run:\n%s" % "\n".join(runs[0][2]))
        m = NATIVE.match(runs[2][1])
        check(m and int(m.group(1)) > 0, "run 3 did not call the overlay natively; the three runs said:\n%s\n%s"
              % ("\n".join(r[1] for r in runs), runs[2][0][-3000:]))
        for n in (2, 3):
            check(runs[n - 1][2] == runs[0][2], "run %d's TTY differs from run 1's" % n)
        print("overlay cache: " + " | ".join(r[1] for r in runs))
    except Fail as e:
        print("FAIL", e)
        return 1
    finally:
        inst.cleanup()
    print("PASS overlay cache morvex")
    return 0


if __name__ == "__main__":
    sys.exit(main())
