#!/usr/bin/env python3
"""The demo disc through the real program with a translations/ folder beside its game.toml.

- One file with an entry for the demo's TTY text "DEMO: card empty" and its line feed, whose
  English is "Hi!": the load line counts it, and the TTY shows "Hi!" in full-width Shift-JIS
  where that text stood, with no line feed, so the next TTY text follows on its line.
- PSX_LANG=jp loads the entry but applies nothing: the original line comes.
- The player's settings.toml choosing another language reloads the tables once the disc is
  chosen, and that language's text is shown.
- A second file holding a value that is no table, and a third with a TOML syntax error, are
  skipped with one line each while the first still applies.
- Patches over the game's own text, inside the executable the text guard holds: an entry with
  `ram_addr` over "PRESS START" and a glyph label over "DEMO: title hi" (addresses found in the
  build's DEMO.EXE). The label's full-width "OK" and spaces are what the TTY then prints.
- A fatal signal sent to a running game: standard error names the crash report in one line
  and the report records the signal's fault.
Every run but the last ends at its frame limit with status 0."""
import argparse
import json
import os
import shutil
import signal
import struct
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from run_morvex import Fail, Install, check  # noqa: E402

FRAMES = 200  # boot, the card check and the title's first line
CARD_EMPTY = b"DEMO: card empty\n"
HI_FULL_WIDTH = bytes([0x82, 0x67, 0x82, 0x89, 0x81, 0x49])


def play(inst, name, env=None):
    """morvex headless for FRAMES frames with a card folder of its own; standard error as bytes."""
    work = os.path.join(inst.root, f"{name} work")
    cards = os.path.join(inst.root, f"{name} cards")
    os.makedirs(work)
    p = subprocess.run([inst.exe, "--headless", "--memcard-dir", cards, "--frames", str(FRAMES)], cwd=work,
                       env=inst.env(env), stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=120)
    err = p.stderr
    check(p.returncode == 0, f"{name}: exit status {p.returncode}\n{err[-3000:].decode(errors='replace')}")
    with open(os.path.join(work, "psx_last_run_report.json")) as f:
        report = json.load(f)
    check(report["exit_origin"] == "frame_limit" and report["frame"] == FRAMES,
          f"{name}: ended by {report['exit_origin']} at frame {report['frame']}")
    return err.splitlines()


def exe_address(exe, text):
    """The guest address of `text` in the PS-X EXE: its load address plus its offset past the
    2,048-byte header."""
    with open(exe, "rb") as f:
        data = f.read()
    at = data.find(text, 0x800)
    check(at > 0 and data.find(text, at + 1) < 0, f"{text!r} is not once in {exe}")
    return struct.unpack_from("<I", data, 0x18)[0] + at - 0x800


def full_width(codes):
    """Full-width Shift-JIS codes, low byte first, as the patches write them."""
    return b"".join(struct.pack("<H", c) for c in codes)


def patches_over_text(inst, folder, exe):
    press = exe_address(exe, b"PRESS START\0")
    title = exe_address(exe, b"DEMO: title hi %u")
    with open(os.path.join(folder, "patches.toml"), "w") as f:
        f.write(f'[[entry]]\nsrc_hex = "{b"PRESS START".hex()}"\nen = "12"\nram_addr = {press:#x}\n\n'
                f'[[glyph_label]]\naddr = {title:#x}\nsrc_hex = "{b"DEMO: title hi".hex()}"\nwidth = 14\n'
                'en = "OK"\n')
    err = play(inst, "patches over the game text")
    check(not any(line.startswith(b"morvex: fatal signal") for line in err), "a fatal signal")
    label = full_width([0x826E, 0x826A] + [0x8140] * 5)  # "ＯＫ" and five full-width spaces
    check(any(line.startswith(b"tty: ") and line.endswith(label + b" 0") for line in err),
          "the label is not what the TTY printed:\n" + b"\n".join(l for l in err if l.startswith(b"tty: ")).decode(
              errors="replace"))
    os.remove(os.path.join(folder, "patches.toml"))


def fatal_signal(inst):
    """SIGSEGV sent to the game once its title is up: status 1, the one line, the report."""
    work = os.path.join(inst.root, "signal work")
    os.makedirs(work)
    p = subprocess.Popen([inst.exe, "--headless", "--memcard-dir", os.path.join(inst.root, "signal cards")],
                         cwd=work, env=inst.env(None), stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    try:
        for line in p.stderr:
            if line.startswith(b"tty: ") and b"DEMO: title hi" in line:
                break
        p.send_signal(signal.SIGSEGV)
        rest = p.stderr.read()
        status = p.wait(timeout=60)
    finally:
        if p.poll() is None:
            p.kill()
            p.wait()
    report = os.path.join(work, "psx_last_run_report.json")
    lines = [line for line in rest.splitlines() if line.startswith(b"morvex: fatal signal")]
    check(status == 1, f"exit status {status} after SIGSEGV\n{rest[-2000:].decode(errors='replace')}")
    check(lines == [f"morvex: fatal signal 11 (SIGSEGV); crash report written to {report}".encode()],
          f"the fatal lines: {lines}")
    with open(report) as f:
        check(json.load(f)["reason"] == "seh", "the report does not record the fault")


def loaded_line(folder, files, lang, apply):
    return (f"[xlate] loaded 1 entries + 0 glyph-labels + 0 vram-patches + 0 msg-inplace from {files} file(s) "
            f"in {folder} (lang={lang} apply={apply})").encode()


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--morvex", required=True)
    ap.add_argument("--bios-dir", required=True)
    ap.add_argument("--game-toml", required=True)
    ap.add_argument("--demo-exe", required=True)
    a = ap.parse_args()
    inst = Install(a)
    try:
        shutil.copy2(a.game_toml, os.path.join(inst.dir, "game.toml"))
        folder = os.path.join(inst.dir, "translations")
        os.makedirs(folder)
        with open(os.path.join(folder, "demo.toml"), "w") as f:
            f.write(f'# the demo\'s first card line\n[[entry]]\nsrc_hex = "{CARD_EMPTY.hex()}"\nen = "Hi!"\n'
                    'de = "Ja"\n')

        err = play(inst, "english")
        check(loaded_line(folder, 1, "en", "on") in err, "no load line:\n" + b"\n".join(err[-40:]).decode(errors="replace"))
        tty = [line for line in err if line.startswith(b"tty: ")]
        check(b"tty: DEMO: card empty" not in tty, "the card line was not translated")
        check(b"tty: " + HI_FULL_WIDTH + b"DEMO: title hi 0" in tty,
              "no translated line before the title's:\n" + b"\n".join(tty).decode(errors="replace"))

        err = play(inst, "japanese", {"PSX_LANG": "jp"})
        check(loaded_line(folder, 1, "jp", "off") in err, "no load line for jp")
        check(b"tty: DEMO: card empty" in err and HI_FULL_WIDTH not in b"".join(err), "jp changed the card line")

        settings = os.path.join(inst.dir, "settings.toml")
        with open(settings, "w") as f:
            f.write('[localization]\nlanguage = "de"\n')
        err = play(inst, "settings language")
        at = err.index(loaded_line(folder, 1, "en", "on"))
        check(err[at + 1:].count(loaded_line(folder, 1, "de", "on")) == 1, "settings.toml did not switch to de")
        check(b"tty: \x82\x69\x82\x81DEMO: title hi 0" in err, "the German text is not shown")
        os.remove(settings)

        with open(os.path.join(folder, "not_tables.toml"), "w") as f:
            f.write("entry = [1, 2]\n")
        with open(os.path.join(folder, "broken.toml"), "w") as f:
            f.write('[[entry]\nsrc_hex = "41"\n')
        err = play(inst, "bad files")
        skipped = [line for line in err if line.startswith(b"[xlate] skipped ")]
        check(len(skipped) == 2, f"skipped lines: {skipped}")
        check(skipped[0].startswith(f"[xlate] skipped {folder}/broken.toml: ".encode()), f"{skipped[0]}")
        check(skipped[1] == f"[xlate] skipped {folder}/not_tables.toml: entry[0] is not a table".encode(),
              f"{skipped[1]}")
        check(loaded_line(folder, 1, "en", "on") in err, "the good file did not load beside the bad ones")
        check(b"tty: " + HI_FULL_WIDTH + b"DEMO: title hi 0" in err, "the good file's entry did not apply")
        os.remove(os.path.join(folder, "not_tables.toml"))
        os.remove(os.path.join(folder, "broken.toml"))

        patches_over_text(inst, folder, a.demo_exe)
        fatal_signal(inst)
    except Fail as e:
        print("FAIL", e)
        return 1
    finally:
        inst.cleanup()
    print("PASS translations through morvex")
    return 0


if __name__ == "__main__":
    sys.exit(main())
