#!/usr/bin/env python3
"""The freeze watchdog through the real program, on the demo disc, each run in a fresh work folder.

- Healthy: `morvex --headless --frames 2400`. Read again and again while the game plays, the status
  file psx_freeze_heartbeat.json always parses as JSON, names the backend, counts rising frames,
  keeps at most 64 samples oldest first, and reports the registers, the scratchpad, the debug
  server's send time and the dump totals of a healthy run. No freeze dump appears.
- Fatal: SIGSEGV sent to a running `morvex --headless` leaves exactly one freeze dump, of the
  "fatal" kind, which parses and holds empty stacks, an empty frame history, the section limits
  and the 32 registers."""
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
from run_morvex import Fail, Install, check  # noqa: E402

STATUS = "psx_freeze_heartbeat.json"
CAPS = {"wtrace_all": 262144, "wtrace": 65536, "frames": 3600, "sio_pc": 65536, "thread": 65536,
        "restore": 65536, "fn_entry": 65536, "dirty_block": 262144}
HEX_WORD = re.compile(r"^0x[0-9A-F]{8}$")


def start(inst, work, frames):
    os.makedirs(work)
    return subprocess.Popen([inst.exe, "--headless", "--memcard-dir", os.path.join(work, "cards"),
                             "--frames", str(frames)], cwd=work, env=inst.env(), stdout=subprocess.DEVNULL,
                            stderr=subprocess.PIPE)


def read_status(work):
    """The status file as JSON, or None while it does not exist yet. A file that exists must parse:
    it is replaced whole, never written in place."""
    try:
        with open(os.path.join(work, STATUS), "rb") as f:
            text = f.read()
    except FileNotFoundError:
        return None
    try:
        return json.loads(text)
    except ValueError as e:
        raise Fail(f"{STATUS} does not parse ({e}):\n{text[:2000]!r}")


def check_status(s):
    check(s["backend"] == "psx-runtime", f"backend {s['backend']!r}")
    ring = s["ring"]
    check(len(ring) <= 64, f"{len(ring)} ring records")
    frames = [r["frame"] for r in ring]
    check(frames == sorted(frames), f"ring not oldest first: {frames}")
    check(ring and ring[-1]["frame"] == s["frame_count"] or not ring, "the newest record is the sample reported")
    gpr = s["cpu"]["gpr"]
    check(len(gpr) == 32 and all(HEX_WORD.match(g) for g in gpr), f"gpr {gpr}")
    check(re.fullmatch(r"[0-9a-f]{2048}", s["scratchpad"]) is not None, "scratchpad is not 2,048 hex digits")
    for key, want in (("tcp_send_stall_ms", 0), ("tcp_clients_dropped", 0), ("automatic_freeze_dump_limit", 2),
                      ("automatic_freeze_dumps", 0), ("fatal", None)):
        check(s[key] == want, f"{key} is {s[key]!r}, not {want!r}")


def healthy(inst):
    work = os.path.join(inst.root, "healthy work")
    p = start(inst, work, 2400)  # unpaced: long enough for many 100 ms status writes
    reads, counts = 0, []
    try:
        deadline = time.monotonic() + 240
        while p.poll() is None and time.monotonic() < deadline:
            s = read_status(work)
            if s is not None:
                check_status(s)
                reads += 1
                counts.append(s["frame_count"])
            time.sleep(0.02)
        err = p.communicate(timeout=60)[1].decode(errors="replace")
    finally:
        if p.poll() is None:
            p.kill()
            p.wait()
    check(p.returncode == 0, f"healthy run: exit status {p.returncode}\n{err[-3000:]}")
    check(reads >= 10, f"the status file was read only {reads} times during the run")
    check(counts == sorted(counts) and counts[-1] > counts[0], f"frame_count did not rise: {counts[:5]}..{counts[-5:]}")
    final = read_status(work)
    check_status(final)
    dumps = glob.glob(os.path.join(work, "psx_freeze_dump_*"))
    check(not dumps, f"a healthy run left freeze dumps: {dumps}")


def fatal(inst):
    work = os.path.join(inst.root, "fatal work")
    p = start(inst, work, 100000)
    try:
        deadline = time.monotonic() + 240
        while time.monotonic() < deadline:
            s = read_status(work)
            if s is not None and s["frame_count"] >= 60:
                break
            check(p.poll() is None, f"the run ended early with status {p.returncode}")
            time.sleep(0.05)
        p.send_signal(signal.SIGSEGV)
        err = p.communicate(timeout=60)[1].decode(errors="replace")
    finally:
        if p.poll() is None:
            p.kill()
            p.wait()
    check(p.returncode == 1, f"exit status {p.returncode} after SIGSEGV\n{err[-3000:]}")
    dumps = glob.glob(os.path.join(work, "psx_freeze_dump_*"))
    check(len(dumps) == 1, f"{len(dumps)} freeze dumps: {dumps}")
    check(re.fullmatch(r"psx_freeze_dump_psx-runtime_\d+_0\.json", os.path.basename(dumps[0])) is not None,
          f"dump name {os.path.basename(dumps[0])}")
    with open(dumps[0]) as f:
        d = json.load(f)
    for key, want in (("wedge_kind", 4), ("wedge_kind_name", "fatal"), ("main_stack", []),
                      ("main_stack_samples", []), ("frame_history", []), ("caps", CAPS), ("backend", "psx-runtime")):
        check(d[key] == want, f"{key} is {d[key]!r}, not {want!r}")
    check(len(d["cpu"]["gpr"]) == 32 and all(HEX_WORD.match(g) for g in d["cpu"]["gpr"]), "32 registers")
    check(d["frame_count"] >= 60, f"the dump's frame_count {d['frame_count']}")
    check(len(d["heartbeat_ring"]) <= 64, "heartbeat ring")


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--morvex", required=True)
    ap.add_argument("--bios-dir", required=True)
    ap.add_argument("--game-toml", required=True)
    a = ap.parse_args()
    inst = Install(a)
    try:
        shutil.copy2(a.game_toml, os.path.join(inst.dir, "game.toml"))
        healthy(inst)
        fatal(inst)
    except Fail as e:
        print("FAIL", e)
        return 1
    finally:
        inst.cleanup()
    print("PASS watchdog through morvex")
    return 0


if __name__ == "__main__":
    sys.exit(main())
