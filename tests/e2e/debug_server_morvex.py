#!/usr/bin/env python3
"""The debug command server through the real program, on the demo disc: `morvex --headless
--debug-port P` with a client on the loopback address, one request per connection, reading until
the server closes it.

- The listening line; the server's own answers (ping on its I/O thread, a line that does not
  parse, a key's name inside another value, a request without "cmd", an empty line).
- Memory: the demo's high score (its address from the demo ELF's symbols) read after the game
  saved it, as bytes and as a word, recorded as a RAM read of one frame (PSX_READ_WATCH), then
  overwritten by a client and shown by the game's next title.
- Traces: the device trace (PSX_DEVTRACE=1) of the vertical blank only.
- Profiles: the guest cycle profile aggregated and written as CSV under morvex-diag/, names that
  would leave it refused; the phase profile.
- SIGTERM ends the run with 143; a run without --debug-port listens nowhere and makes no folder."""
import argparse
import os
import re
import shutil
import signal
import socket
import subprocess
import sys
import threading
import time
import json

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from run_morvex import Fail, Install, check  # noqa: E402


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def symbol(nm, elf, name):
    out = subprocess.run([nm, elf], stdout=subprocess.PIPE, check=True).stdout.decode()
    m = re.search(r"^(?:f{8})?([0-9a-f]{8}) [bBdDtT] " + re.escape(name) + "$", out, re.M)
    check(m, f"no symbol {name} in {elf}")
    return int(m.group(1), 16)


class Run:
    """A running morvex whose two streams are read line by line as they come."""

    def __init__(self, inst, work, args, env):
        self.lines = {"out": [], "err": []}
        self.cv = threading.Condition()
        self.p = subprocess.Popen([inst.exe, *args], cwd=work, env=inst.env(env), stdout=subprocess.PIPE,
                                  stderr=subprocess.PIPE)
        for name, stream in (("out", self.p.stdout), ("err", self.p.stderr)):
            threading.Thread(target=self.pump, args=(name, stream), daemon=True).start()

    def pump(self, name, stream):
        for raw in stream:
            with self.cv:
                self.lines[name].append(raw.decode(errors="replace").rstrip("\n"))
                self.cv.notify_all()

    def wait_line(self, name, pattern, after=0, timeout=180):
        rx = re.compile(pattern)
        deadline = time.monotonic() + timeout
        with self.cv:
            while True:
                for i in range(after, len(self.lines[name])):
                    m = rx.search(self.lines[name][i])
                    if m:
                        return m, i
                left = deadline - time.monotonic()
                check(left > 0 and self.p.poll() is None,
                      f"no line {pattern!r} on std{name}; status {self.p.poll()}\n" + "\n".join(self.lines[name][-40:]))
                self.cv.wait(min(left, 0.5))

    def stop(self):
        if self.p.poll() is None:
            self.p.send_signal(signal.SIGTERM)
        try:
            return self.p.wait(timeout=60)
        except subprocess.TimeoutExpired:
            self.p.kill()
            self.p.wait()
            raise Fail("the run did not end after SIGTERM")


def request(port, line):
    with socket.create_connection(("127.0.0.1", port), timeout=60) as s:
        s.sendall(line if isinstance(line, bytes) else line.encode())
        data = b""
        while True:
            d = s.recv(1 << 20)
            if not d:
                return data.decode(errors="replace")
            data += d


def reply(port, obj):
    text = request(port, json.dumps(obj) + "\n")
    first = text.split("\n", 1)[0]
    try:
        r = json.loads(first)
    except ValueError:
        raise Fail(f"{obj}: reply does not parse: {text[:400]!r}")
    check(r.get("ok") is True, f"{obj}: {text[:400]!r}")
    return r


def ask(port, obj):
    """A reply sent in pieces, one line each, read as one JSON text."""
    text = request(port, json.dumps(obj) + "\n")
    try:
        r = json.loads(text.replace("\n", ""))
    except ValueError:
        raise Fail(f"{obj}: reply is not one JSON object: {text[:400]!r}")
    check(r.get("ok") is True, f"{obj}: {text[:400]!r}")
    return r


class Disc:
    """An ISO 9660 reader of its own over the cue sheet's MODE2/2352 image (form-1 user data 24
    bytes into each sector), so the debug commands' disc answers are checked against the image."""

    def __init__(self, cue):
        with open(cue) as f:
            m = re.search(r'FILE "([^"]+)"', f.read())
        check(m, f"no FILE in {cue}")
        with open(os.path.join(os.path.dirname(cue), m.group(1)), "rb") as f:
            self.data = f.read()

    def sector(self, lba):
        return self.data[lba * 2352 + 24:lba * 2352 + 24 + 2048]

    def find(self, name):
        """(first sector, size) of a file of the root folder."""
        pvd = self.sector(16)
        check(pvd[1:6] == b"CD001", "no primary volume descriptor")
        root = pvd[156:156 + 34]
        lba, size = int.from_bytes(root[2:6], "little"), int.from_bytes(root[10:14], "little")
        for s in range((size + 2047) // 2048):
            d = self.sector(lba + s)
            at = 0
            while at < 2048 and d[at]:
                ident = d[at + 33:at + 33 + d[at + 32]].decode(errors="replace")
                if ident.split(";")[0] == name:
                    return int.from_bytes(d[at + 2:at + 6], "little"), int.from_bytes(d[at + 10:at + 14], "little")
                at += d[at]
        raise Fail(f"{name} not on the disc")

    def read(self, name):
        lba, size = self.find(name)
        return b"".join(self.sector(lba + i) for i in range((size + 2047) // 2048))[:size]


def protocol(port):
    check(request(port, '{"cmd":"x","note":"ping"}\n') == '{"id":0,"ok":false,"error":"unknown command"}\n',
          "a key's name inside another value is not the key")
    check(request(port, '{"cmd":\n') == '{"id":0,"ok":false,"error":"bad request"}\n', "a line that does not parse")
    pong = request(port, '{"cmd":"ping","id":7}\n')
    check(pong == '{"id":0,"ok":true,"pong":true,"io_thread":true}\n' and len(pong) == 48, f"pong {pong!r}")
    bare = request(port, "ping\n")
    check(re.fullmatch(r'\{"id":0,"ok":true,"frame":\d+,"dispatch_miss_total":\d+,"dispatch_miss_unique":\d+,'
                       r'"segment_miss_total":\d+\}\n', bare), f"bare ping {bare!r}")
    check(request(port, '{"id":3}\n') == '{"id":3,"ok":false,"error":"unknown command"}\n', "no cmd key")
    check(request(port, "\n") == "", "an empty line is closed without data")


def memory(run, port, hi_addr):
    m, at = run.wait_line("err", r"^tty: DEMO: card saved hi (\d+)$")
    n = int(m.group(1))
    le = n.to_bytes(4, "little").hex()
    for addr in (f"{hi_addr:08X}", hi_addr):  # quoted hex, and a bare decimal number
        r = reply(port, {"cmd": "read_ram", "addr": addr, "len": 4})
        check(r["hex"] == le, f"read_ram at {addr}: {r['hex']}, want {le} (hi {n})")
    # The score only grows, so the words read now hold at least the saved one.
    r = reply(port, {"cmd": "mem_words", "addr": f"0x{hi_addr:08X}", "count": 1})
    check(int(r["words"][0], 16) >= n, f"mem_words {r['words']}, want at least hi {n}")

    # One frame's RAM reads: the game shows its high score on every frame it draws. Headless runs
    # unpaced, so a loaded machine can pass the armed frame before the arming lands (arm again
    # further ahead), and a frame spent waiting on the drive or the card draws nothing (take another).
    off = f"0x{hi_addr & 0x1FFFFF:08X}"
    ahead, hits, tried = 60, [], []
    while not hits:
        check(len(tried) < 8, f"no ramr at {off} in the frames {tried}")
        target = reply(port, {"cmd": "frame"})["frame"] + ahead
        armed = reply(port, {"cmd": "record_frame", "frame": target})
        check(armed["armed_frame"] == target, f"record_frame {armed}")
        if armed["cur_frame"] >= target:
            check(ahead < 60 << 8, f"the armed frame was passed before arming each time: {armed}")
            ahead *= 2
            continue
        while reply(port, {"cmd": "frame"})["frame"] <= target + 1:
            time.sleep(0.05)
        dump = reply(port, {"cmd": "record_frame_dump", "kind": 4, "count": 4000})
        hits = [e for e in dump["entries"] if e["kind"] == "ramr" and e["addr"] == off]
        tried.append(target)
    check(all(int(e["val"], 16) >= n for e in hits), f"ramr at {off} below hi {n}: {hits[:5]}")

    for i, b in enumerate((4294967280).to_bytes(4, "little")):
        reply(port, {"cmd": "write_ram", "addr": f"{hi_addr + i:08X}", "val": f"{b:X}"})
    run.wait_line("err", r"^tty: DEMO: title hi 4294967280$", after=at)


def traces(port):
    r = reply(port, {"cmd": "devtrace_dump", "src": 0, "count": 4096})
    events = r["events"]
    check(events and all(e["src"] == "vblank" and e["srcn"] == 0 for e in events), f"devtrace {events[:4]}")
    check(all(a["seq"] < b["seq"] and a["cycle"] < b["cycle"] for a, b in zip(events, events[1:])),
          "seq and cycle rise")


def profiles(port, work):
    r = reply(port, {"cmd": "gcp_ring", "key": "fn"})
    check(r["total"] > 0 and r["period"] == 4096 and r["top"], f"gcp_ring {r}")
    r = reply(port, {"cmd": "gcp_ring", "path": "gcp.csv"})
    with open(os.path.join(work, "morvex-diag", "gcp.csv")) as f:
        rows = f.read().splitlines()
    check(rows[0] == "seq,cycle,frame,weight,phase,flags,block,fn,ra,native,disp", f"CSV header {rows[0]!r}")
    check(len(rows) - 1 == r["rows"], f"{len(rows) - 1} CSV rows, the reply says {r['rows']}")
    check(sum(int(row.split(",")[3]) for row in rows[1:]) == r["weight"], "the weights sum to the reply's weight")
    for bad in ("../x.csv", os.path.join(work, "abs.csv")):
        text = request(port, json.dumps({"cmd": "gcp_ring", "path": bad}) + "\n")
        check(text == '{"id":0,"ok":false,"error":"bad path"}\n', f"path {bad}: {text!r}")
    check(not os.path.exists(os.path.join(work, "x.csv")) and not os.path.exists(os.path.join(work, "abs.csv")),
          "a refused path wrote a file")
    # The profile counts whole seconds before the current one, and this test can get here within
    # the program's first second: then a second later there is one.
    r = reply(port, {"cmd": "phase_profile", "window": 100})
    if r["samples"] == 0:
        time.sleep(1.1)
        r = reply(port, {"cmd": "phase_profile", "window": 100})
    check(r["window_s"] == 62 and r["samples"] > 0, f"phase_profile {r}")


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
        work = os.path.join(inst.root, "served work")
        os.makedirs(work)
        port = free_port()
        env = {"PSX_READ_WATCH": f"{hi_addr & 0x1FFFFF:#x},{(hi_addr & 0x1FFFFF) + 4:#x}", "PSX_DEVTRACE": "1"}
        run = Run(inst, work, ["--headless", "--debug-port", str(port), "--memcard-dir",
                               os.path.join(work, "cards"), "--frames", "1000000"], env)
        try:
            run.wait_line("out", "^" + re.escape(f"morvex: debug server LISTENING on 127.0.0.1:{port}") + "$")
            protocol(port)
            memory(run, port, hi_addr)
            traces(port)
            profiles(port, work)
        finally:
            status = run.stop()
        check(status == 143 or status == -signal.SIGTERM, f"exit status {status} after SIGTERM")

        plain = os.path.join(inst.root, "plain work")
        os.makedirs(plain)
        status, out, err = inst.run(["--headless", "--memcard-dir", os.path.join(plain, "cards"), "--frames", "120"],
                                    cwd=plain)
        check(status == 0, f"plain run: status {status}\n{err[-2000:]}")
        check("LISTENING" not in out, "a run without --debug-port listens")
        check(not os.path.exists(os.path.join(plain, "morvex-diag")), "a run without --debug-port made morvex-diag/")
        for bad in ("65536", "-1", "x", ""):
            status, out, err = inst.run(["--headless", "--debug-port", bad], cwd=plain)
            check(status == 1 and f'morvex: --debug-port needs a port from 0 to 65535, not "{bad}"' in err,
                  f"--debug-port {bad!r}: status {status}\n{err[-500:]}")
    except Fail as e:
        print("FAIL", e)
        return 1
    finally:
        inst.cleanup()
    print("PASS debug server through morvex")
    return 0


if __name__ == "__main__":
    sys.exit(main())
