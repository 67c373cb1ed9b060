#!/usr/bin/env python3
"""The demo disc through the real program: morvex started headless with no disc argument finds
the demo's game.toml beside it, boots the disc through the built-in BIOS and plays the attract
mode, the title with its XA music (whose level the game reads back from the CD input); the high
score it saves to the memory card is shown by the next run; a pad script (--pad-script) moves
the player away from every gem."""
import argparse
import os
import re
import shutil
import signal
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from run_morvex import Fail, Install, check, expect_in_order  # noqa: E402


def play_until(inst, cards, stop_rx, extra=(), deadline_s=240):
    """Runs morvex headless until a standard-error line matches stop_rx, then ends it with SIGTERM."""
    p = subprocess.Popen([inst.exe, "--headless", "--memcard-dir", cards, *extra], cwd=inst.work, env=inst.env(),
                         stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    seen = ""
    deadline = time.monotonic() + deadline_s
    try:
        while time.monotonic() < deadline:
            line = p.stderr.readline().decode(errors="replace")
            if not line:
                break
            seen += line
            if re.search(stop_rx, line):
                break
        p.send_signal(signal.SIGTERM)
        status = p.wait(timeout=60)
    finally:
        if p.poll() is None:
            p.kill()
            p.wait()
    check(re.search(stop_rx, seen, re.M), f"no line matching {stop_rx!r}:\n{seen[-3000:]}")
    check(status == 143, f"exit status {status} after SIGTERM")
    return seen


# The title music's XA channel 1 is synthesised at steady amplitudes, left 10,000 and right
# 3,000 (channel 0, not chosen by the filter, is left 2,000 and right 9,000). The game reads the
# CD input back from the SPU's capture areas a second into the title: the loudest samples must
# be channel 1's, within what ADPCM and the resampling to 44.1 kHz may lose or add.
XA_LEVELS = ((9000, 11000), (2500, 3500))


def check_xa_level(out):
    m = re.search(r"^tty: DEMO: xa level (\d+) (\d+)$", out, re.M)
    check(m, "no xa level line")
    for side, (lo, hi) in zip(("left", "right"), XA_LEVELS):
        v = int(m.group(1 if side == "left" else 2))
        check(lo <= v <= hi, f"XA title music {side} level {v}, expected {lo}..{hi} (channel 1 decoded)")


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--morvex", required=True)
    ap.add_argument("--bios-dir", required=True)
    ap.add_argument("--game-toml", required=True)
    a = ap.parse_args()
    inst = Install(a)
    try:
        shutil.copy2(a.game_toml, os.path.join(inst.dir, "game.toml"))
        cards = os.path.join(inst.root, "cards dir")
        first = play_until(inst, cards, r"^tty: DEMO: card saved hi \d+$")
        expect_in_order(first, [r"^tty: BIOS: booting cdrom:\\DEMO\.EXE;1$", r"^tty: DEMO: sound ready \d+ bytes$",
                                r"^tty: DEMO: title picture 300 macroblocks$", r"^tty: DEMO: card empty$",
                                r"^tty: DEMO: title hi 0$", r"^tty: DEMO: xa music channel 1$",
                                r"^tty: DEMO: xa level \d+ \d+$", r"^tty: DEMO: overlay loaded \d+ bytes$",
                                r"^tty: OVERLAY: round 1 gems placed 16$", r"^tty: DEMO: scene round 1$",
                                r"^tty: DEMO: music track 2$", r"^tty: DEMO: gem 1 score 10 frame \d+$",
                                r"^tty: DEMO: round 1 over score \d+$"])
        check_xa_level(first)
        score = re.search(r"^tty: DEMO: round 1 over score (\d+)$", first, re.M).group(1)
        check(f"tty: DEMO: card saved hi {score}" in first, f"the saved score is not the round's {score}")
        second = play_until(inst, cards, r"^tty: DEMO: title hi \d+$")
        expect_in_order(second, [rf"^tty: DEMO: card hi {score}$", rf"^tty: DEMO: title hi {score}$"])

        # A pad script holds up and left from the first frame: the player leaves for the far
        # corner, where no gem is ever placed, and the round ends without a point.
        script = os.path.join(inst.root, "away pad.txt")
        with open(script, "w") as f:
            f.write("# run to the far left corner and stay\n1 up+left\n")
        third = play_until(inst, os.path.join(inst.root, "cards 3"), r"^tty: DEMO: round 1 over score \d+$",
                           ("--pad-script", script))
        check("tty: DEMO: round 1 over score 0" in third and "tty: DEMO: gem" not in third,
              f"the scripted player scored:\n{third[-2000:]}")
    except Fail as e:
        print("FAIL", e)
        return 1
    finally:
        inst.cleanup()
    print("PASS demo through morvex")
    return 0


if __name__ == "__main__":
    sys.exit(main())
