#!/usr/bin/env python3
"""The debug commands that read the machine's own records, through the real program on the demo
disc: `morvex --headless --debug-port P` with a client on the loopback address, every reply
parsed as one JSON object however many lines it came in.

- Control flow: the overlay's entry armed before the first round, then found in the entry trace
  with the round in a2, its code in the dirty-RAM table and the latest interpreted block entry.
- Sound: the SPU's reverb work area and master switch as the demo's sound code sets them, the
  sample bank in SPU RAM equal to SOUND.BIN read from the disc image by a reader of our own, and
  the pick-up voice's registers after a gem.
- Memory card: after the game saved its high score, slot 0's image and path, its write
  transactions, and its directory frame equal to card1.mcd after the run.
- The guest's TTY text as the stderr lines show it; the BIOS image's checksums as Python's."""
import argparse
import hashlib
import os
import re
import shutil
import signal
import sys
import time
import zlib

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from debug_server_morvex import Disc, Run, ask, free_port  # noqa: E402
from run_morvex import Fail, Install, check  # noqa: E402

OVERLAY_ADDR = 0x80100000


def control_flow(run, port):
    m, _ = run.wait_line("err", r"^tty: OVERLAY: round 1 gems placed 16$")
    r = ask(port, {"cmd": "fntrace_dump", "target_lo": f"{OVERLAY_ADDR:08X}", "target_hi": f"{OVERLAY_ADDR + 1:08X}"})
    hits = [e for e in r["entries"] if e["target"] == f"0x{OVERLAY_ADDR:08X}"]
    check(hits and hits[-1]["a2"] == "0x00000001", f"fntrace_dump {r}")
    check(r["armed"] == 1 and r["emitted"] == len(r["entries"]), f"fntrace_dump header {r}")
    armed = ask(port, {"cmd": "fntrace_armed"})
    check(armed["targets"] == [f"0x{OVERLAY_ADDR:08X}"], f"fntrace_armed {armed}")
    d = ask(port, {"cmd": "dirty_ram_stats", "lo": "100000", "hi": "104000"})
    pcs = [int(e["pc"], 16) & 0x1FFFFFFF for e in d["per_pc"]]
    check(pcs and all(0x100000 <= p < 0x104000 for p in pcs) and d["per_pc_matching"] == len(pcs),
          f"dirty_ram_stats {d}")
    check(0x100000 in pcs, f"the overlay's entry is not in the dirty-RAM table: {[hex(p) for p in pcs]}")
    b = ask(port, {"cmd": "dirty_block_log"})
    check(b["total"] > 0 and b["available"] == 1 and b["emitted"] == len(b["entries"]) == 1, f"dirty_block_log {b}")


def sound(run, port, cue):
    st = ask(port, {"cmd": "spu_status"})
    check(st["reverb_mbase"] == "0x7D940" and st["reverb_on"] == 1, f"spu_status {st}")
    bank = Disc(cue).read("SOUND.BIN")
    count = int.from_bytes(bank[4:8], "little")
    samples = bank[8 + 8 * count:]
    got = b""
    while len(got) < len(samples):
        n = min(4096, len(samples) - len(got))
        r = ask(port, {"cmd": "spu_ram", "addr": f"0x{0x1000 + len(got):X}", "len": n})
        check(r["len"] == n, f"spu_ram {r['len']} bytes, asked {n}")
        got += bytes.fromhex(r["hex"])
    check(got == samples, "SPU RAM at 0x1000 differs from SOUND.BIN's samples")
    run.wait_line("err", r"^tty: DEMO: gem \d+ score \d+ frame \d+$")
    v = ask(port, {"cmd": "spu_voices"})["voices"][0]
    check((v["pitch"], v["adsr_lo"], v["adsr_hi"]) == ("0x0800", "0x000F", "0x1F0E"), f"pick-up voice {v}")


def card(run, port):
    run.wait_line("err", r"^tty: DEMO: card saved hi \d+$")
    st = ask(port, {"cmd": "mc_status"})["slot0"]
    check(st["present"] is True and st["path"].endswith("/card1.mcd") and st["magic"] == "MC", f"mc_status {st}")
    txns = ask(port, {"cmd": "card_txn_dump", "count": 64, "slot": 0})["entries"]
    writes = [t for t in txns if t["cmd"] == "0x57"]
    check(writes and writes[-1]["end_reason"] == "success", f"no finished write transaction: {txns[-3:]}")
    frame = b""
    while len(frame) < 8192:
        r = ask(port, {"cmd": "card_buffer_dump", "slot": 0, "offset": len(frame), "len": 4096})
        frame += bytes.fromhex(r["hex"])
    return st["path"], frame


def tty_and_bios(run, port, bios):
    run.wait_line("err", r"^tty: DEMO: scene round 2$")
    r = ask(port, {"cmd": "guest_tty_dump", "tail": 2048})
    text = bytes.fromhex(r["hex"]).decode(errors="replace")
    check(r["tail"] == len(text) and r["total"] >= r["tail"], f"guest_tty_dump {r['total']} {r['tail']}")
    dumped = text.split("\n")[1:-1]  # whole lines only
    check(dumped, "no whole line in the TTY dump")
    # The stderr reader may lag the dump on a loaded machine: wait for the lines to arrive.
    deadline = time.monotonic() + 60
    while True:
        with run.cv:
            shown = [ln[len("tty: "):] for ln in run.lines["err"] if ln.startswith("tty: ")]
        starts = [i for i in range(len(shown)) if shown[i:i + len(dumped)] == dumped]
        if starts or time.monotonic() > deadline:
            break
        time.sleep(0.1)
    check(starts, f"the TTY dump's lines are not the stderr lines:\n{dumped[-5:]}\n{shown[-8:]}")
    with open(bios, "rb") as f:
        image = f.read()
    b = ask(port, {"cmd": "bios_info"})
    check(b["crc32"] == f"{zlib.crc32(image):08X}" and b["sha256"] == hashlib.sha256(image).hexdigest()
          and b["size"] == len(image) and b["match"] == 1, f"bios_info {b}")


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
        work = os.path.join(inst.root, "served work")
        os.makedirs(work)
        cards = os.path.join(work, "cards")
        port = free_port()
        run = Run(inst, work, ["--headless", "--debug-port", str(port), "--memcard-dir", cards, "--frames", "1000000"],
                  {})
        try:
            run.wait_line("out", "^" + re.escape(f"morvex: debug server LISTENING on 127.0.0.1:{port}") + "$")
            armed = ask(port, {"cmd": "fntrace_arm", "target": f"{OVERLAY_ADDR:08X}"})
            check(armed == {"id": 0, "ok": True, "target": f"0x{OVERLAY_ADDR:08X}", "armed": 1}, f"fntrace_arm {armed}")
            control_flow(run, port)
            sound(run, port, a.cue)
            path, frame = card(run, port)
            tty_and_bios(run, port, os.path.join(inst.dir, "bios", "openbios.bin"))
        finally:
            status = run.stop()
        check(status == 143 or status == -signal.SIGTERM, f"exit status {status} after SIGTERM")
        with open(path, "rb") as f:
            check(f.read(8192) == frame, "card1.mcd's directory frame differs from the card buffer")
    except Fail as e:
        print("FAIL", e)
        return 1
    finally:
        inst.cleanup()
    print("PASS machine debug commands through morvex")
    return 0


if __name__ == "__main__":
    sys.exit(main())
