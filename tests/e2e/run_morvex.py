#!/usr/bin/env python3
"""End-to-end cases of the morvex program. Each case copies the program and its bios/ folder into
a fresh temporary folder whose name holds a space, runs it there headless (DISPLAY unset) and
checks its exit status, its output lines and the files it leaves."""
import argparse
import hashlib
import json
import os
import re
import shutil
import struct
import signal
import subprocess
import sys
import tempfile
import time
import zlib

SECTOR = 200  # the card sector the disc's program writes: byte i = (i * 11 + 5) & 0xFF
BUILD_LINE = r"^PS1_BRINDLE_BUILD:[0-9a-f]{64}$"


class Fail(Exception):
    pass


def check(cond, msg):
    if not cond:
        raise Fail(msg)


def sha(data):
    return hashlib.sha256(data).hexdigest()


def toml_value(text, key):
    """A string value of a TOML key, or the first string of its list."""
    m = re.search(r'^%s = "([^"]*)"' % key, text, re.M) or re.search(r'^%s = \["([^"]*)"' % key, text, re.M)
    return m.group(1)


def isoinfo_extent(iso, name):
    """(first sector, size) of a file of the root directory, from isoinfo's listing."""
    listing = subprocess.run(["isoinfo", "-l", "-i", iso], capture_output=True, check=True, text=True).stdout
    m = re.search(r"\s(\d+)\s+\w{3}\s+\d+\s+\d{4}\s+\[\s*(\d+)\s+\d+\]\s+%s;1\s*$" % re.escape(name), listing, re.M)
    check(m, f"isoinfo does not list {name}:\n{listing}")
    return int(m.group(2)), int(m.group(1))


class Install:
    """The program and its bios/ folder in a temporary folder with a space in its name."""

    def __init__(self, a):
        self.root = tempfile.mkdtemp(prefix="morvex e2e ")
        self.dir = os.path.join(self.root, "game dir")
        os.makedirs(os.path.join(self.dir, "bios"))
        self.exe = os.path.join(self.dir, "morvex")
        shutil.copy2(a.morvex, self.exe)
        shutil.copy2(os.path.join(a.bios_dir, "openbios.bin"), os.path.join(self.dir, "bios", "openbios.bin"))
        self.work = os.path.join(self.root, "work dir")
        os.makedirs(self.work)

    def env(self, extra=None):
        env = {k: v for k, v in os.environ.items() if not k.startswith(("PSX_", "PS1_"))}
        env.pop("DISPLAY", None)
        env.pop("WAYLAND_DISPLAY", None)
        env.update(extra or {})
        return env

    def run(self, args, env=None, cwd=None, timeout=240):
        p = subprocess.run([self.exe] + args, cwd=cwd or self.work, env=self.env(env), stdout=subprocess.PIPE,
                           stderr=subprocess.PIPE, timeout=timeout)
        return p.returncode, p.stdout.decode(errors="replace"), p.stderr.decode(errors="replace")

    def cleanup(self):
        shutil.rmtree(self.root, ignore_errors=True)


def lines(text):
    return text.splitlines()


def expect_in_order(out, patterns):
    """Each pattern matches a whole line, after the line that matched the previous one."""
    ls = lines(out)
    at = 0
    for pat in patterns:
        rx = re.compile(pat)
        while at < len(ls) and not rx.search(ls[at]):
            at += 1
        check(at < len(ls), f"no line matching {pat!r} in order in:\n{out}")
        at += 1


def expect_boot(inst, status, out, err, cards):
    check(status == 0, f"exit status {status}\n{out}\n{err[-3000:]}")
    expect_in_order(out, [
        BUILD_LINE, r"^PS1_PGXP_HOOKS:1$", r"^PS1_NATIVE_SETTINGS:1$",
        "^" + re.escape(f"morvex: CLI writable-state directory = {cards}") + "$",
        "^" + re.escape(f"morvex runtime: loading BIOS from {inst.dir}/bios/openbios.bin") + "$",
        r"^morvex: headless frontend enabled$",
        r"^morvex runtime: executing from PC=0xBFC00000$",
        r"^morvex runtime: execution completed, PC=0x00000000$",
    ])
    check(re.search(r"^morvex: main\(\) entered$", err, re.M), "no main() line on standard error")
    check(re.search(r"^tty: PASS startup_disc$", err, re.M), f"no PASS line on standard error:\n{err[-3000:]}")
    with open(os.path.join(cards, "card1.mcd"), "rb") as f:
        card = f.read()
    check(len(card) == 131072, f"card1.mcd holds {len(card)} bytes")
    want = bytes((i * 11 + 5) & 0xFF for i in range(128))
    check(card[SECTOR * 128:(SECTOR + 1) * 128] == want, "card1.mcd does not hold the sector the program wrote")
    check_exit_trace(os.path.join(inst.work, "psx_cps_exit_trace.json"))


def check_exit_trace(path):
    with open(path) as f:
        t = json.load(f)
    check(t["final_pc"] == "0x00000000", f"final_pc {t['final_pc']}")
    seq = t["fntrace_seq"]
    check(len(t["tail"]) == min(seq, 128), f"{len(t['tail'])} tail entries for a sequence of {seq}")
    check([e["seq"] for e in t["tail"]] == list(range(seq - len(t["tail"]), seq)), "tail sequence numbers")
    check(len(t["stack"]) == 40, f"{len(t['stack'])} stack words")
    sp = int(t["final_sp"], 16) & ~3
    check([int(e["addr"], 16) for e in t["stack"]] == [(sp + o) & 0xFFFFFFFF for o in range(-64, 96, 4)],
          "stack addresses")


def case_boot_cue(a, inst):
    cards = os.path.join(inst.root, "cards dir")
    expect_boot(inst, *inst.run(["--headless", "--disc", a.cue, "--memcard-dir", cards]), cards)


def case_bios_module_boot(a, inst):
    # A player's BIOS image (the build's test image, made a known model for the test) with the
    # overlay toolchain beside the program: compiled once into a module, then the disc boots on it.
    tc = os.path.join(inst.dir, "overlay_toolchain")
    shutil.copytree(a.toolchain, tc, symlinks=True)
    os.makedirs(os.path.join(tc, "profiles"))
    shutil.copy(a.module_symbols, os.path.join(tc, "profiles", "TESTIMG.sym"))
    shutil.copy(a.module_descriptor, os.path.join(tc, "profiles", "TESTIMG.desc"))
    cards = os.path.join(inst.root, "cards dir")
    status, out, err = inst.run(["--headless", "--bios", a.module_image, "--bios-test-token", "TESTIMG", "--disc",
                                 a.cue, "--memcard-dir", cards])
    check(status == 0, f"exit status {status}\n{out}\n{err[-3000:]}")
    expect_in_order(out, [
        "^" + re.escape(f"psx_bios_module: building TESTIMG backend from {a.module_image} with ") + "(gcc|tcc)",
        r"^PSX_BIOS_MODULE_PUBLISHED ",
        "^" + re.escape(f"psx_bios_module: loaded {inst.dir}/cache/bios/linux-x64/") + r".*\(MVXTEST1, CRC ",
        "^" + re.escape(f"morvex runtime: loading BIOS from {a.module_image}") + "$",
        r"^morvex runtime: executing from PC=0xBFC00000$",
        r"^morvex runtime: execution completed, PC=0x00000000$",
    ])
    check(re.search(r"^tty: PASS startup_disc$", err, re.M), f"no PASS line on standard error:\n{err[-3000:]}")


def case_boot_chd(a, inst):
    cards = os.path.join(inst.root, "cards dir")
    expect_boot(inst, *inst.run(["--headless", "--disc", a.chd, "--memcard-dir", cards]), cards)


def case_boot_split_disc_path(a, inst):
    # The disc in a folder whose name has a space, its path given unquoted: two arguments.
    discs = os.path.join(inst.root, "my discs")
    os.makedirs(discs)
    for src in (a.cue, a.cue[:-4] + ".bin"):
        shutil.copy2(src, discs)
    cue = os.path.join(discs, os.path.basename(a.cue))
    parts = cue.split(" ")
    check(len(parts) >= 2, f"{cue} has no space")
    cards = os.path.join(inst.root, "cards dir")
    expect_boot(inst, *inst.run(["--headless", "--disc"] + parts + ["--memcard-dir", cards]), cards)


def case_runtime_info(a, inst):
    status, out, err = inst.run(["--headless", "--disc", a.cue, "--brindle-runtime-info"])
    check(status == 0, f"exit status {status}")
    check(re.fullmatch(BUILD_LINE[1:-1] + "\n", out) is not None, f"output {out!r}")


def case_settings_info(a, inst):
    with open(os.path.join(inst.dir, "brindle-port.ini"), "w") as f:
        f.write("fill=0\naspect=16:9\n")
    status, out, err = inst.run(["--brindle-settings-info"])
    check(status == 0, f"exit status {status}")
    ls = lines(out)
    check(re.match(BUILD_LINE, ls[0]) and ls[1:3] == ["PS1_PGXP_HOOKS:1", "PS1_NATIVE_SETTINGS:1"], f"start lines {ls[:3]}")
    check(ls[3:] == ["aspect=16:9", "fill=0", "effective_fill=0"], f"settings lines {ls[3:]}")


def case_audit_alone(a, inst):
    status, out, err = inst.run(["--audit-mod-plugins"])
    check(status == 1, f"exit status {status}")
    check(re.search(r"^mod plugin audit: 0 manifest\(s\), ", out, re.M), f"no count line:\n{out}")
    check(lines(out)[-1] == "mod plugin audit: FAIL", f"last line {lines(out)[-1]!r}")


def case_bundled_bios_truncated(a, inst):
    image = os.path.join(inst.dir, "bios", "openbios.bin")
    with open(image, "r+b") as f:
        f.truncate(300000)
    status, out, err = inst.run(["--headless", "--disc", a.cue])
    check(status == 1, f"exit status {status}")
    expect_in_order(err, [r"^Bundled BIOS Missing: This build ships its own BIOS \(OPENBIOS\), but the bundled image",
                          r"^morvex: no BIOS selected; exiting\.$"])


def case_memcard_dir_under_file(a, inst):
    blocker = os.path.join(inst.root, "plain file")
    open(blocker, "w").close()
    status, out, err = inst.run(["--headless", "--disc", a.cue, "--memcard-dir", os.path.join(blocker, "cards")])
    check(status == 1, f"exit status {status}")
    check(re.search(r"^morvex: cannot create --memcard-dir .*plain file/cards: ", err, re.M), f"no refusal line:\n{err}")


def case_blank_iso_then_sigterm(a, inst):
    iso = os.path.join(inst.root, "x.iso")
    with open(iso, "wb") as f:
        f.write(bytes(1 << 20))
    p = subprocess.Popen([inst.exe, "--headless", "--disc", iso], cwd=inst.work, env=inst.env(),
                         stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    seen = ""
    deadline = time.monotonic() + 120
    try:
        # Standard error is line-buffered: read until the BIOS reports the missing boot file.
        while time.monotonic() < deadline:
            line = p.stderr.readline().decode(errors="replace")
            if not line:
                break
            seen += line
            if "tty: BIOS: cannot load cdrom:\\PSX.EXE;1" in line:
                break
        check("tty: BIOS: cannot load cdrom:\\PSX.EXE;1" in seen, f"the BIOS never gave up on the disc:\n{seen}")
        check(re.search(r"^Disc Image Warning: ", seen, re.M), f"no warning before the run:\n{seen}")
        p.send_signal(signal.SIGTERM)
        status = p.wait(timeout=60)
    finally:
        if p.poll() is None:
            p.kill()
            p.wait()
    check(status == 143, f"exit status {status} after SIGTERM")


def case_exit_trace_unwritable_folder(a, inst):
    cards = os.path.join(inst.root, "cards dir")
    status, out, err = inst.run(["--headless", "--disc", a.cue, "--memcard-dir", cards], cwd="/proc")
    check(status == 0, f"exit status {status}\n{err[-2000:]}")
    check(not os.path.exists("/proc/psx_cps_exit_trace.json"), "an exit trace appeared in /proc")
    expect_in_order(out, [r"^morvex runtime: execution completed, PC=0x00000000$", r"^morvex runtime: \[slice diag\] "])


def case_exit_halt(a, inst):
    cards = os.path.join(inst.root, "cards dir")
    status, out, err = inst.run(["--headless", "--disc", a.cue, "--memcard-dir", cards], env={"PSX_EXIT_HALT": "1"})
    check(status == 1, f"exit status {status}")
    check("morvex runtime: execution completed" not in out, "the run completed despite the halt")


def case_renderer_lines(a, inst):
    # Headless renderer choice and video application: a Vulkan request becomes OpenGL, the
    # headless run installs the software backend; settings and environment texts are checked.
    with open(os.path.join(inst.dir, "settings.toml"), "w") as f:
        f.write("[video]\nsupersampling = 8\n")
    cards = os.path.join(inst.root, "cards dir")
    status, out, err = inst.run(["--headless", "--disc", a.cue, "--memcard-dir", cards, "--renderer", "vulkan"],
                                env={"PSX_AA_MODE": "FXAA", "PSX_FRAME_GEN_METHOD": "x", "PSX_FRAME_INTERPOLATION_FPS": "60"})
    expect_boot(inst, status, out, err, cards)
    expect_in_order(out, [
        r"^morvex: Vulkan renderer is not available in this build \(PSX_ENABLE_VULKAN=OFF\); using OpenGL instead\.$",
        r"^morvex: renderer backend requested: software \(headless\)$",
        r"^morvex: supersampling 8x clamped to 4x \(software maximum\)$",
        r"^BRINDLE_PRECISION geometry=0 perspective=0 cpu_tracking=0 culling=0$",
    ])
    check(re.search(r"^morvex: PSX_AA_MODE=FXAA not understood \(off, fxaa, fxaa_hq\)$", out, re.M), "no AA line")
    check(re.search(r"^morvex: PSX_FRAME_GEN_METHOD=x ignored \(redraw\|reprojection\)$", err, re.M),
          "no frame-generation line on standard error")
    check(re.search(r'^morvex: PSX_FRAME_INTERPOLATION_FPS="60" ignored \(must be 0, or 90 and up\); the display\'s rate$',
                    err, re.M), f"no blending-rate line on standard error:\n{err[-2000:]}")


def case_settings_skipped(a, inst):
    # A settings.toml value the reader skips is named on standard error with the file and key; the
    # run plays with the default (OpenGL chosen, so headless says "(headless)" where a chosen
    # software renderer would not), and the file's other values still apply.
    settings = os.path.join(inst.dir, "settings.toml")
    cards = os.path.join(inst.root, "cards dir")
    runs = {}
    for word in ("softwre", "software"):
        with open(settings, "w") as f:
            f.write(f'[video]\nrenderer = "{word}"\nsupersampling = 8\n')
        status, out, err = inst.run(["--headless", "--disc", a.cue, "--memcard-dir", cards])
        expect_boot(inst, status, out, err, cards)
        check(re.search(r"^morvex: supersampling 8x clamped to 4x \(software maximum\)$", out, re.M),
              f"{word}: the rest of the file was not read:\n{out}")
        runs[word] = (out, err)
    out, err = runs["softwre"]
    want = f'morvex: {settings}: [video] renderer = "softwre" is not a value this setting takes; skipped'
    check([line for line in lines(err) if "softwre" in line] == [want], f"no line naming the skipped value:\n{err}")
    check(re.search(r"^morvex: renderer backend requested: software \(headless\)$", out, re.M),
          f"the default renderer was not kept:\n{out}")
    out, err = runs["software"]
    check("skipped" not in err, f"a value taken was reported:\n{err}")
    check(re.search(r"^morvex: renderer backend requested: software$", out, re.M), f"software not chosen:\n{out}")


def case_typos_named(a, inst):
    # A misspelt key in settings.toml gets one line naming the file, the table, the key and the
    # value, and chooses nothing: the renderer stays the default. (keybinds.ini, read only with a
    # window, has its own case among the window tests.)
    settings = os.path.join(inst.dir, "settings.toml")
    with open(settings, "w") as f:
        f.write('[video]\nrendrer = "software"\n')
    cards = os.path.join(inst.root, "cards dir")
    status, out, err = inst.run(["--headless", "--disc", a.cue, "--memcard-dir", cards])
    expect_boot(inst, status, out, err, cards)
    named = [line for line in lines(err) if "rendrer" in line]
    check(named == [f'morvex: {settings}: [video] rendrer = "software" is not a key of this table; skipped'],
          f"the line naming the typo:\n{err}")
    check(re.search(r"^morvex: renderer backend requested: software \(headless\)$", out, re.M),
          f"the misspelt key chose a renderer:\n{out}")


def case_bad_discs(a, inst):
    # Images the drive could never mount are refused at the start, each with one message naming
    # the file and its fault; the run ends with status 1 before the BIOS loads.
    bad = os.path.join(inst.root, "bad discs")
    os.makedirs(bad)
    with open(os.path.join(os.path.dirname(a.cue), re.search(r'FILE "([^"]+)"', open(a.cue).read()).group(1)),
              "rb") as f:
        data = f.read()
    sectors = len(data) // 2352
    folder = os.path.join(bad, "a folder")
    os.makedirs(folder)
    empty = os.path.join(bad, "empty.bin")
    open(empty, "wb").close()
    cut_bin, cut_cue = os.path.join(bad, "cut.bin"), os.path.join(bad, "cut.cue")
    with open(cut_bin, "wb") as f:
        f.write(data[:100 * 2352])
    with open(cut_cue, "w") as f:
        f.write('FILE "cut.bin" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n')
    # A whole data track whose cue sheet puts an audio track after the end of the file.
    whole_bin, long_cue = os.path.join(bad, "whole.bin"), os.path.join(bad, "long.cue")
    with open(whole_bin, "wb") as f:
        f.write(data)
    with open(long_cue, "w") as f:
        f.write('FILE "whole.bin" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n'
                '  TRACK 02 AUDIO\n    INDEX 01 00:04:00\n')
    volume = f"its data track holds 100 sectors, but its ISO9660 volume says {sectors}"
    # Cue sheets whose FILE names a file that is not there, or a folder: one line naming the sheet,
    # the entry and the fault, and no other word on the disc.
    missing_cue, folder_cue = os.path.join(bad, "missing.cue"), os.path.join(bad, "folder.cue")
    with open(missing_cue, "w") as f:
        f.write('FILE "track 1.bin" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n')
    with open(folder_cue, "w") as f:
        f.write('FILE "a folder" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n')
    cases = [
        (missing_cue, 'the cue sheet "missing.cue" names FILE "track 1.bin", which does not exist next to it '
                      f'({os.path.join(bad, "track 1.bin")})'),
        (folder_cue, 'the cue sheet "folder.cue" names FILE "a folder", which is a folder, not a track file'),
        (folder, f"{folder} is a directory"),
        (empty, f"{empty} is empty"),
        (cut_cue, f"{cut_bin} is cut short: {volume}"),
        (cut_bin, f"{cut_bin} is cut short: {volume}"),  # mounted through the cue sheet that owns it
        (long_cue, f"{whole_bin} is cut short: it holds {sectors} sectors, but its cue sheet starts track 2 "
                   f"at sector 300"),
    ]
    for disc, fault in cases:
        status, out, err = inst.run(["--headless", "--disc", disc])
        check(status == 1, f"{disc}: exit status {status}\n{err}")
        named = [line for line in lines(err) if bad in line or "cue sheet" in line]
        check(named == [f"Disc Image Not Usable: {fault}."], f"{disc}: the lines naming it:\n{err}")
        check("run it anyway" not in err and "could not mount" not in err, f"{disc}: a second message:\n{err}")
        check("loading BIOS" not in out and "tty:" not in err, f"{disc}: the run went on")


def case_netplay_start_fails(a, inst):
    status, out, err = inst.run(["--headless", "--disc", a.cue, "--netplay"])
    check(status == 1, f"exit status {status}")
    check(re.search(r"^morvex: netplay start failed \(-1\) — This build has no netplay: it was built without the "
                    r"netplay library\. \(slot=0 bind=0\.0\.0\.0:7777 peer=\)$", err, re.M), f"no failure line:\n{err}")
    check("executing from" not in out, "the guest was entered")


def case_netplay_refusals(a, inst):
    # Each refusal ends the start-up with status 1 before the guest runs; the renderer branch of a
    # netplay session and the cycle-scale notice come first.
    def refused(args, line, env=None):
        status, out, err = inst.run(["--headless"] + args, env=env)
        check(status == 1, f"{args}: exit status {status}")
        check(re.search("^" + re.escape(line) + "$", err, re.M), f"{args}: no line {line!r}:\n{err}")
        check("executing from" not in out, f"{args}: the guest was entered")
        return out
    out = refused(["--disc", a.cue, "--netplay", "--renderer", "software"],
                  "morvex: netplay start failed (-1) — This build has no netplay: it was built without the netplay "
                  "library. (slot=0 bind=0.0.0.0:7777 peer=)")
    check(re.search(r"^morvex: renderer backend requested: software \(netplay sim\)$", out, re.M),
          f"no netplay renderer line:\n{out}")
    check(not re.search(r"^morvex: renderer backend requested: software \(headless\)$", out, re.M),
          "the offline renderer line was printed too")
    refused(["--disc", a.cue, "--netplay", "--net-bind", ""],
            "morvex: netplay refused — empty bind (bind='' peer='' session=1)")
    refused(["--netplay"],
            "morvex: netplay refused — no verified disc TOC fingerprint (mount the supported .cue dump)")
    # A project asking for guest cycle scale 2: every peer must run it.
    write_game_toml(inst, a, a.cue, "\n[timing]\nguest_cycle_scale = 2\n")
    out = refused(["--netplay"],
                  "morvex: netplay start failed (-1) — This build has no netplay: it was built without the netplay "
                  "library. (slot=0 bind=0.0.0.0:7777 peer=)")
    check(re.search(r"^morvex: netplay requires guest_cycle_scale 2 on every peer$", out, re.M),
          f"no cycle-scale line:\n{out}")


def case_savestate_round_trip(a, inst):
    # The counter disc, started from a project file (savestates need the game's entry point). The
    # first run holds cross, saves to slot 0 mid-count and quits; the second loads slot 0 at start
    # and must go on from the saved tick with the cross the first run pressed.
    write_counter_project(inst, a)
    state = os.path.join(inst.root, "state dir")
    script = os.path.join(inst.root, "save.txt")
    with open(script, "w") as f:
        f.write("1 cross\n150 -\n150 save 0\n180 quit\n")
    status, out, err = inst.run(["--headless", "--memcard-dir", state, "--pad-script", script])
    check(status == 0, f"saving run: exit status {status}\n{err}")
    slot = os.path.join(state, "openbios", "state_80010000_slot00.pst")
    m = re.search(r"^savestate: SAVED slot 0 @ pc=(0x[0-9A-F]{8}) -> (.*)$", err, re.M)
    check(m and m.group(2) == slot, f"no SAVED line for {slot}:\n{err}")
    saved_pc = m.group(1)
    before = [int(t) for t in re.findall(r"^tty: tick (\d+) cross=1$", err[:m.start()], re.M)]
    check(before and before == list(range(before[0], before[-1] + 1)), f"no held-cross ticks before the save:\n{err}")
    check("tty: done" not in err, "the saving run counted to the end")
    with open(slot, "rb") as f:
        check(int.from_bytes(f.read(4), "little") == 0x50535842, "the slot file has no snapshot magic")

    status, out, err = inst.run(["--headless", "--memcard-dir", state], env={"PSX_LOAD_SLOT": "0"})
    check(status == 0, f"loading run: exit status {status}\n{err}")
    check(re.search(r"^morvex: PSX_LOAD_SLOT=0 staged$", out, re.M), f"no staged line:\n{out}")
    check(re.search(r"^savestate: LOADED slot 0 -> resuming pc=" + saved_pc + " ", err, re.M),
          f"no LOADED line resuming at {saved_pc}:\n{err}")
    ticks = [(int(t), int(c)) for t, c in re.findall(r"^tty: tick (\d+) cross=(\d)$", err, re.M)]
    check("tty: count start" not in err, "the loading run started the count again")
    check(ticks and ticks[0][0] == before[-1] + 1, f"the count resumed at {ticks[:1]}, saved after {before[-1]}")
    check([t for t, _ in ticks] == list(range(before[-1] + 1, 81)), "the resumed count has gaps")
    check(all(c == 1 for _, c in ticks), "the held cross was lost")
    check(re.search(r"^tty: done cross_seen=1$", err, re.M) and re.search(r"^tty: PASS savestate_disc$", err, re.M),
          f"the loaded run did not finish with the saved cross:\n{err}")

    # Without the state the same program never sees cross.
    status, out, err = inst.run(["--headless", "--memcard-dir", state])
    check(status == 0 and re.search(r"^tty: done cross_seen=0$", err, re.M), f"plain run:\n{err}")
    check(re.search(r"^tty: tick 1 cross=0$", err, re.M), "the plain run did not count from 1")


def case_savestate_truncated(a, inst):
    # A slot file cut short loads as a failure that names the section it ends in, read here from
    # the image's own section headers; the game runs on from where it was.
    write_counter_project(inst, a)
    state = os.path.join(inst.root, "state dir")
    script = os.path.join(inst.root, "save.txt")
    with open(script, "w") as f:
        f.write("150 save 3\n180 quit\n")
    status, out, err = inst.run(["--headless", "--memcard-dir", state, "--pad-script", script])
    check(status == 0, f"saving run: exit status {status}\n{err}")
    slot = os.path.join(state, "openbios", "state_80010000_slot03.pst")
    with open(slot, "rb") as f:
        image = f.read()
    cut = len(image) // 2
    with open(slot, "wb") as f:
        f.write(image[:cut])
    count = struct.unpack_from("<I", image, 28)[0]
    pos, index = 36, 0
    while True:  # the section whose payload the cut falls in
        sid, _, length = struct.unpack_from("<IIQ", image, pos)
        index += 1
        if pos + 16 + length > cut:
            break
        pos += 16 + length
    reason = f"section {sid} ({index} of {count}) says {length} bytes, but the file holds {cut - pos - 16} after its header"
    status, out, err = inst.run(["--headless", "--memcard-dir", state], env={"PSX_LOAD_SLOT": "3"})
    check(status == 0, f"loading run: exit status {status}\n{err}")
    failed = [line for line in lines(err) if line.startswith("savestate: LOAD FAILED")]
    check(failed == [f"savestate: LOAD FAILED slot 3 {slot}: {reason}"], f"the failure line:\n{err}")
    check(re.search(r"^tty: PASS savestate_disc$", err, re.M), f"the game did not run on:\n{err}")


def case_project_tables(a, inst):
    # The project's netplay block reaches the start gate: a disc whose fingerprint is not the one
    # listed is refused for online play. Its [controller] shortcut names no gamepad button.
    write_game_toml(inst, a, a.cue, '\n[netplay]\nrequired_disc_fp = "' + "0" * 64 + '"\n'
                    '\n[controller]\ndirect_shortcut = "rewind"\ndirect_shortcut_button = "nosuch"\n')
    status, out, err = inst.run(["--headless", "--netplay"])
    check(status == 1, f"exit status {status}")
    check(re.search(r"^morvex: \[controller\] direct_shortcut 'rewind' / button 'nosuch' not recognised; ignored$",
                    err, re.M), f"no shortcut line:\n{err}")
    check(re.search(r"^morvex: netplay refused — disc mount not valid for online \(.+\)$", err, re.M),
          f"no disc refusal:\n{err}")
    check("netplay start failed" not in err, "the start was tried with a refused disc")
    # Without the listed fingerprint the same disc passes the gate and reaches the start.
    write_game_toml(inst, a, a.cue)
    status, out, err = inst.run(["--headless", "--netplay"])
    check(status == 1 and "morvex: netplay start failed (-1)" in err, f"the start was not reached:\n{err}")


def case_project_widescreen_tables(a, inst):
    # The project's widescreen group reaches the widescreen layer and the draw-distance clamps:
    # both keep 256 of 300 listed sites and say so. A wide aspect asked for in settings.toml is
    # held at 4:3 (only a mod selects one), so the game runs as before and never engages widescreen.
    sites = ", ".join(f'"{0x80040000 + 4 * i:08X}"' for i in range(300))
    clamps = "".join(f'\n[[draw_distance.clamp]]\naddress = "{0x80040000 + 4 * i:08X}"\nexpected = "00851021"\n'
                     f'reg = 4\nmax = 100\n' for i in range(300))
    write_game_toml(inst, a, a.cue)
    with open(os.path.join(inst.dir, "game.toml"), "a") as f:
        f.write(f'\n[widescreen]\nfull_2d = true\nnw_backdrop = true\n\n[widescreen.cull]\nbias_sites = [{sites}]\n'
                f'guard_pixels = 8\n{clamps}')
    with open(os.path.join(inst.dir, "settings.toml"), "w") as f:
        f.write('[video]\naspect_ratio = "16:9"\n')
    cards = os.path.join(inst.root, "cards dir")
    status, out, err = inst.run(["--headless", "--memcard-dir", cards])
    check(re.search(r"^\[widescreen\] bias_sites: 300 sites exceed the interpreter cap of 256; sites past the cap "
                    r"stay vanilla in interpreted code$", err, re.M), f"no bias cap line:\n{err[-3000:]}")
    check(re.search(r"^morvex: \[\[draw_distance\.clamp\]\] lists 300 sites; keeping the first 256$", err, re.M),
          f"no clamp cap line:\n{err[-3000:]}")
    check(re.search(r"^morvex: widescreen is mod-owned on PSX; clamping display aspect 16:9 -> 4:3$", out, re.M),
          f"no aspect clamp line:\n{out}")
    check(not re.search(r"^morvex: widescreen \d+:\d+ \(", out, re.M), "widescreen engaged without a mod")
    expect_boot(inst, status, out, err, cards)


def write_counter_project(inst, a):
    # The counter disc's project file: the game's entry point is known, which savestates and the
    # self-check need.
    write_game_toml(inst, a, a.counter_cue)
    with open(os.path.join(inst.dir, "game.toml")) as f:
        text = f.read()
    with open(os.path.join(inst.dir, "game.toml"), "w") as f:
        f.write(text.replace(a.exe, a.counter_exe))


def case_selfcheck_through_program(a, inst):
    # The determinism self-check armed by the start-up: its first window on the counter disc
    # replays with the pad the port held and finds no difference.
    write_counter_project(inst, a)
    status, out, err = inst.run(["--headless"], env={"PSX_RB_SELFCHECK": "1"})
    check(status == 0, f"exit status {status}\n{err}")
    check(re.search(r"^morvex: selfcheck win#1 PASS warm-resim\(#2vs#3\) 32/32; cold\(#1vs#2\) mismatched=0/32; "
                    r"restore-drift 0/32 \(pass=1 fail=0\)$", err, re.M), f"no PASS line:\n{err[-3000:]}")
    check(re.search(r"^tty: PASS savestate_disc$", err, re.M), "the program did not finish")
    # The reload line carries the machine's counters: interrupt checks, stores, delivered
    # interrupts, the code generation and the kernel bodies found equal to the ROM all count up
    # from the boot; the verifier is off.
    loads = re.findall(r"^morvex: selfcheck win#1 load ambient pre pass=\d via=\w+ (.*)$", err, re.M)
    check(len(loads) >= 3, f"{len(loads)} reload lines:\n{err[-3000:]}")
    for line in loads:
        f = dict(kv.split("=", 1) for kv in line.split())
        for key in ("tot_chk", "code_gen", "stores", "irqctx", "kb_clean"):
            check(int(f[key]) > 0, f"{key} is 0 in the reload line: {line}")
        check(f["ls_mode"] == "0" and f["ls_sup"] == "0", f"the verifier is not off: {line}")
    check(int(dict(kv.split("=", 1) for kv in loads[-1].split())["stores"]) >
          int(dict(kv.split("=", 1) for kv in loads[0].split())["stores"]), "stores do not grow between reloads")


def write_game_toml(inst, a, disc, runtime=""):
    with open(os.path.join(inst.dir, "game.toml"), "w") as f:
        f.write(f'[game]\nname = "Startup Test"\nid = "MVRX-00020"\nexe = "{a.exe}"\ndiscs = ["{disc}"]\n'
                f'\n[runtime]\n{runtime}\n[recompiler]\nseeds = "seeds.txt"\n')


def case_project_boots_its_disc(a, inst):
    # A project file beside the program names the disc: no --disc needed; its program is not the
    # one the build compiled, so it runs interpreted.
    write_game_toml(inst, a, a.cue)
    cards = os.path.join(inst.root, "cards dir")
    status, out, err = inst.run(["--headless", "--memcard-dir", cards])
    check(re.search(r"^morvex: loaded game config .*game dir/game.toml \(Startup Test, MVRX-00020\)$", out, re.M),
          f"no project line:\n{out}")
    expect_boot(inst, status, out, err, cards)


def case_project_game_options(a, inst):
    # One option over a kernel word the BIOS fills: armed at start, written at exit beside the cards.
    write_game_toml(inst, a, a.cue)
    with open(os.path.join(inst.dir, "game_options.toml"), "w") as f:
        f.write('[[option]]\nname = "kernel_word"\naddr = "80000500"\nsize = 2\nmax = 65535\n')
    cards = os.path.join(inst.root, "cards dir")
    status, out, err = inst.run(["--headless", "--memcard-dir", cards])
    options = os.path.join(cards, "MVRX-00020.options")
    check(re.search("^" + re.escape(f"morvex: game options persistence armed (1 field(s)) -> {options}") + "$", out, re.M),
          f"no armed line:\n{out}")
    expect_boot(inst, status, out, err, cards)
    with open(options) as f:
        text = f.read()
    check(re.search(r"^kernel_word=\d+$", text, re.M) is not None, f"options file {text!r}")


def case_overlay_cache_setup(a, inst):
    # A project enabling the overlay cache: the set-up runs before the disc is chosen, places the
    # capture store beside the program, and configures the compiler from the project's command
    # (split into words, no shell); the game boots as before.
    write_game_toml(inst, a, a.cue, "overlay_cache = true\noverlay_backend = \"tcc\"\n"
                    "overlay_autocompile_cmd_tcc = \"sh -c 'echo PSX_SHARD_RESULT ok=0 failed=0 skipped=0'\"\n")
    cards = os.path.join(inst.root, "cards dir")
    status, out, err = inst.run(["--headless", "--memcard-dir", cards])
    store = os.path.join(inst.dir, "overlay_captures.json")
    expect_in_order(out, ["^" + re.escape(f"morvex: additive overlay capture store = {store} (+ .d history)") + "$",
                          "^morvex: overlay autocompile interpreter: /.*/sh$",
                          "^" + re.escape(f"morvex: overlay autocompile enabled (tcc); cache={inst.dir}/cache; "
                                          f"captures={store}") + "$"])
    check(os.stat(os.path.join(inst.dir, "cache")).st_mode & 0o777 == 0o700, "cache folder is not private")
    expect_boot(inst, status, out, err, cards)
    # A command whose program is not there is refused, naming where it came from; the game still runs.
    write_game_toml(inst, a, a.cue, "overlay_cache = true\noverlay_autocompile_cmd = \"no-such-tool x\"\n")
    status, out, err = inst.run(["--headless", "--memcard-dir", cards],
                                env={"PSX_OVERLAY_BACKEND": "gcc"})
    check(re.search(r'^morvex: overlay autocompile program "no-such-tool" from game.toml \[runtime\] '
                    r'overlay_autocompile_cmd is not an executable; autocompile DISABLED\.$', err, re.M),
          f"no refusal line:\n{err}")
    expect_boot(inst, status, out, err, cards)


def case_project_refuses_foreign_bios(a, inst):
    write_game_toml(inst, a, a.cue, "openbios = false\n")
    foreign = os.path.join(inst.root, "my bios.bin")
    data = bytes((i * 7 + 1) & 0xFF for i in range(524288))
    with open(foreign, "wb") as f:
        f.write(data)
    status, out, err = inst.run(["--headless", "--disc", a.cue, "--bios", foreign])
    check(status == 1, f"exit status {status}")
    crc = zlib.crc32(data) & 0xFFFFFFFF
    expect_in_order(err, ["^" + re.escape(f"BIOS Mismatch: That BIOS (524288 bytes, CRC32 {crc:08X}) is not an image "
                                          "this build was compiled from."),
                          r"^morvex: no BIOS selected; exiting\.$"])


def case_project_missing_disc(a, inst):
    write_game_toml(inst, a, a.cue)
    # A remembered disc that would boot: never consulted when --disc names a file.
    with open(os.path.join(inst.dir, "disc.cfg"), "w") as f:
        f.write(a.cue + "\n")
    missing = os.path.join(inst.root, "no such disc.cue")
    status, out, err = inst.run(["--headless", "--disc", missing])
    check(status == 1, f"exit status {status}")
    expect_in_order(err, [r"^Disc Image Not Found: ", "^" + re.escape(missing) + "$",
                          r"^morvex: no disc image selected; exiting\.$"])
    check("loading BIOS" not in out, "the run went on after the missing disc")


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--case", required=True)
    ap.add_argument("--morvex", required=True)
    ap.add_argument("--bios-dir", required=True)
    ap.add_argument("--cue", required=True)
    ap.add_argument("--chd", required=True)
    ap.add_argument("--exe", required=True)
    ap.add_argument("--counter-cue", required=True)
    ap.add_argument("--counter-exe", required=True)
    ap.add_argument("--module-image")
    ap.add_argument("--module-symbols")
    ap.add_argument("--module-descriptor")
    ap.add_argument("--toolchain")
    a = ap.parse_args()
    inst = Install(a)
    try:
        globals()["case_" + a.case](a, inst)
    except Fail as e:
        print(f"FAIL {a.case}: {e}")
        return 1
    finally:
        inst.cleanup()
    print(f"PASS {a.case}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
