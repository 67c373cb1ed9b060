#!/usr/bin/env python3
"""The memory-watch, stall-diagnosis, probe and MDEC debug commands through the real program, on the
demo disc: `morvex --headless --debug-port P` with a loopback client, every reply parsed as JSON.

- MDEC: "mdec_state" holds the macroblocks of the title picture the demo's TTY line reports;
  "fmv_state" names the game.toml beside morvex as the active configuration.
- Watches and ranges: a watch on the demo's high score takes slot 0; a fresh server lists its 22
  write ranges and two read ranges; the ranges a client adds come back masked.
- Probes: a cached-segment pc and its physical twin arm one probe; the capture freeze frame turns
  frozen once the host frame counter reaches it.
- Stall rings: the vertical blank delivers interrupts, the newest dispatch is the ring's last
  number, the disc's sector timing lists the sectors the demo read, and freeze_check reads the
  same frame counter as "frame"."""
import argparse
import json
import os
import re
import shutil
import signal
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from debug_server_morvex import Run, free_port, request, symbol  # noqa: E402
from run_morvex import Fail, Install, check  # noqa: E402


def whole(port, obj):
    """The whole reply, all its lines, as one JSON object."""
    text = request(port, json.dumps(obj) + "\n")
    try:
        r = json.loads(text)
    except ValueError:
        raise Fail(f"{obj}: reply does not parse: {text[:400]!r}")
    check(r.get("id") == obj.get("id", 0), f"{obj}: id {r.get('id')}")
    return r


def ok(port, obj):
    r = whole(port, obj)
    check(r.get("ok") is True, f"{obj}: {r}")
    return r


def mdec_and_fmv(run, port, inst):
    m, _ = run.wait_line("err", r"^tty: DEMO: title picture (\d+) macroblocks$")
    r = ok(port, {"cmd": "mdec_state", "id": 5})
    check(r["decode_macroblocks"] == int(m.group(1)) == 300, f"mdec_state {r}, TTY says {m.group(1)}")
    check(r["trace_total"] == 0, f"mdec_state trace_total {r['trace_total']}")
    r = ok(port, {"cmd": "fmv_state"})
    check(os.path.samefile(r["config_path"], os.path.join(inst.dir, "game.toml")), f"fmv_state {r}")
    check(r["mdec_decode_macroblocks"] == 300 and re.fullmatch(r"0x[0-9A-F]{4}", r["pad1"]), f"fmv_state {r}")
    r = ok(port, {"cmd": "mdec_trace", "seq_lo": "100", "seq_hi": "200"})
    check(r["seq_lo"] == 100 and r["seq_hi"] == 0 and r["entries"] == [], f"mdec_trace {r}")


def watches(port, hi_addr):
    r = ok(port, {"cmd": "watch", "addr": f"{hi_addr:08X}"})
    check(r["slot"] == 0 and r["addr"] == f"0x{hi_addr:08X}", f"watch {r}")
    ok(port, {"cmd": "unwatch", "addr": f"{hi_addr:08X}"})
    r = whole(port, {"cmd": "unwatch", "addr": f"{hi_addr:08X}"})
    check(r == {"id": 0, "ok": False, "error": "watchpoint not found"}, f"second unwatch {r}")
    r = ok(port, {"cmd": "wtrace_ranges"})
    check(r["count"] == 22 and [e["slot"] for e in r["ranges"]] == list(range(22)), f"wtrace_ranges {r}")
    check(r["ranges"][0] == {"slot": 0, "lo": "0x00079EB0", "hi": "0x00079EC0"}, f"first range {r['ranges'][0]}")
    r = ok(port, {"cmd": "wtrace_add", "lo": "0x80100000", "hi": "0x80104000"})
    check(r["slot"] == 22 and r["lo"] == "0x00100000" and r["hi"] == "0x00104000", f"wtrace_add {r}")
    check(ok(port, {"cmd": "wtrace_stats"})["ranges"] == 23, "the stats count the new range")
    r = ok(port, {"cmd": "rtrace_ranges"})
    check([(e["lo"], e["hi"]) for e in r["ranges"]] == [("0x1F801800", "0x1F801804"), ("0x1F801070", "0x1F801078")],
          f"rtrace_ranges {r}")
    check(ok(port, {"cmd": "wtrace_dump"})["entries"] == [], "the write trace has no writer")


def probes(port):
    r = ok(port, {"cmd": "pc_probe_arm", "pcs": "0x80010000,0x00010000", "n": 500})
    check(r["n_pcs"] == 1 and r["sample_max"] == 64, f"pc_probe_arm {r}")
    r = ok(port, {"cmd": "pc_probe_dump"})
    check(r["armed"] == 1 and [s["pc"] for s in r["slots"]] == ["0x00010000"] and r["samples"] == [],
          f"pc_probe_dump {r}")
    cur = ok(port, {"cmd": "frame"})["frame"]
    r = ok(port, {"cmd": "capture_freeze", "frame": cur + 30})
    # Headless runs unpaced: on a loaded machine the frame may already be passed when the reply is made.
    check(r["freeze_frame"] == cur + 30 and r["frozen"] == int(r["cur_frame"] >= cur + 30), f"capture_freeze {r}")
    deadline = time.monotonic() + 120
    while ok(port, {"cmd": "frame"})["frame"] < cur + 30:
        check(time.monotonic() < deadline, "the frame counter stopped")
        time.sleep(0.05)
    r = ok(port, {"cmd": "capture_freeze"})
    check(r["freeze_frame"] == cur + 30 and r["frozen"] == 1 and r["cur_frame"] >= cur + 30, f"capture_freeze {r}")


def stall(port):
    r = ok(port, {"cmd": "irq_exc_stats"})
    check(r["deliveries"] > 0 and r["src"]["vblank"]["n"] > 0 and len(r["src"]) == 12, f"irq_exc_stats {r}")
    r = ok(port, {"cmd": "disp_ring", "count": 1})
    check(len(r["entries"]) == 1 and r["entries"][0]["seq"] == r["total"] - 1, f"disp_ring {r}")
    r = ok(port, {"cmd": "cdrom_timing_dump", "tail": 4096})
    check(r["total"] > 0 and r["entries"] and all(e["lba"] >= 0 for e in r["entries"]), f"cdrom_timing_dump {r}")
    lba = r["entries"][-1]["lba"]
    only = ok(port, {"cmd": "cdrom_timing_dump", "tail": 4096, "lba_lo": lba, "lba_hi": lba})
    check(only["entries"] and all(e["lba"] == lba for e in only["entries"]), f"sector {lba}: {only}")
    before = ok(port, {"cmd": "frame"})["frame"]
    r = ok(port, {"cmd": "freeze_check", "window": 0})
    check(r["window"] == 1 and r["hist"] == [] and r["frame_count"] >= before and r["total_checks"] > 0,
          f"freeze_check {r}")
    r = ok(port, {"cmd": "cyc_watch", "pc": "0x80010000"})
    check(r["anchor_phys"] == "0x00010000" and r["region"] == 0 and r["max_hits"] == 16, f"cyc_watch {r}")
    ok(port, {"cmd": "cyc_watch_clear"})
    r = ok(port, {"cmd": "cyc_watch_dump"})
    check(r["armed"] == 0 and r["entries"] == [], f"cyc_watch_dump {r}")
    for cmd in ("d44_ring", "irqctx_ring", "dma_hold_stats", "dma_hold_ring", "sp_ring"):
        ok(port, {"cmd": cmd, "id": 9})


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--morvex", required=True)
    ap.add_argument("--bios-dir", required=True)
    ap.add_argument("--game-toml", required=True)
    ap.add_argument("--demo-elf", required=True)
    ap.add_argument("--nm", required=True)
    a = ap.parse_args()
    inst = Install(a)
    try:
        shutil.copy2(a.game_toml, os.path.join(inst.dir, "game.toml"))
        hi_addr = symbol(a.nm, a.demo_elf, "high_score")
        port = free_port()
        run = Run(inst, inst.work, ["--headless", "--debug-port", str(port), "--memcard-dir",
                                    os.path.join(inst.work, "cards"), "--frames", "1000000"], {})
        try:
            run.wait_line("out", "^" + re.escape(f"morvex: debug server LISTENING on 127.0.0.1:{port}") + "$")
            mdec_and_fmv(run, port, inst)
            watches(port, hi_addr)
            probes(port)
            stall(port)
        finally:
            status = run.stop()
        check(status == 143 or status == -signal.SIGTERM, f"exit status {status} after SIGTERM")
    except Fail as e:
        print("FAIL", e)
        return 1
    finally:
        inst.cleanup()
    print("PASS memory-watch, stall, probe and MDEC commands through morvex")
    return 0


if __name__ == "__main__":
    sys.exit(main())
