#!/usr/bin/env python3
"""The machine's debug commands through the real program on the demo disc, with a loopback client
(one request per connection; replies parsed as JSON), after the TTY shows the first scene round:

- GPU: the display the demo's GP1 writes set (guest/demo/gfx.c), the margin override seen in the
  GPU state, and video memory over FONT.TEX's colour table against the file as an independent
  ISO9660 reader takes it from the disc image.
- Interrupts, timers and DMA: NTSC timings, pending = i_stat AND i_mask, the ordering-table clears
  of channel 6 in the DMA trace.
- CD-ROM: the sector history of OVERLAY.BIN's first sector against the image's bytes, and the
  Setloc to it (BCD) in the command history.
- Capture marks: a mark freezes the GPU timeline and the presented-image ring, a release lets
  them run again; the wide picture is not written headless, and the reply says so.
- Presentation: the debug keys are not built, a 16:9 display aspect and a scanline strength are
  taken, netplay is off.
- With --gl (under an X server of its own, a hidden OpenGL window): the renderer's copy of video memory over the
  same colour table equals the emulated one, and the peek is in the coherence ring."""
import argparse
import json
import os
import re
import shutil
import signal
import struct
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from debug_server_morvex import Disc, Run, free_port, reply, request  # noqa: E402
from run_morvex import Fail, Install, check  # noqa: E402

def bcd(v):
    return (v // 10) * 16 + v % 10


def font_clut(disc):
    tex = disc.read("FONT.TEX")
    magic, bpp, width, height, clut_len = struct.unpack_from("<IHHHH", tex, 0)
    check(magic == struct.unpack("<I", b"MVTX")[0], f"FONT.TEX magic {magic:#x}")
    return [struct.unpack_from("<H", tex, 12 + 2 * i)[0] for i in range(clut_len)]


def words_of(hex_text):
    return [int(hex_text[i:i + 4], 16) for i in range(0, len(hex_text), 4)]


def gpu(port, clut):
    s = reply(port, {"cmd": "gpu_state", "id": 5})
    check(s["id"] == 5 and (s["width"], s["height"], s["depth"]) == (320, 240, 15), f"gpu_state {s}")
    check(s["h_display"] == [608, 3168] and s["v_display"] == [16, 256], f"display ranges {s['h_display']} {s['v_display']}")
    r = reply(port, {"cmd": "ws_margin", "value": 24})
    check(r["override"] == 24, f"ws_margin {r}")
    check(reply(port, {"cmd": "gpu_state"})["ws"]["x_margin"] == 24, "the forced margin is not in the GPU state")
    reply(port, {"cmd": "ws_margin", "value": -1})
    n = min(len(clut), 128)
    peek = reply(port, {"cmd": "vram_peek", "x": 640, "y": 480, "w": n})
    check(words_of(peek["hex"]) == clut[:n], f"vram_peek {peek['hex'][:64]} want {clut[:8]}")


def machine(port):
    v = reply(port, {"cmd": "vblank_rate"})
    check((v["video_standard"], v["vblank_cycles"], v["hblank_cycles"], v["lines_per_frame"]) ==
          ("NTSC", 564480, 2146, 263), f"vblank_rate {v}")
    check(v["cycle_paced_raise"] > 0 and v["delivered"] > 0, f"no vertical blanks counted: {v}")
    i = reply(port, {"cmd": "irq_state"})
    check(int(i["pending"], 16) == int(i["i_stat"], 16) & int(i["i_mask"], 16), f"irq_state {i}")
    check(int(i["i_mask"], 16) & 1, f"the vertical blank is masked: {i}")
    d = reply(port, {"cmd": "dma_trace_dump", "count": 4096})
    clears = [e for e in d["entries"] if e["kind"] == "start" and e["ch"] == 6]
    check(clears and all(e["bcr"] == "0x00000100" for e in clears), f"channel-6 starts {clears[:3]}")
    check(len(reply(port, {"cmd": "dma_state"})["channels"]) == 7, "dma_state lists seven channels")
    t = reply(port, {"cmd": "timers_state"})
    check([c["ch"] for c in t["timers"]] == [0, 1, 2], f"timers_state {t}")


def cdrom(port, disc):
    lba, _ = disc.find("OVERLAY.BIN")
    h = reply(port, {"cmd": "cdrom_sector_history", "lba": lba, "count": 8})
    check(h["entries"], f"no sector of LBA {lba} in the history")
    first = h["entries"][-1]
    check(bytes.fromhex(first["hex"]) == disc.sector(lba)[:128], f"sector {lba} bytes differ from the image")
    check(reply(port, {"cmd": "cdrom_sector_history", "lba": f"{lba:X}", "count": 8})["entries"] == h["entries"],
          "a quoted hex LBA lists other sectors")
    a = lba + 150
    want = [f"0x{bcd(a // 4500):02X}", f"0x{bcd(a % 4500 // 75):02X}", f"0x{bcd(a % 75):02X}"]
    c = reply(port, {"cmd": "cdrom_command_history", "count": 8192})
    check(any(e["cmd"] == "0x02" and e["params"] == want for e in c["entries"]), f"no Setloc {want} to LBA {lba}")
    s = reply(port, {"cmd": "cdrom_state"})
    check(s["has_disc"] == 1 and s["seq"] > 0, f"cdrom_state {s}")


def wait_frames(port, n):
    start = reply(port, {"cmd": "frame"})["frame"]
    while reply(port, {"cmd": "frame"})["frame"] < start + n:
        time.sleep(0.05)


def capture(port, work):
    st = reply(port, {"cmd": "capture_mark"})
    check(st["frozen"] == 0 and st["count"] == 0 and st["gp0_ring"] == [0, 0], f"capture_mark status {st}")
    bad = request(port, json.dumps({"cmd": "capture_mark", "op": "freeze"}) + "\n")
    check(bad == '{"id":0,"ok":false,"error":"op must be status|mark|release"}\n', f"bad op {bad!r}")
    m = reply(port, {"cmd": "capture_mark", "op": "mark"})
    check(m["frozen"] == 1 and m["count"] == 1 and m["mark_frame"] <= m["frame"], f"mark {m}")
    check(m["wide_path"] == f"capture_mark_{m['mark_frame']}_wide.png" and m["wide_ok"] == 0, f"wide picture {m}")
    check(not os.path.exists(os.path.join(work, m["wide_path"])), "a failed wide picture left a file")
    frozen = reply(port, {"cmd": "gpu_timeline"})["total"]
    check(reply(port, {"cmd": "present_image_ring_stats"})["frozen"] == 1, "the presented-image ring is not frozen")
    wait_frames(port, 10)
    check(reply(port, {"cmd": "gpu_timeline"})["total"] == frozen, "the GPU timeline ran while frozen")
    again = reply(port, {"cmd": "capture_mark", "op": "mark"})
    check(again["count"] == 1 and again["mark_frame"] == m["mark_frame"], f"a second mark while frozen {again}")
    r = reply(port, {"cmd": "capture_mark", "op": "release"})
    check(r["frozen"] == 0 and r["count"] == 1, f"release {r}")
    check(reply(port, {"cmd": "present_image_ring_stats"})["frozen"] == 0, "the presented-image ring stayed frozen")
    wait_frames(port, 10)
    check(reply(port, {"cmd": "gpu_timeline"})["total"] > frozen, "the GPU timeline did not run again")


def host(port):
    key = request(port, json.dumps({"cmd": "debug_key", "key": 3}) + "\n")
    check(key == '{"id":0,"ok":false,"state":"unavailable (debug tools not built)"}\n', f"debug_key {key!r}")
    check(reply(port, {"cmd": "display_aspect", "num": 16, "den": 9})["num"] == 16, "display_aspect 16:9 refused")
    s = reply(port, {"cmd": "scanline", "on": -1, "pct": 40})
    check(s["strength_pct"] == 40, f"scanline {s}")
    n = reply(port, {"cmd": "netplay_status"})
    check(n["active"] == 0 and n["architecture"] == "off" and n["stall"] == "off", f"netplay_status {n}")


def opengl(port, clut):
    n = min(len(clut), 128)
    before = reply(port, {"cmd": "gl_coh_ring", "n": 8192})["total"]
    fbo = reply(port, {"cmd": "gl_fbo_peek", "x": 640, "y": 480, "w": n})
    cpu = reply(port, {"cmd": "vram_peek", "x": 640, "y": 480, "w": n})
    check(fbo["hex"] == cpu["hex"] and words_of(fbo["hex"]) == clut[:n], f"gl_fbo_peek {fbo['hex'][:64]}")
    ring = reply(port, {"cmd": "gl_coh_ring", "n": 8192})
    peeks = [e for e in ring["events"] if e[0] >= before and e[2] == "peek"]
    check([p[3:] for p in peeks][:1] == [[640, 480, 640 + n - 1, 480]], f"peek events {peeks[:4]}")


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--morvex", required=True)
    ap.add_argument("--bios-dir", required=True)
    ap.add_argument("--game-toml", required=True)
    ap.add_argument("--disc", required=True)
    ap.add_argument("--gl", action="store_true")
    a = ap.parse_args()
    inst = Install(a)
    try:
        shutil.copy2(a.game_toml, os.path.join(inst.dir, "game.toml"))
        disc = Disc(a.disc)
        clut = font_clut(disc)
        work = os.path.join(inst.root, "served work")
        os.makedirs(work)
        port = free_port()
        mode = ["--hidden-window", "--renderer", "opengl"] if a.gl else ["--headless"]
        env = {"DISPLAY": os.environ["DISPLAY"]} if a.gl else {}
        run = Run(inst, work, [*mode, "--debug-port", str(port), "--memcard-dir", os.path.join(work, "cards"),
                               "--frames", "1000000"], env)
        try:
            run.wait_line("out", "^" + re.escape(f"morvex: debug server LISTENING on 127.0.0.1:{port}") + "$")
            run.wait_line("err", r"^tty: DEMO: scene round 1$")
            if a.gl:
                opengl(port, clut)
            else:
                gpu(port, clut)
                machine(port)
                cdrom(port, disc)
                capture(port, work)
                host(port)
        finally:
            status = run.stop()
        check(status == 143 or status == -signal.SIGTERM, f"exit status {status} after SIGTERM")
    except Fail as e:
        print(f"FAIL: {e}")
        return 1
    finally:
        inst.cleanup()
    print("PASS")
    return 0


if __name__ == "__main__":
    sys.exit(main())
