#!/usr/bin/env python3
"""Instruction watches, the interpreter's transfer log and the frame-window limits through the real
program: `morvex --headless --debug-port P` on the demo disc with the overlay fingerprint log on
(PSX_OVERLAY_FP_LOG=1, which the instruction-log freeze counts under) and the overlay compiler
beside it, in a fresh work folder and a fresh cache: the overlay first runs from RAM in the
interpreter, and its entries are counted once the loader has its compiled library.

- "insn_freeze" on the overlay's gem_spin (at 0x801xxxxx, from the overlay's symbols), which the
  round calls every frame: the address is kept physical and the count rises; armed again with nth
  a little above the count, every status read while not frozen shows a count below nth, and the
  log freezes once the count reaches it.
- "dirty_flow_log" lists the last control transfer the interpreter handed back, with its total.
- "frame_range" and "frame_timeseries" with start and end at 9223372036854775807 (and a longer
  number, read as that) answer at once with a one-frame window; the game goes on (the status
  file's frame count rises) and SIGTERM ends the program."""
import argparse
import json
import os
import re
import shutil
import signal
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from debug_server_morvex import Run, free_port, reply, request, symbol  # noqa: E402
from run_morvex import Fail, Install, check  # noqa: E402


def status_frame(work):
    with open(os.path.join(work, "psx_freeze_heartbeat.json"), "rb") as f:
        return json.loads(f.read())["frame_count"]


def insn_freeze(run, port, gem_spin):
    r = reply(port, {"cmd": "insn_freeze", "addr": f"{gem_spin:08X}", "nth": 1000000000})
    check(r["freeze_addr"] == f"0x{gem_spin & 0x1FFFFFFF:08X}" and r["nth"] == 1000000000, f"insn_freeze {r}")
    # The compiler runs at a low priority in the background: on a busy machine it takes a while.
    deadline = time.monotonic() + 540
    while True:
        s = reply(port, {"cmd": "insn_freeze_status"})
        if s["count"] >= 20:
            break
        if time.monotonic() >= deadline:
            loader = reply(port, {"cmd": "overlay_loader_status"})
            compiler = request(port, '{"cmd":"autocompile_status"}\n').strip()
            raise Fail(f"the overlay's calls are not counted: {s}\nloader: {loader.get('last_msg')!r}, "
                       f"{loader.get('regions')} regions\ncompiler: {compiler}\n" + "\n".join(run.lines["out"][-20:]))
        time.sleep(0.2)
    check(s["frozen"] == 0, f"frozen before nth: {s}")
    nth = s["count"] + 40
    r = reply(port, {"cmd": "insn_freeze", "addr": f"{gem_spin:08X}", "nth": nth})
    check(r["nth"] == nth, f"insn_freeze {r}")
    reads = 0
    while True:
        s = reply(port, {"cmd": "insn_freeze_status"})
        reads += 1
        if s["frozen"]:
            break
        check(s["count"] < nth, f"count {s['count']} reached nth {nth} without freezing")
        check(time.monotonic() < deadline, f"never frozen: {s}")
    check(s["count"] >= nth, f"frozen at count {s['count']}, before nth {nth}")


def flow_log(port):
    r = json.loads(request(port, '{"cmd":"dirty_flow_log","id":5}\n').strip())
    check(r["ok"] and r["total"] > 0 and r["available"] == 1 and r["emitted"] == 1, f"dirty_flow_log {r}")
    e = r["entries"][0]
    check(e["seq"] == r["total"] - 1 and re.fullmatch(r"0x[0-9A-F]{8}", e["pc"]) and e["frame"] > 0,
          f"the transfer {e}")
    none = json.loads(request(port, '{"cmd":"dirty_flow_log","target_lo":"FFFFFFFF"}\n').strip())
    check(none["entries"] == [] and none["emitted"] == 0 and none["total"] >= r["total"], f"filtered {none}")


def frame_limits(port, work):
    before = status_frame(work)
    for cmd, value, want in (("frame_range", "9223372036854775807", '"frames":[{"frame":9223372036854775807,'
                                                                    '"available":false}]}'),
                             ("frame_timeseries", "99999999999999999999", '"ts":[null]}')):
        t = time.monotonic()
        text = request(port, '{"cmd":"%s","id":6,"start":%s,"end":%s}\n' % (cmd, value, value))
        check(text == '{"id":6,"ok":true,' + want + "\n", f"{cmd} at the limit: {text!r}")
        check(time.monotonic() - t < 30, f"{cmd} took {time.monotonic() - t:.1f} s")
    text = request(port, '{"cmd":"frame_range","id":6,"start":9223372036854775807,"end":0}\n')
    check(text == '{"id":6,"ok":true,"frames":[]}\n', f"start above end: {text!r}")
    deadline = time.monotonic() + 60
    while status_frame(work) < before + 60:
        check(time.monotonic() < deadline, "the game stopped after the frame windows")
        time.sleep(0.1)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--morvex", required=True)
    ap.add_argument("--bios-dir", required=True)
    ap.add_argument("--game-toml", required=True)
    ap.add_argument("--overlay-elf", required=True)
    ap.add_argument("--nm", required=True)
    a = ap.parse_args()
    inst = Install(a)
    try:
        shutil.copy2(a.game_toml, os.path.join(inst.dir, "game.toml"))
        # The overlay compiler beside the program: the overlay's entries become loader candidates
        # once their library is built and loaded, within the run, in the cache beside the program.
        os.symlink(os.path.join(os.path.dirname(os.path.abspath(a.morvex)), "overlay_toolchain"),
                   os.path.join(inst.dir, "overlay_toolchain"))
        gem_spin = symbol(a.nm, a.overlay_elf, "gem_spin")
        check(0x80100000 <= gem_spin < 0x80110000, f"gem_spin at {gem_spin:#x}, not in the overlay")
        work = os.path.join(inst.root, "watch work")
        os.makedirs(work)
        port = free_port()
        # The project file named in full: the compiler is handed its path.
        run = Run(inst, work, ["--headless", "--game", os.path.join(inst.dir, "game.toml"), "--debug-port", str(port),
                               "--memcard-dir", os.path.join(work, "cards"), "--frames", "100000000"],
                  {"PSX_OVERLAY_FP_LOG": "1"})
        try:
            run.wait_line("out", "^" + re.escape(f"morvex: debug server LISTENING on 127.0.0.1:{port}") + "$")
            run.wait_line("err", r"^tty: DEMO: scene round 1$")
            insn_freeze(run, port, gem_spin)
            flow_log(port)
            frame_limits(port, work)
        finally:
            status = run.stop()
        check(status == 143 or status == -signal.SIGTERM, f"exit status {status} after SIGTERM")
    except Fail as e:
        print("FAIL", e)
        return 1
    finally:
        inst.cleanup()
    print("PASS instruction watches and frame windows through morvex")
    return 0


if __name__ == "__main__":
    sys.exit(main())
