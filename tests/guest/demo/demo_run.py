#!/usr/bin/env python3
"""Headless runs of the demo disc through the built-in BIOS under psx-run.

Scenarios:
  attract   the attract mode, natively and with PSX_FORCE_INTERP=1: each stage's TTY line, sound
            in the mix, and identical TTY, registers, cycles, RAM, video memory and sound output
            in both runs
  card      the high score saved by one run is read back and shown by the next, on a blank card
            the game formatted; on a card another game uses, the save takes the first free block
            and leaves the other save whole; a run killed right after it starts saving leaves a
            card whose directory is whole
  input     a pad script moves the player away from every gem: the round ends with score 0
  overlay   the overlay runs interpreted while the game runs compiled
  frames    a title frame and a scene frame recorded (GP0 stream, video memory before and after)
            and replayed through the test-only rasteriser model by --compare: the model's video
            memory must equal the one the runtime drew"""
import argparse
import json
import os
import re
import shutil
import signal
import subprocess
import sys

FRAMES = 900  # boot, title, one round of 600 frames, the save and the next title
STAGES = [r"^DEMO: sound ready \d+ bytes$", r"^DEMO: title picture 300 macroblocks$", r"^DEMO: title hi \d+$",
          r"^DEMO: xa music channel 1$", r"^DEMO: xa level \d+ \d+$",
          r"^DEMO: overlay loaded \d+ bytes$", r"^OVERLAY: round 1 gems placed 16$", r"^DEMO: scene round 1$",
          r"^DEMO: music track 2$", r"^DEMO: round 1 over score \d+$", r"^DEMO: card saved hi \d+$"]
COMPARED = ["exit_code", "end", "gpr", "hi", "lo", "sr", "cycles", "frames", "ram_sha256", "vram_sha256",
            "audio_frames", "audio_hash", "frame_crcs"]


class Run:
    def __init__(self, a, name, frames, interp=False, cards=None, script=None, fresh_cards=True, frame_crcs=False):
        self.dir = os.path.join(a.workdir, name)
        shutil.rmtree(self.dir, ignore_errors=True)
        os.makedirs(self.dir)
        self.cards = cards or self.dir
        if fresh_cards:
            for n in ("card1.mcd", "card2.mcd"):
                if os.path.exists(os.path.join(self.cards, n)):
                    os.remove(os.path.join(self.cards, n))
        self.cmd = [a.driver, "--bios", a.bios, "--disc", a.disc, "--cards", self.cards, "--frames", str(frames),
                    "--dump-json", os.path.join(self.dir, "dump.json")]
        self.cmd += ["--frame-crcs"] if frame_crcs else []
        self.cmd += ["--pad-script", script] if script else ["--pad"]
        self.env = dict(os.environ)
        self.env.pop("PSX_FORCE_INTERP", None)
        if interp:
            self.env["PSX_FORCE_INTERP"] = "1"

    def run(self):
        p = subprocess.run(self.cmd, cwd=self.dir, env=self.env, capture_output=True, timeout=600)
        self.status, self.out = p.returncode, p.stdout.decode(errors="replace")
        self.err = p.stderr.decode(errors="replace")
        dump = os.path.join(self.dir, "dump.json")
        self.dump = json.load(open(dump)) if os.path.exists(dump) else None
        return self


errors = []


def check(cond, what):
    if not cond:
        errors.append(what)
    return cond


def expect_ok(r, name):
    check(r.status == 0, f"{name}: exit status {r.status}\n{r.out}{r.err[-2000:]}")
    check(r.dump is not None and r.dump["end"] == "frame_limit", f"{name}: did not end at the frame limit")


def score_of(out):
    m = re.search(r"^DEMO: round 1 over score (\d+)$", out, re.M)
    return int(m.group(1)) if m else None


def attract(a):
    native = Run(a, "native", FRAMES, frame_crcs=True).run()
    interp = Run(a, "interp", FRAMES, interp=True, frame_crcs=True).run()
    for name, r in (("native", native), ("interpreted", interp)):
        expect_ok(r, name)
        for rx in STAGES:
            check(re.search(rx, r.out, re.M), f"{name}: no line matching {rx!r}\n{r.out}")
    score = score_of(native.out)
    check(score is not None and score > 0, f"the attract mode scored {score}")
    check(f"DEMO: card saved hi {score}" in native.out, "the card line does not carry the round's score")
    # the pickup and start sounds reach the mix: 800 frames of 44.1 kHz output, not silence
    if native.dump:
        check(native.dump["audio_frames"] >= FRAMES * 735 - 1470, f"{native.dump['audio_frames']} sound frames")
        check(native.dump["audio_peak"] > 2000, f"the loudest sample is {native.dump['audio_peak']}")
    check(native.out == interp.out, "TTY output differs:\n--- native\n" + native.out + "--- interpreted\n" + interp.out)
    if native.dump and interp.dump:
        crcs = native.dump["frame_crcs"]
        check(len(crcs) == FRAMES, f"{len(crcs)} frame CRCs for {FRAMES} frames")
        check(len(set(crcs)) > 1, "video memory never changed between frames")
        for k in COMPARED:
            check(native.dump[k] == interp.dump[k], f"{k}: native {native.dump[k]}, interpreted {interp.dump[k]}")
    sys.stdout.write(native.out)


def card(a):
    cards = os.path.join(a.workdir, "cards")
    shutil.rmtree(cards, ignore_errors=True)
    os.makedirs(cards)
    with open(os.path.join(cards, "card1.mcd"), "wb") as f:
        f.write(bytes(131072))  # a blank card, never formatted
    first = Run(a, "first", FRAMES, cards=cards, fresh_cards=False).run()
    expect_ok(first, "first run")
    check("DEMO: card empty" in first.out, "a blank card held a high score")
    check("DEMO: card formatted" in first.out, f"the blank card was not formatted\n{first.out}")
    score = score_of(first.out)
    check(f"DEMO: card saved hi {score}" in first.out, f"the first run saved no high score\n{first.out}")
    second = Run(a, "second", 200, cards=cards, fresh_cards=False).run()
    expect_ok(second, "second run")
    check(f"DEMO: card hi {score}" in second.out and f"DEMO: title hi {score}" in second.out,
          f"the second run does not show the saved high score {score}\n{second.out}")
    img = check_card_image(os.path.join(cards, "card1.mcd"), score)
    if img:
        check_formatted(img, "card1.mcd")
        check(save_block(img) == 1, f"the save on a fresh card is in block {save_block(img)}, not block 1")

    # A card another game uses: its two-block save in blocks 1 and 2 (the second block is not a
    # save of its own, so a directory search does not list it) and a deleted save in block 3.
    shared = os.path.join(a.workdir, "shared_cards")
    shutil.rmtree(shared, ignore_errors=True)
    os.makedirs(shared)
    other = shared_card()
    with open(os.path.join(shared, "card1.mcd"), "wb") as f:
        f.write(other)
    r = Run(a, "shared", FRAMES, cards=shared, fresh_cards=False).run()
    expect_ok(r, "run on a shared card")
    check("DEMO: card empty" in r.out and "DEMO: card formatted" not in r.out,
          f"the other game's card was taken for ours or formatted\n{r.out}")
    img = check_card_image(os.path.join(shared, "card1.mcd"), score_of(r.out))
    if img:
        check(save_block(img) == 3, f"the save went to block {save_block(img)}; block 3 (deleted) is the first free")
        for n in list(range(0, 3)) + list(range(64, 192)):
            if img[n * 128:(n + 1) * 128] != other[n * 128:(n + 1) * 128]:
                check(False, f"frame {n} of the other game's save changed")
                break

    # Killed as soon as the round ends, while the save is under way: the card must stay whole.
    killed = Run(a, "killed", FRAMES)
    p = subprocess.Popen(killed.cmd, cwd=killed.dir, env=killed.env, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    for line in p.stdout:
        if line.startswith(b"DEMO: round 1 over"):
            p.send_signal(signal.SIGKILL)
            break
    p.wait(timeout=600)
    check_card_image(os.path.join(killed.cards, "card1.mcd"), None)


def xor_frame(body):
    x = 0
    for b in body[:127]:
        x ^= b
    return bytes(body[:127]) + bytes([x])


def shared_card():
    """A formatted card as the console's format lays it out, holding another game's two-block
    save (first block 0x51 linking to block 2, last block 0x53) and a deleted save in block 3."""
    img = bytearray(131072)
    header = xor_frame(b"MC" + bytes(126))
    img[0:128] = header
    img[63 * 128:64 * 128] = header
    for n in range(1, 16):
        d = bytearray(128)
        if n == 1:
            d[0] = 0x51
            d[4:8] = (16384).to_bytes(4, "little")
            d[8:10] = (1).to_bytes(2, "little")  # next: block 2 (blocks counted from 0)
            d[10:27] = b"BASLUS-00000OTHER"
        elif n == 2:
            d[0] = 0x53
            d[8:10] = b"\xff\xff"
        elif n == 3:
            d[0] = 0xA1
            d[8:10] = b"\xff\xff"
            d[10:27] = b"BASLUS-00000GONE!"
        else:
            d[0] = 0xA0
            d[8:10] = b"\xff\xff"
        img[n * 128:(n + 1) * 128] = xor_frame(d)
    for n in range(16, 36):
        img[n * 128:(n + 1) * 128] = xor_frame(b"\xff" * 4 + bytes(4) + b"\xff\xff" + bytes(118))
    for i in range(64 * 128, 192 * 128):
        img[i] = (i * 7 + 3) & 0xFF  # the other game's data
    return bytes(img)


def save_block(img):
    for n in range(1, 16):
        f = img[n * 128:(n + 1) * 128]
        if f[0] == 0x51 and f[10:30].rstrip(b"\0") == b"BAMVRX-00021HISCORE":
            return n
    return None


def check_formatted(img, name):
    """What a format leaves besides the directory: the broken-sector list (twenty frames naming
    no sector, sector 0xFFFFFFFF, next 0xFFFF) and the write-test frame, a copy of the header."""
    for n in range(16, 36):
        f = img[n * 128:(n + 1) * 128]
        check(f == xor_frame(b"\xff" * 4 + bytes(4) + b"\xff\xff" + bytes(118)), f"{name}: broken-sector frame {n}")
    check(img[63 * 128:64 * 128] == img[0:128], f"{name}: the write-test frame is not the header")


def check_card_image(path, score):
    """Reads the card as the console's format defines it: an "MC" header frame, fifteen
    directory frames with XOR checksums, and our save's data frame when an entry names it.
    Answers the image."""
    try:
        img = open(path, "rb").read()
    except OSError as e:
        check(False, f"{path}: {e}")
        return None
    check(len(img) == 131072, f"{path}: {len(img)} bytes")

    def frame(n):
        return img[n * 128:(n + 1) * 128]

    def xor_ok(f):
        x = 0
        for b in f[:127]:
            x ^= b
        return x == f[127]

    if score is None and frame(0)[:2] != b"MC":
        return img  # killed before the format finished: the header, written last, marks it unformatted
    check(frame(0)[:2] == b"MC" and xor_ok(frame(0)), f"{path}: header frame")
    found = None
    for n in range(1, 16):
        f = frame(n)
        check(xor_ok(f), f"{path}: directory frame {n} checksum")
        check(f[0] in (0xA0, 0x51, 0x52, 0x53, 0xA1, 0xA2, 0xA3), f"{path}: directory frame {n} state {f[0]:#x}")
        if f[0] == 0x51 and f[10:30].rstrip(b"\0") == b"BAMVRX-00021HISCORE":
            found = n
    if score is None:
        if found is None:
            return img  # killed before the entry was written: the card simply holds no save yet
    if check(found is not None, f"{path}: no save entry"):
        data = frame(found * 64 + 2)
        magic, value, inverse = (int.from_bytes(data[i:i + 4], "little") for i in (0, 4, 8))
        check(magic == 0x4948564D and inverse == value ^ 0xFFFFFFFF, f"{path}: save data frame")
        if score is not None:
            check(value == score, f"{path}: saved {value}, expected {score}")
    return img


def input_run(a):
    script = os.path.join(a.workdir, "away.pad")
    os.makedirs(a.workdir, exist_ok=True)
    with open(script, "w") as f:
        # Start skips the title; then the player walks to the far corner and stays there, where
        # no gem is ever placed (gems stay within 768 units of the middle, reach is 110).
        f.write("# skip the title, then run up and to the left\n"
                "120 start\n"
                "130 -\n"
                "200 up+left\n"
                "500 - 0 0\n")  # the analog stick pushed up and left from here on
    r = Run(a, "input", FRAMES, script=script).run()
    expect_ok(r, "scripted run")
    check(score_of(r.out) == 0, f"the scripted player scored {score_of(r.out)}\n{r.out}")
    check("DEMO: gem" not in r.out, "a gem was collected")


def overlay(a):
    before = Run(a, "before_overlay", 150).run()
    after = Run(a, "after_overlay", 400).run()
    for name, r in (("before", before), ("after", after)):
        expect_ok(r, name)
    check("overlay loaded" not in before.out and "DEMO: title" in before.out, f"frame 150 is not the title\n{before.out}")
    check("OVERLAY: round 1" in after.out, "the overlay did not run")
    if before.dump and after.dump:
        interpreted = after.dump["interpreted_instructions"] - before.dump["interpreted_instructions"]
        compiled = after.dump["native_dispatches"] - before.dump["native_dispatches"]
        # The overlay's gem loop alone is well over 300 instructions; the game itself adds none. The
        # overlay's 18 calls of a frame run at most 600 instructions (its code is 149 words and
        # loops only in the gem placement), so more than that a frame would be the game's own.
        check(interpreted >= 300, f"{interpreted} instructions interpreted after the overlay was loaded")
        check(interpreted <= 600 * (400 - 150), f"{interpreted} instructions interpreted: more than the overlay runs")
        check(compiled > interpreted, f"the game made {compiled} compiled dispatches")
        print(f"after the title: {compiled} compiled dispatches, {interpreted} interpreted instructions")


def frames(a):
    for name, frame, stage in (("title", 150, "DEMO: title hi"), ("scene", 400, "DEMO: scene round 1")):
        rec = os.path.join(a.workdir, name, "frame.gp0")
        r = Run(a, name, frame + 1)
        r.cmd += ["--record-gp0", f"{frame}:{rec}"]
        r.run()
        expect_ok(r, name)
        check(stage in r.out, f"frame {frame} is not in the {name}\n{r.out}")
        p = subprocess.run([a.compare, rec], capture_output=True, timeout=120)
        out = p.stdout.decode(errors="replace") + p.stderr.decode(errors="replace")
        print(out, end="")
        check(p.returncode == 0, f"{name} frame {frame}: the runtime and the model differ\n{out}")


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--driver", required=True)
    ap.add_argument("--bios", required=True)
    ap.add_argument("--disc", required=True)
    ap.add_argument("--workdir", required=True)
    ap.add_argument("--compare", help="the frame replay program (frames)")
    ap.add_argument("scenario", choices=["attract", "card", "input", "overlay", "frames"])
    a = ap.parse_args()
    {"attract": attract, "card": card, "input": input_run, "overlay": overlay, "frames": frames}[a.scenario](a)
    for e in errors:
        print("FAIL", e)
    return 1 if errors else 0


if __name__ == "__main__":
    sys.exit(main())
