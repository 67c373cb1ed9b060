#!/usr/bin/env python3
"""The input, savestate, run-control, frame-history, screenshot and video debug commands through
the real program: `morvex --headless --debug-port P` on the demo disc with a loopback client (the
client of debug_server_morvex.py), every reply parsed as JSON.

- Input: an injected press is reported as the override while the serial port's pad stays the
  host's; a route plays and reports its steps.
- Savestates: a save requested by a client completes ("last_op":"save","last_ok":1) and the slot
  loads in a second run started with PSX_LOAD_SLOT=0.
- Run control and history: the refusals, the dirty break, an empty frame history.
- Video and shots: the software backend's video report; the presenter's shot refused headless;
  "screenshot_file" writes the displayed 320 x 240 picture under morvex-diag/, equal between two
  shots of a still picture to the display rows of the fixed 512-wide buffer window ("dump_buffer"),
  both decoded by zlib here; names that would leave the folder refused; the display ring, which
  nothing fills in this build, not started.
- HD textures: with a Hashes.ini pack configured, "hd_textures" reports its root and count,
  switches dumping on and off, reloads the pack and turns the replacements off."""
import argparse
import itertools
import json
import os
import re
import shutil
import signal
import struct
import sys
import time
import zlib

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from debug_server_morvex import Run, free_port, reply, request  # noqa: E402
from hd_textures_morvex import make_pack  # noqa: E402
from run_morvex import Fail, Install, check  # noqa: E402


def error_of(port, obj):
    text = request(port, json.dumps(obj) + "\n")
    r = json.loads(text.split("\n", 1)[0])
    check(r.get("ok") is False and r.get("id") == obj.get("id", 0), f"{obj}: {text!r}")
    return r["error"]


def wait_frames(port, n):
    start = reply(port, {"cmd": "frame"})["frame"]
    deadline = time.monotonic() + 120
    while reply(port, {"cmd": "frame"})["frame"] < start + n:
        check(time.monotonic() < deadline, f"fewer than {n} frames in 120 s")
        time.sleep(0.05)


def inputs(port):
    host = reply(port, {"cmd": "pad_status"})
    r = reply(port, {"cmd": "press", "buttons": 65519, "frames": 0, "id": 5})
    check(r == {"id": 5, "ok": True}, f"press {r}")
    wait_frames(port, 3)
    s = reply(port, {"cmd": "pad_status"})
    check(s["override"] == 65519 and s["override_frames"] == 0, f"pad_status {s}")
    check(s["pad"] == host["pad"] and s["slot0"] == host["slot0"], f"the host's pad changed: {host} -> {s}")
    reply(port, {"cmd": "clear_input"})
    check(reply(port, {"cmd": "pad_status"})["override"] == -1, "clear_input kept the override")
    check(error_of(port, {"cmd": "press", "buttons": "ABCD"}) == "missing buttons", "quoted hex press")
    reply(port, {"cmd": "input_route_clear"})
    for frames, buttons in ((2, 0xFFFE), (3, 0xFFFD)):
        reply(port, {"cmd": "input_route_append", "frames": frames, "buttons": buttons})
    st = reply(port, {"cmd": "input_route_status"})
    check(st == {"id": 0, "ok": True, "active": False, "steps": 2, "index": 0, "remaining": 0}, f"route {st}")
    cur = reply(port, {"cmd": "frame"})["frame"]
    r = reply(port, {"cmd": "input_route_start", "at_frame": cur + 100000})
    check(r["steps"] == 2 and r["start_frame"] == cur + 100000, f"route start {r}")
    check(error_of(port, {"cmd": "input_route_append", "frames": 1, "buttons": 1}) == "input route is active",
          "append while the route is active")
    reply(port, {"cmd": "input_route_stop"})


def run_control(port):
    for name in ("pause", "continue", "step", "run_to_frame"):
        check(error_of(port, {"cmd": name, "id": 8}).startswith(name + " is removed"), name)
    check(reply(port, {"cmd": "turbo", "enabled": 5})["enabled"] == 1, "turbo on")
    check(reply(port, {"cmd": "turbo_state"})["enabled"] == 1, "turbo_state")
    reply(port, {"cmd": "turbo", "on": 0})
    r = reply(port, {"cmd": "rewind_status"})
    check(r["enabled"] is False and r["open"] is False and r["snaps"] == 0, f"rewind_status {r}")
    r = reply(port, {"cmd": "dirty_break_range", "lo": "80010000", "hi": "80020000"})
    check(r["lo"] == "0x80010000" and r["hi"] == "0x80020000", f"dirty_break_range {r}")
    s = reply(port, {"cmd": "dirty_break_state"})
    check(s["active"] is True and s["target"] == "0x00000000" and s["paused"] is False, f"dirty_break_state {s}")
    reply(port, {"cmd": "dirty_break_clear"})
    s = reply(port, {"cmd": "snapshot_status"})
    check(s["callback_active"] is False and re.fullmatch(r"0x[0-9A-F]{8}", s["pc"]), f"snapshot_status {s}")
    h = reply(port, {"cmd": "history"})
    check(h["count"] == 0, f"history {h}")  # nothing records frames in this build
    check(error_of(port, {"cmd": "get_frame", "frame": 0}) == "frame not in buffer", "get_frame")
    check(error_of(port, {"cmd": "frame_range", "start": 10, "end": 210}) == "max 200 frames per request", "range")
    r = reply(port, {"cmd": "set_snapshot", "slot": 1, "addr": "80010000"})
    check(reply(port, {"cmd": "get_snapshots"})["snapshots"][1] == {"slot": 1, "addr": "0x80010000", "active": 1},
          f"snapshots after {r}")


def png_rgb(path):
    """Width, height and the RGB rows of an 8-bit RGB PNG, with zlib alone."""
    data = open(path, "rb").read()
    check(data[:8] == b"\x89PNG\r\n\x1a\n", f"{path}: no PNG signature")
    pos, idat, w, h = 8, b"", 0, 0
    while pos < len(data):
        (n,) = struct.unpack(">I", data[pos:pos + 4])
        kind, body = data[pos + 4:pos + 8], data[pos + 8:pos + 8 + n]
        check(struct.unpack(">I", data[pos + 8 + n:pos + 12 + n])[0] == zlib.crc32(kind + body), f"{path}: bad CRC")
        if kind == b"IHDR":
            w, h, depth, colour = struct.unpack(">IIBB", body[:10])
            check((depth, colour) == (8, 2), f"{path}: not 8-bit RGB")
        elif kind == b"IDAT":
            idat += body
        pos += 12 + n
    raw = zlib.decompress(idat)
    rows = []
    for y in range(h):
        line = raw[y * (w * 3 + 1):(y + 1) * (w * 3 + 1)]
        check(line[0] == 0, f"{path}: row {y} is filtered")
        rows.append(line[1:])
    return w, h, rows


def video_and_shots(port, work):
    v = reply(port, {"cmd": "video_info", "id": 6})
    check(v["backend"] == "software" and v["gl"] == 0 and v["effective_scale"] == 1 and v["alloc_scale"] == 0,
          f"video_info {v}")
    check(error_of(port, {"cmd": "present_shot"}) ==
          "present_shot unavailable (headless, or the Vulkan backend which has no present readback)", "present_shot")
    check(error_of(port, {"cmd": "dynres_check", "seq": "2,1"}) == "runtime scale steps are not available", "dynres")
    check(error_of(port, {"cmd": "hd_textures", "dump": 2}) == "replacements and dump must be 0 or 1", "hd_textures")
    # The demo animates while the requests come one after another: the pixels two shots agree on
    # must be the buffer's pixels at the display rows taken between them. On a loaded machine the
    # picture can move on between two requests (through a fade, or flipping its two buffers more
    # than once), and a set of shots then says nothing: the next set is taken, under new names (the
    # server replaces no file), for as long as a loaded machine may take to let a frame stand still
    # over four requests. A shot that is not the buffer's rows fails every set.
    diag = os.path.join(work, "morvex-diag")
    give_up = time.monotonic() + 60.0
    for attempt in itertools.count():
        names = [f"s1_{attempt}.png", f"b_{attempt}.png", f"s2_{attempt}.png"]
        r = reply(port, {"cmd": "screenshot_file", "path": names[0]})
        check(r == {"id": 0, "ok": True, "path": names[0], "width": 320, "height": 240}, f"screenshot_file {r}")
        d = reply(port, {"cmd": "video_info"})
        check(d["display_x"] == 0 and (d["display_w"], d["display_h"]) == (320, 240), f"display {d}")
        b = reply(port, {"cmd": "dump_buffer", "y": d["display_y"], "path": names[1]})
        reply(port, {"cmd": "screenshot_file", "path": names[2]})
        first, buf, second = (png_rgb(os.path.join(diag, n)) for n in names)
        check(first[:2] == (320, 240) and buf[:2] == (512, 240) and b["y"] == d["display_y"],
              f"sizes {first[:2]} {buf[:2]}")
        stable = differ = 0
        for y in range(240):
            for x in range(0, 320 * 3, 3):
                px = first[2][y][x:x + 3]
                if px == second[2][y][x:x + 3]:
                    stable += 1
                    differ += px != buf[2][y][x:x + 3]
        if (stable > 320 * 240 // 2 and differ * 100 <= stable) or time.monotonic() > give_up:
            break
        time.sleep(0.2)
    check(stable > 320 * 240 // 2 and differ * 100 <= stable,
          f"in {attempt + 1} sets of shots over a minute, the last: {differ} of {stable} still pixels differ "
          "from the buffer")
    check(len(set(first[2])) > 1, "the shot is one flat colour")
    check(error_of(port, {"cmd": "display_ring_get", "frame": 0, "path": "r.png"}) == "display ring not started",
          "display_ring_get")
    r = reply(port, {"cmd": "display_ring_stats"})
    check(r["capacity"] == 64 and r["valid"] == 0, f"display_ring_stats {r}")
    for bad in ("../x.png", "/tmp/x.png", "a/../x.png"):
        check(error_of(port, {"cmd": "screenshot_file", "path": bad}) == "bad path", f"path {bad}")
    check(error_of(port, {"cmd": "screenshot_file", "path": "s1_0.png"}) == "bad path", "an existing file was replaced")


def savestate(run, port):
    check(error_of(port, {"cmd": "savestate", "slot": 12, "op": "save"}) == "slot 12 out of range (0..11)", "slot 12")
    before = reply(port, {"cmd": "savestate_status"})["generation"]
    r = reply(port, {"cmd": "savestate", "slot": 0, "op": "save", "id": 3})
    check(r == {"id": 3, "ok": True, "op": "save", "slot": 0}, f"savestate {r}")
    run.wait_line("err", r"^savestate: SAVED slot 0 ")
    deadline = time.monotonic() + 60
    while True:
        s = reply(port, {"cmd": "savestate_status"})
        if s["generation"] > before and not s["pending"]:
            break
        check(time.monotonic() < deadline, f"the save did not finish: {s}")
        time.sleep(0.05)
    check(s["last_op"] == "save" and s["last_ok"] == 1 and s["last_slot"] == 0, f"savestate_status {s}")


def hd_textures(inst, root):
    pack = os.path.join(root, "floor pack")
    make_pack(pack, [(0x12345678, 0)])
    work = os.path.join(root, "hd work")
    os.makedirs(work)
    port = free_port()
    env = {"PS1_BRINDLE_HD_TEXTURE_ROOT": pack, "PS1_BRINDLE_HD_REPLACEMENTS": "1"}
    run = Run(inst, work, ["--headless", "--debug-port", str(port), "--memcard-dir", os.path.join(work, "cards"),
                           "--frames", "1000000"], env)
    try:
        run.wait_line("out", "^" + re.escape(f"morvex: debug server LISTENING on 127.0.0.1:{port}") + "$")
        r = reply(port, {"cmd": "hd_textures", "id": 7})
        check(r["root"] == pack and r["replacements"] is True and r["replacement_count"] == 1 and r["format"] == 1,
              f"hd_textures {r}")
        check(r["backend"] == "software" and r["replacement_backend_supported"] is False, f"hd_textures {r}")
        check(reply(port, {"cmd": "hd_textures", "dump": 1})["dump"] is True, "dump on")
        check(reply(port, {"cmd": "hd_textures", "dump": 0})["dump"] is False, "dump off")
        r = reply(port, {"cmd": "hd_textures", "reload": 1})
        check(r["root"] == pack and r["replacement_count"] == 1, f"reload {r}")
        r = reply(port, {"cmd": "hd_textures", "replacements": 0})
        check(r["replacements"] is False and r["root"] == pack, f"replacements off {r}")
    finally:
        status = run.stop()
    check(status == 143 or status == -signal.SIGTERM, f"exit status {status} after SIGTERM")


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--morvex", required=True)
    ap.add_argument("--bios-dir", required=True)
    ap.add_argument("--game-toml", required=True)
    a = ap.parse_args()
    inst = Install(a)
    try:
        shutil.copy2(a.game_toml, os.path.join(inst.dir, "game.toml"))
        work = os.path.join(inst.root, "served work")
        cards = os.path.join(work, "cards")
        os.makedirs(work)
        port = free_port()
        run = Run(inst, work, ["--headless", "--debug-port", str(port), "--memcard-dir", cards, "--frames", "1000000"],
                  {})
        try:
            run.wait_line("out", "^" + re.escape(f"morvex: debug server LISTENING on 127.0.0.1:{port}") + "$")
            run.wait_line("err", r"^tty: DEMO: ")
            inputs(port)
            run_control(port)
            video_and_shots(port, work)
            savestate(run, port)
        finally:
            status = run.stop()
        check(status == 143 or status == -signal.SIGTERM, f"exit status {status} after SIGTERM")

        status, out, err = inst.run(["--headless", "--memcard-dir", cards, "--frames", "300"], cwd=work,
                                    env={"PSX_LOAD_SLOT": "0"})
        check(status == 0, f"loading run: status {status}\n{err[-2000:]}")
        check(re.search(r"^savestate: LOADED slot 0 -> resuming pc=0x[0-9A-F]{8} ", err, re.M),
              f"the saved slot did not load:\n{err[-2000:]}")
        hd_textures(inst, inst.root)
    except Fail as e:
        print("FAIL", e)
        return 1
    finally:
        inst.cleanup()
    print("PASS input, savestate, run-control, history, screenshot and video commands through morvex")
    return 0


if __name__ == "__main__":
    sys.exit(main())
