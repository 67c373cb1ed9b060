#!/usr/bin/env python3
"""The machine-facing debug commands through the real program: `morvex --headless --debug-port P`
on the demo disc with the loopback client of debug_server_morvex.py, every reply parsed as JSON.

- GTE: during the round, the control registers the demo's camera_init set (screen centre,
  projection distance, depth averaging).
- Overlays: "overlay_dump" from RAM offset 0x100000 after the demo loaded its overlay there; the
  region's file under morvex-diag/ is named by its CRC-32 (zlib's) and agrees with OVERLAY.BIN,
  read from the disc image by the small ISO 9660 reader here, over their common length.
- The disc, watches and dispatch reports answer on a running game; names that would leave
  morvex-diag/ are refused.
- "quit" answers, the program ends with status 0 and its run report names "tcp_quit"."""
import argparse
import json
import os
import re
import shutil
import sys
import zlib

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from debug_server_morvex import Disc, Run, ask, free_port, reply, request  # noqa: E402
from run_morvex import Fail, Install, check  # noqa: E402


def gte(port):
    r = reply(port, {"cmd": "gte_state", "id": 3})
    check(r["id"] == 3 and len(r["gte_ctrl"]) == 32 and len(r["gte_data"]) == 32, f"gte_state {r}")
    want = {24: "0x00A00000", 25: "0x00780000", 26: "0x0000012C", 30: "0x00000400"}
    got = {i: r["gte_ctrl"][i] for i in want}
    check(got == want, f"GTE control registers {got}, want {want}")


def overlay(port, work, overlay_bin):
    r = reply(port, {"cmd": "overlay_dump", "lo": "0x100000", "dir": "ovl"})
    check(r["regions"] and r["regions"][0]["addr"] == "0x00100000", f"overlay_dump {r}")
    region = r["regions"][0]
    with open(os.path.join(work, "morvex-diag", "ovl", region["file"]), "rb") as f:
        data = f.read()
    check(len(data) == region["size"] and region["size"] % 4096 == 0, f"region size {region} against {len(data)}")
    crc = zlib.crc32(data)
    check(region["file"] == f"{crc:08X}.bin" and region["crc32"] == f"0x{crc:08X}", f"{region} against CRC {crc:08X}")
    common = min(len(data), len(overlay_bin))
    check(common > 0 and data[:common] == overlay_bin[:common], "the region differs from OVERLAY.BIN")
    for bad in ("../ovl", "/tmp/ovl"):
        text = request(port, json.dumps({"cmd": "overlay_dump", "dir": bad}) + "\n")
        check(text == '{"id":0,"ok":false,"error":"bad path"}\n', f"dir {bad}: {text!r}")


def reports(port, work):
    log = ask(port, {"cmd": "cd_read_log", "tail": 8})
    check(log["total"] > 0 and 0 < log["count"] <= 8 and len(log["entries"]) == log["count"], f"cd_read_log {log}")
    check(all(e["size"] > 0 and e["lba"] >= 0 for e in log["entries"]), f"cd_read_log entries {log['entries']}")
    check(reply(port, {"cmd": "cdrom_instant_rate", "n": 10000})["instant_max_per_frame"] == 4096, "instant rate")
    check(reply(port, {"cmd": "gpu_opcodes"})["opcodes"], "no GP0 command counted")
    check(reply(port, {"cmd": "gpu_ring_stats"})["max_words"] == 12, "gpu_ring_stats")
    stats = reply(port, {"cmd": "dispatch_stats"})
    check(set(stats) >= {"static_hits", "miss_total", "segment_miss_total"}, f"dispatch_stats {stats}")
    ring = reply(port, {"cmd": "event_ring_tail", "n": 16})["ring"]
    check(ring["total"] > 0 and ring["events"], f"event_ring_tail {ring}")
    r = reply(port, {"cmd": "event_ring_dump", "path": "events.json"})
    with open(os.path.join(work, "morvex-diag", "events.json")) as f:
        check(len(json.load(f)) == r["entries"] > 0, "the event ring file and its reply differ")
    status = reply(port, {"cmd": "overlay_loader_status"})
    check(status["regions"] == status["loads"], f"overlay_loader_status {status}")
    check(reply(port, {"cmd": "callret_watch", "lo": "80010000", "hi": "80200000"})["armed"] is True, "callret arm")
    check(reply(port, {"cmd": "callret_watch"})["total"] >= 0, "callret list")
    check(reply(port, {"cmd": "callret_watch", "disarm": 1})["armed"] is False, "callret disarm")


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--morvex", required=True)
    ap.add_argument("--bios-dir", required=True)
    ap.add_argument("--game-toml", required=True)
    ap.add_argument("--cue", required=True)
    a = ap.parse_args()
    inst = Install(a)
    try:
        shutil.copy2(a.game_toml, os.path.join(inst.dir, "game.toml"))
        overlay_bin = Disc(a.cue).read("OVERLAY.BIN")
        work = os.path.join(inst.root, "served work")
        os.makedirs(work)
        port = free_port()
        run = Run(inst, work, ["--headless", "--debug-port", str(port), "--memcard-dir", os.path.join(work, "cards"),
                               "--frames", "1000000"], {})
        try:
            run.wait_line("out", "^" + re.escape(f"morvex: debug server LISTENING on 127.0.0.1:{port}") + "$")
            run.wait_line("err", r"^tty: DEMO: overlay loaded \d+ bytes$")
            run.wait_line("err", r"^tty: DEMO: scene round \d+$")
            gte(port)
            overlay(port, work, overlay_bin)
            reports(port, work)
            text = request(port, '{"cmd":"quit","id":12}\n')
            check(json.loads(text) == {"id": 12, "ok": True}, f"quit {text!r}")
            status = run.p.wait(timeout=60)
        finally:
            if run.p.poll() is None:
                run.stop()
        check(status == 0, f"exit status {status} after quit\n" + "\n".join(run.lines["err"][-20:]))
        with open(os.path.join(work, "psx_last_run_report.json")) as f:
            report = json.load(f)
        check(report.get("exit_origin") == "tcp_quit", f"run report {report}")
    except Fail as e:
        print("FAIL", e)
        return 1
    finally:
        inst.cleanup()
    print("PASS overlay, disc, watch and quit debug commands through morvex")
    return 0


if __name__ == "__main__":
    sys.exit(main())
