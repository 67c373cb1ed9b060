#!/usr/bin/env python3
"""Files a player or a package hands the program, through morvex headless on the demo disc, each
replaced in turn by a named pipe nobody writes to, by a link to /dev/zero and by a sparse file
larger than any reader takes. Every reader must refuse at once with the file named ("<path>: is
not a regular file", "<path>: is larger than N bytes", N the bound of its kind) and either stop
with status 1 (where the program cannot go on) or go on without the file. A run that was given a
pipe still ends on SIGTERM.
"""
import argparse
import os
import re
import shutil
import signal
import subprocess
import sys
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from run_morvex import Fail, Install, check, toml_value  # noqa: E402

HUGE = 5 << 30  # sparse: larger than every bound, costs no disk
MIB = 1 << 20


class Timed:
    """morvex in the background; the time each standard-error line arrived, from the start."""

    def __init__(self, inst, args, env, cwd):
        self.t0 = time.monotonic()
        self.lines = []
        self.p = subprocess.Popen([inst.exe, "--headless", *args], cwd=cwd, env=inst.env(env), stdout=subprocess.PIPE,
                                  stderr=subprocess.PIPE)
        self.out = []
        threading.Thread(target=self.pump, args=(self.p.stderr, self.lines), daemon=True).start()
        threading.Thread(target=self.pump, args=(self.p.stdout, self.out), daemon=True).start()

    def pump(self, stream, into):
        for raw in stream:
            into.append((time.monotonic() - self.t0, raw.decode(errors="replace").rstrip("\n")))

    def first(self, rx, timeout):
        """(arrival time, line) of the first line of either stream matching rx, or None."""
        deadline = time.monotonic() + timeout
        ended_at = None
        while time.monotonic() < deadline:
            for t, line in list(self.lines) + list(self.out):
                if re.search(rx, line):
                    return t, line
            if self.p.poll() is not None:
                ended_at = ended_at or time.monotonic()
                if time.monotonic() - ended_at > 1.0:  # the pumps have had the last lines
                    return None
            time.sleep(0.05)
        return None

    def finish(self, timeout=120):
        try:
            return self.p.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            self.p.kill()
            self.p.wait()
            raise Fail("the run did not end")

    def text(self):
        return "\n".join(line for _, line in self.lines[-40:])


def make(kind, path):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    if os.path.lexists(path):
        os.remove(path)
    if kind == "pipe":
        os.mkfifo(path)
    elif kind == "zero":
        os.symlink("/dev/zero", path)
    else:
        with open(path, "wb") as f:
            f.truncate(HUGE)


def reason(kind, bound):
    return "is not a regular file" if kind != "big" else f"is larger than {bound} bytes"


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--morvex", required=True)
    ap.add_argument("--bios-dir", required=True)
    ap.add_argument("--game-toml", required=True)
    a = ap.parse_args()
    inst = Install(a)
    try:
        game = os.path.join(inst.dir, "game.toml")
        shutil.copy2(a.game_toml, game)
        text = open(a.game_toml).read()
        cue = toml_value(text, "discs")
        mods = os.path.join(inst.dir, "mods")
        pkg = os.path.join(mods, "installed", "t.files", "1.0.0")
        os.makedirs(pkg)
        with open(os.path.join(pkg, "manifest.toml"), "w") as f:
            f.write('format_version = 7\nid = "t.files"\nversion = "1.0.0"\nname = "t"\n\n[[target]]\ngame_id = "*"\n\n'
                    '[[feature]]\nid = "f"\nname = "F"\n\n'
                    '[[overlay]]\nfeature = "f"\ntarget = "disc_user"\noffset = 0\nfile = "payload.bin"\n'
                    'sha256 = "' + "0" * 64 + '"\n')
        translations = os.path.join(inst.dir, "translations")
        pack = os.path.join(inst.root, "pack")
        os.makedirs(pack)
        with open(os.path.join(pack, "00000000-00000000.png"), "wb") as f:
            f.write(b"\x89PNG")
        tessel = os.path.join(inst.root, "tessel pack")
        os.makedirs(os.path.join(tessel, "replacements"))
        frames = ["--frames", "2"]

        # (what, the file, its bound, arguments, environment, status 1 when the run cannot go on,
        #  the line's pattern around "<path>: <reason>")
        cases = [
            ("game.toml", os.path.join(inst.root, "other game.toml"), 4 * MIB,
             lambda p: ["--game", p], {}, True, "^morvex: failed to load --game {p}: {msg}$"),
            ("settings.toml", os.path.join(inst.dir, "settings.toml"), 1 * MIB,
             lambda p: frames, {}, False, "^Settings file ignored: {msg}, so settings.toml was ignored this run\\.$"),
            ("brindle-port.ini", os.path.join(inst.dir, "brindle-port.ini"), 1 * MIB,
             lambda p: frames, {}, False, "^morvex: {msg}; the port settings keep their defaults$"),
            ("config.ini", os.path.join(inst.dir, "config.ini"), 1 * MIB,
             lambda p: frames, {}, False, "^morvex: {msg}; the hotkeys keep their defaults$"),
            ("manifest.toml", os.path.join(pkg, "manifest.toml"), 4 * MIB,
             lambda p: frames, {}, False, "^morvex: mod manifest ignored: {msg}$"),
            ("payload", os.path.join(pkg, "payload.bin"), 256 * MIB,
             lambda p: frames, {}, False, "^morvex: mod manifest ignored: {m}: {msg}$"),
            ("state.toml", os.path.join(mods, "state.toml"), 16 * MIB,
             lambda p: frames, {}, False, "^morvex: mods unavailable: {msg}$"),
            ("cue sheet", os.path.join(inst.root, "disc.cue"), 1 * MIB,
             lambda p: ["--disc", p], {}, True, "{msg}"),
            ("disc image", os.path.join(inst.root, "disc.bin"), 4 << 30,
             lambda p: ["--disc", p], {}, True, "{msg}"),
            ("pad script", os.path.join(inst.root, "pad.txt"), 64 * MIB,
             lambda p: ["--pad-script", p, *frames], {}, True, "^morvex: {msg}$"),
            ("translation", os.path.join(translations, "a.toml"), 16 * MIB,
             lambda p: frames, {}, False, "^\\[xlate\\] skipped {p}: {r}$"),
            ("Hashes.ini", os.path.join(pack, "Hashes.ini"), 64 * MIB,
             lambda p: frames, {"PS1_BRINDLE_HD_TEXTURE_ROOT": pack}, False,
             "^morvex: {msg}; the pack's texture names are not used$"),
            ("config.yaml", os.path.join(tessel, "config.yaml"), 1 * MIB,
             lambda p: frames, {"PS1_BRINDLE_HD_TEXTURE_ROOT": tessel}, False, "^morvex: texture pack: {msg}$"),
        ]
        manifest = os.path.join(pkg, "manifest.toml")
        for what, target, bound, args, env, stops, pattern in cases:
            for kind in ("pipe", "zero", "big"):
                saved = open(target, "rb").read() if what == "manifest.toml" else None
                make(kind, target)
                r = reason(kind, bound)
                msg = re.escape(f"{target}: {r}")
                rx = pattern.format(p=re.escape(target), msg=msg, r=re.escape(r), m=re.escape(manifest))
                run = Timed(inst, args(target), env, inst.work)
                hit = run.first(rx, 10)
                name = f"{what} as {kind}"
                try:
                    status = run.finish()
                except Fail:
                    raise Fail(f"{name}: the run did not end\n{run.text()}")
                check(hit, f"{name}: no line {rx!r}; status {status}\n{run.text()}")
                check(hit[0] < 2.0, f"{name}: the refusal took {hit[0]:.2f} s")
                check((status == 1) if stops else (status == 0), f"{name}: status {status}\n{run.text()}")
                os.remove(target)
                if saved is not None:
                    with open(target, "wb") as f:
                        f.write(saved)

        # A pipe given, the run goes on and still ends on SIGTERM.
        make("pipe", os.path.join(inst.dir, "settings.toml"))
        run = Timed(inst, [], {}, inst.work)
        check(run.first(r"^Settings file ignored: ", 10), f"SIGTERM run: no refusal\n{run.text()}")
        check(run.first(r"^tty: DEMO: title hi 0$", 120), f"SIGTERM run: the game did not start\n{run.text()}")
        run.p.send_signal(signal.SIGTERM)
        status = run.finish(timeout=30)
        check(status == 143, f"exit status {status} after SIGTERM")
        print("PASS every reader refuses what is not a regular file or too large, naming it")
        return 0
    except Fail as e:
        print("FAIL", e)
        return 1
    finally:
        if not os.environ.get("MORVEX_E2E_KEEP"):
            inst.cleanup()


if __name__ == "__main__":
    sys.exit(main())
