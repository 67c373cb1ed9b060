#!/usr/bin/env python3
"""The freeze watchdog's spin rule through the real program, on the demo disc, each run in a fresh
work folder; the watchdog samples ten times a second and classifies 1.9 s windows, so each phase
lasts a few seconds of wall time.

- Healthy play: `morvex --headless` with the overlay compiler beside it, watched for 8 s once the
  status ring shows the interpreter idle (the overlay's library built and called natively). The
  demo then waits for each vertical blank in the same compiled loop, frame after frame, with the
  same function, last store and interpreted count in every sample, while it draws every frame: no
  freeze dump appears and the status file counts no dump and no suppressed event.
- A real spin: through the debug server, one byte of the last `jal fmt_line` in the demo's frame
  function draw_round_frame is changed so that it calls a stub in free RAM that turns interrupts
  off and returns; the game then waits for a vertical blank in its compiled loop that never comes,
  while frames still pass. Exactly one freeze dump appears, of kind "spin_freeze", with eight stack
  walks of the emulation thread whose frames of the program are named, and the interpreted block
  that ran last (draw_round_frame or the stub, both run from RAM) in "dirty_block".
- Then a second stub turns interrupts on again and the loop is let go (its counter written by the
  client); after a few seconds of play the same spin again is a new episode of a class already
  dumped: no second file, and "suppressed_freeze_events" counts it.
- SIGTERM ends the run."""
import argparse
import glob
import json
import os
import re
import shutil
import signal
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from debug_server_morvex import Run, free_port, reply, symbol  # noqa: E402
from run_morvex import Fail, Install, check  # noqa: E402

STATUS = "psx_freeze_heartbeat.json"

# mfc0 t0,SR; addiu t1,zero,-2; and t0,t0,t1; mtc0 t0,SR; jr ra; nop: interrupts off.
STUB_OFF = [0x40086000, 0x2409FFFE, 0x01094024, 0x40886000, 0x03E00008, 0x00000000]
# mfc0 t0,SR; ori t0,t0,1; mtc0 t0,SR; jr ra; nop: interrupts on.
STUB_ON = [0x40086000, 0x35080001, 0x40886000, 0x03E00008, 0x00000000]


def read_status(work):
    try:
        with open(os.path.join(work, STATUS), "rb") as f:
            return json.loads(f.read())
    except FileNotFoundError:
        return None


def dumps(work):
    return sorted(glob.glob(os.path.join(work, "psx_freeze_dump_*")))


def wait_status(work, what, test, timeout=120):
    deadline = time.monotonic() + timeout
    while True:
        s = read_status(work)
        if s is not None and test(s):
            return s
        check(time.monotonic() < deadline, f"no status file with {what} in {timeout} s: {s and s['frame_count']}")
        time.sleep(0.05)


def next_function(nm, elf, addr):
    """The start of the text symbol that follows `addr`: where the function at `addr` ends."""
    out = subprocess.run([nm, "-n", elf], stdout=subprocess.PIPE, check=True).stdout.decode()
    starts = sorted(int(m.group(1), 16) for m in re.finditer(r"^(?:f{8})?([0-9a-f]{8}) [tT] ", out, re.M))
    later = [a for a in starts if a > addr]
    check(later, f"no function after {addr:#x} in {elf}")
    return later[0]


def write_bytes(port, addr, data):
    for i, b in enumerate(data):
        reply(port, {"cmd": "write_ram", "addr": f"{addr + i:08X}", "val": f"{b:X}"})


def write_words(port, addr, words):
    write_bytes(port, addr, b"".join(w.to_bytes(4, "little") for w in words))


def healthy(a):
    inst = Install(a)
    try:
        shutil.copy2(a.game_toml, os.path.join(inst.dir, "game.toml"))
        os.symlink(os.path.join(os.path.dirname(os.path.abspath(a.morvex)), "overlay_toolchain"),
                   os.path.join(inst.dir, "overlay_toolchain"))
        work = os.path.join(inst.root, "healthy work")
        os.makedirs(work)
        # The project file named in full: the compiler is handed its path.
        p = subprocess.Popen([inst.exe, "--headless", "--game", os.path.join(inst.dir, "game.toml"), "--memcard-dir",
                              os.path.join(work, "cards"), "--frames", "100000000"], cwd=work, env=inst.env(),
                             stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        try:
            # The compiler runs at a low priority in the background: on a busy machine it takes a while.
            native = wait_status(work, "the interpreter idle for a whole window", lambda s: len(s["ring"]) >= 21 and len(
                {r["dirty_insns"] for r in s["ring"][-21:]}) == 1 and s["ring"][-1]["frame"] > s["ring"][-21]["frame"],
                timeout=540)
            start = time.monotonic()
            while time.monotonic() - start < 8:
                check(p.poll() is None, f"the run ended early with status {p.returncode}")
                check(not dumps(work), f"healthy play left a freeze dump: {dumps(work)}")
                time.sleep(0.2)
            last = read_status(work)
            check(last["frame_count"] > native["frame_count"] + 60, "the game did not play")
            ring = last["ring"]
            check(len({r["dirty_insns"] for r in ring}) == 1, f"the interpreter ran: {[r['dirty_insns'] for r in ring]}")
            works = [r["gpu_work"] for r in ring]
            check(works == sorted(works) and works[-1] > works[0], f"the drawing count did not rise: {works[:3]}..")
            check(last["automatic_freeze_dumps"] == 0 and last["suppressed_freeze_events"] == 0,
                  f"dumps {last['automatic_freeze_dumps']}, suppressed {last['suppressed_freeze_events']}")
        finally:
            if p.poll() is None:
                p.send_signal(signal.SIGTERM)
            p.communicate(timeout=60)
        check(not dumps(work), f"healthy play left a freeze dump: {dumps(work)}")
    finally:
        inst.cleanup()


def spin(inst, a):
    frame_fn = symbol(a.nm, a.demo_elf, "draw_round_frame")
    frame_end = next_function(a.nm, a.demo_elf, frame_fn)
    fmt_line = symbol(a.nm, a.demo_elf, "fmt_line")
    vblanks = symbol(a.nm, a.demo_elf, "vblanks")
    jal = 0x0C000000 | ((fmt_line >> 2) & 0x03FFFFFF)
    # The byte that holds target bits 18..25: 6 and 7 put the call 0x180000 and 0x1C0000 bytes up, in
    # free RAM between the overlay (0x80100000) and the stack.
    stub_off = (fmt_line & ~(0xFF << 18)) | (6 << 18)
    stub_on = (fmt_line & ~(0xFF << 18)) | (7 << 18)

    work = os.path.join(inst.root, "spin work")
    os.makedirs(work)
    port = free_port()
    run = Run(inst, work, ["--headless", "--debug-port", str(port), "--memcard-dir", os.path.join(work, "cards"),
                           "--frames", "100000000"], {})
    try:
        run.wait_line("out", "^" + re.escape(f"morvex: debug server LISTENING on 127.0.0.1:{port}") + "$")
        run.wait_line("err", r"^tty: DEMO: scene round 1$")
        count = (frame_end - frame_fn) // 4
        words = []
        for at in range(0, count, 256):
            n = min(256, count - at)
            words += [int(w, 16) for w in reply(port, {"cmd": "mem_words", "addr": f"0x{frame_fn + 4 * at:08X}",
                                                       "count": n})["words"]]
        sites = [frame_fn + 4 * i for i, w in enumerate(words) if w == jal]
        check(sites, f"no jal fmt_line in draw_round_frame: {jal:#010x}")
        site_byte = sites[-1] + 2
        write_words(port, stub_off, STUB_OFF)
        write_words(port, stub_on, STUB_ON)
        check(not dumps(work), f"a freeze dump before the spin: {dumps(work)}")

        write_bytes(port, site_byte, [6])
        deadline = time.monotonic() + 120
        while not dumps(work):
            check(time.monotonic() < deadline, "no freeze dump for the spin")
            time.sleep(0.1)
        time.sleep(1)  # a dump being written ends with its file closed; take what is there
        files = dumps(work)
        check(len(files) == 1, f"{len(files)} freeze dumps: {files}")
        with open(files[0]) as f:
            d = json.load(f)
        check(d["wedge_kind_name"] == "spin_freeze" and d["wedge_kind"] == 5, f"kind {d['wedge_kind_name']}")
        check(d["main_stack"] == [], "a spin dump walks the stack in its samples only")
        samples = d["main_stack_samples"]
        check(len(samples) == 8 and all(samples), f"{len(samples)} stack walks, empty ones among them")
        exe = os.path.basename(inst.exe)
        own = [fr for walk in samples for fr in walk if fr.get("module") == exe]
        check(own and all(fr.get("symbol") for fr in own),
              f"frames of {exe} without names: {[fr for fr in own if not fr.get('symbol')][:4]}")
        check(len(d["dirty_block"]) == 1, f"dirty_block {d['dirty_block']}")
        block = d["dirty_block"][0]
        target = int(block["target"], 16)
        check(frame_fn <= target < frame_end or stub_off <= target < stub_off + 24,
              f"the last interpreted block {block} is neither the frame function nor the stub")
        check(block["seq"] + 1 <= d["dirty_ram_blocks"], f"block seq {block['seq']}, blocks run {d['dirty_ram_blocks']}")

        # Back to play: the next call turns interrupts on, and the waiting loop is let go.
        write_bytes(port, site_byte, [7])
        seen = int.from_bytes(bytes.fromhex(reply(port, {"cmd": "read_ram", "addr": f"{vblanks:08X}",
                                                         "len": 4})["hex"]), "little")
        write_bytes(port, vblanks, ((seen + 1) & 0xFFFFFFFF).to_bytes(4, "little"))
        run.wait_line("err", r"^tty: DEMO: round \d+ over score \d+$")
        write_bytes(port, site_byte, [0])  # the original call, compiled again
        at = read_status(work)["frame_count"]
        healthy_for = time.monotonic()
        while time.monotonic() - healthy_for < 4:
            s = read_status(work)
            check(s["automatic_freeze_dumps"] == 1 and s["suppressed_freeze_events"] == 0,
                  f"during play: dumps {s['automatic_freeze_dumps']}, suppressed {s['suppressed_freeze_events']}")
            time.sleep(0.1)
        check(read_status(work)["frame_count"] > at + 60, "the game did not play again")

        write_bytes(port, site_byte, [6])
        s = wait_status(work, "a suppressed event", lambda s: s["suppressed_freeze_events"] >= 1)
        check(s["automatic_freeze_dumps"] == 1, f"{s['automatic_freeze_dumps']} dumps")
        time.sleep(0.5)
        check(len(dumps(work)) == 1, f"a second freeze dump: {dumps(work)}")
    finally:
        status = run.stop()
    check(status == 143 or status == -signal.SIGTERM, f"exit status {status} after SIGTERM")


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--morvex", required=True)
    ap.add_argument("--bios-dir", required=True)
    ap.add_argument("--game-toml", required=True)
    ap.add_argument("--demo-elf", required=True)
    ap.add_argument("--nm", required=True)
    a = ap.parse_args()
    try:
        healthy(a)
        inst = Install(a)
        try:
            shutil.copy2(a.game_toml, os.path.join(inst.dir, "game.toml"))
            spin(inst, a)
        finally:
            inst.cleanup()
    except Fail as e:
        print("FAIL", e)
        return 1
    print("PASS watchdog spins through morvex")
    return 0


if __name__ == "__main__":
    sys.exit(main())
