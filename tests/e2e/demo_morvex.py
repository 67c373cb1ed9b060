#!/usr/bin/env python3
"""The demo disc through the real program: morvex started headless with no disc argument finds
the demo's game.toml beside it, boots the disc through the built-in BIOS and plays the attract
mode for a fixed number of frames (--frames), then shuts down by itself with status 0.

- Each stage prints its TTY line: the title with its XA music (whose level the game reads back
  from the CD input), the overlay, the round with its CD-DA track, the card save.
- The same run with PSX_FORCE_INTERP=1 prints the same TTY and ends with the same registers,
  the same RAM around them and the same memory card, as the program's exit report and the card
  file show them.
- The high score saved to the card is shown by the next run.
- A pad script (--pad-script) moves the player away from every gem.
- The demo's .chd plays exactly as its .cue does.
- A --frames value that is not a whole number from 1 up is refused before anything starts.
- A save and a load asked by a pad script, with the post-load probe on: its lines after the load
  report the guest's cycles, stores, GPU commands, interrupt checks and interrupts of each frame."""
import argparse
import json
import os
import re
import shutil
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from run_morvex import Fail, Install, check, expect_in_order  # noqa: E402

FRAMES = 900  # boot, title, one round of 600 frames, the save and the next title
STAGES = [r"^tty: BIOS: booting cdrom:\\DEMO\.EXE;1$", r"^tty: DEMO: sound ready \d+ bytes$",
          r"^tty: DEMO: title picture 300 macroblocks$", r"^tty: DEMO: card empty$",
          r"^tty: DEMO: title hi 0$", r"^tty: DEMO: xa music channel 1$",
          r"^tty: DEMO: xa level \d+ \d+$", r"^tty: DEMO: overlay loaded \d+ bytes$",
          r"^tty: OVERLAY: round 1 gems placed 16$", r"^tty: DEMO: scene round 1$",
          r"^tty: DEMO: music track 2$", r"^tty: DEMO: gem 1 score 10 frame \d+$",
          r"^tty: DEMO: round 1 over score \d+$", r"^tty: DEMO: card saved hi \d+$"]


class Played:
    def __init__(self, err, report, card):
        self.err, self.report, self.card = err, report, card
        self.tty = [line for line in err.splitlines() if line.startswith("tty: ")]


def play(inst, name, frames, extra=(), env=None):
    """Runs morvex headless for `frames` vertical blanks in a work folder and a card folder of its
    own; the run must end by itself with status 0 at that frame."""
    work = os.path.join(inst.root, f"{name} work")
    cards = os.path.join(inst.root, f"{name} cards")
    os.makedirs(work)
    status, out, err = inst.run(["--headless", "--memcard-dir", cards, "--frames", str(frames), *extra], env=env,
                                cwd=work, timeout=120)
    check(status == 0, f"{name}: exit status {status}\n{out[-2000:]}\n{err[-3000:]}")
    with open(os.path.join(work, "psx_last_run_report.json")) as f:
        report = json.load(f)
    check(report["exit_origin"] == "frame_limit" and report["frame"] == frames,
          f"{name}: ended by {report['exit_origin']} at frame {report['frame']}, not by the limit at {frames}")
    card = os.path.join(cards, "card1.mcd")
    return Played(err, report, open(card, "rb").read() if os.path.exists(card) else None)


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


# The registers of the exit report. Its pc is left out: compiled code keeps the guest pc in the
# host's own flow and leaves the record's pc unset, where the interpreter writes it; epc holds
# where the guest was stopped in both.
REGISTERS = ("gpr", "hi", "lo", "sr", "cause", "epc")


def check_same(a, b, what):
    check(a.tty == b.tty, f"{what}: TTY differs:\n" + "\n".join(a.tty) + "\n---\n" + "\n".join(b.tty))
    for key in REGISTERS:
        check(a.report["cpu"][key] == b.report["cpu"][key],
              f"{what}: {key} differs: {a.report['cpu'][key]} / {b.report['cpu'][key]}")
    check(a.report["ram_peeks"] == b.report["ram_peeks"], f"{what}: the RAM around the registers differs")
    check(a.card is not None and a.card == b.card, f"{what}: the memory cards differ")


def probe_fields(line):
    """The key=value fields of a post-load probe line, the groups such as chk(e=.. irq=..) flattened."""
    fields = {}
    for group, inner in re.findall(r"(\w+)\(([^)]*)\)", line):
        for kv in inner.split():
            k, v = kv.split("=", 1)
            fields[f"{group}.{k}"] = v
    for k, v in re.findall(r"(?:^|\s)(\w+)=(\S+)", re.sub(r"\w+\([^)]*\)", "", line)):
        fields[k] = v
    return fields


def check_post_load_probe(inst):
    """A save and a load asked by the pad script, as the hotkeys ask them, with the post-load probe
    on: its 300 lines after the load carry what the machine did in each frame."""
    script = os.path.join(inst.root, "save and load.txt")
    with open(script, "w") as f:
        f.write("400 save 0\n600 load 0\n")
    run = play(inst, "probe", 950, ("--pad-script", script), env={"PSX_POST_LOAD_PROBE": "1"})
    expect_in_order(run.err, [r"^savestate: SAVED slot 0 ", r"^savestate: post_load_probe armed \(300 vblanks",
                              r"^savestate: LOADED slot 0 ", r"^post_load_probe #1: ",
                              r"^post_load_probe DONE: n=300 "])
    lines = re.findall(r"^post_load_probe #(\d+): (.*)$", run.err, re.M)
    numbers = [int(n) for n, _ in lines]
    # Every line up to 32, then every fifteenth, and the last: the GPU never stalls here.
    check(numbers == list(range(1, 33)) + list(range(45, 300, 15)) + [300], f"probe lines {numbers}")
    # Each frame after the load runs a whole video frame of guest time, stores to RAM, checks for
    # interrupts, services the devices and takes its vertical-blank interrupt.
    for n, line in lines[1:]:
        f = probe_fields(line)
        for key in ("cyc", "stores", "gp0", "chk.e", "adv.svc", "vb.r", "vb.d", "vb.a"):
            check(int(f[key]) > 0, f"probe #{n}: {key} is 0: {line}")
        check(f["fb"] == "320x240@(0,0)" or f["fb"] == "320x240@(0,256)", f"probe #{n}: display {f['fb']}")
        check(f["iec"] == "1" and f["im2"] == "1", f"probe #{n}: interrupts masked: {line}")
    check(any(int(probe_fields(line)["idle_skip.n"]) > 0 for _, line in lines), "no idle skip seen")
    check(run.tty[-1].startswith("tty: DEMO:"), "the game did not go on after the load")


# Refused before the program starts anything: the message names the value given.
BAD_FRAMES = [
    ["--frames", "0"],                        # no frame to run
    ["--frames", "-5"],                       # negative
    ["--frames", "12x"],                      # not all digits
    ["--frames", "18446744073709551616"],     # one more than the largest 64-bit count
    ["--frames"],                             # no value at all: the run would never end
]


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--morvex", required=True)
    ap.add_argument("--bios-dir", required=True)
    ap.add_argument("--game-toml", required=True)
    ap.add_argument("--chd", required=True)
    a = ap.parse_args()
    inst = Install(a)
    try:
        shutil.copy2(a.game_toml, os.path.join(inst.dir, "game.toml"))
        first = play(inst, "attract", FRAMES)
        expect_in_order(first.err, STAGES)
        check_xa_level(first.err)
        score = re.search(r"^tty: DEMO: round 1 over score (\d+)$", first.err, re.M).group(1)
        check(int(score) > 0, "the attract mode collected no gem")
        check(f"tty: DEMO: card saved hi {score}" in first.err, f"the saved score is not the round's {score}")

        interp = play(inst, "interpreted", FRAMES, env={"PSX_FORCE_INTERP": "1"})
        check_same(first, interp, "compiled and interpreted")

        # The first run's card, read back by a short run that ends on the title.
        shutil.copytree(os.path.join(inst.root, "attract cards"), os.path.join(inst.root, "again cards"))
        again = play(inst, "again", 200)
        expect_in_order(again.err, [rf"^tty: DEMO: card hi {score}$", rf"^tty: DEMO: title hi {score}$"])

        # A pad script holds up and left from the first frame: the player leaves for the far
        # corner, where no gem is ever placed, and the round ends without a point.
        script = os.path.join(inst.root, "away pad.txt")
        with open(script, "w") as f:
            f.write("# run to the far left corner and stay\n1 up+left\n")
        away = play(inst, "away", FRAMES, ("--pad-script", script))
        check("tty: DEMO: round 1 over score 0" in away.err and "tty: DEMO: gem" not in away.err,
              f"the scripted player scored:\n{away.err[-2000:]}")

        check_post_load_probe(inst)

        chd = play(inst, "chd", FRAMES, ("--disc", a.chd))
        check_same(first, chd, "the .cue and the .chd")

        for args in BAD_FRAMES:
            status, out, err = inst.run(["--headless", *args])
            value = args[1] if len(args) > 1 else ""
            want = f'morvex: --frames needs a whole number of frames from 1 up, not "{value}"'
            check(status == 1 and want in err.splitlines(), f"{args}: status {status}\n{err[-2000:]}")
            check("tty:" not in err and "loading BIOS" not in out, f"{args}: the program started anyway")
    except Fail as e:
        print("FAIL", e)
        return 1
    finally:
        inst.cleanup()
    print("PASS demo through morvex")
    return 0


if __name__ == "__main__":
    sys.exit(main())
