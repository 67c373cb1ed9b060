#!/usr/bin/env python3
"""The debug server's same-user check through the real program: `morvex --headless --debug-port P`
on the demo disc, with clients in child processes. Run as root, a child drops to the `nobody` uid
(no account is made); elsewhere the test cannot change users and is skipped with a message.

Every client sends a `write_ram` of one byte of free guest RAM, which a root client then reads.
- Another user's client that stays connected: refused as "another user"; nothing it sent runs.
- Another user's client that sends its request and closes while the server is busy with another
  connection: its socket is gone by the time the server looks at it (the kernel keeps a time-wait
  or orphan row with uid 0 and no inode): refused because its owner cannot be established, and
  nothing it sent runs.
- A same-user client that closes early the same way: refused for the same reason, never called
  another user."""
import argparse
import os
import re
import shutil
import socket
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from debug_server_morvex import Run, free_port, reply  # noqa: E402
from run_morvex import Fail, Install, check  # noqa: E402

NOBODY = 65534
SPOT = 0x80190000  # free RAM between the overlay and the stack
ANOTHER = r"^morvex: debug server refused a connection from another user$"
UNKNOWN = r"^morvex: debug server refused a connection whose owner could not be established$"


def byte_at(port, addr):
    return int(reply(port, {"cmd": "read_ram", "addr": f"{addr:08X}", "len": 1})["hex"], 16)


def client(port, uid, line, close_early, go):
    """A child that connects as `uid` (None: this process's), sends `line` and either closes at once
    or reads the answer to its end; it reports what it read on the pipe `go` and exits."""
    r, w = go
    pid = os.fork()
    if pid:
        return pid
    code = 0
    try:
        os.close(r)
        if uid is not None:
            os.setgid(uid)
            os.setuid(uid)
        with socket.create_connection(("127.0.0.1", port), timeout=60) as s:
            s.sendall(line.encode())
            got = b""
            if not close_early:
                while True:
                    d = s.recv(4096)
                    if not d:
                        break
                    got += d
        os.write(w, b"read:" + got)
    except BaseException as e:  # noqa: B902 - the child reports everything and never returns
        os.write(w, f"error:{e}".encode())
        code = 1
    os._exit(code)


def finish(pid, go):
    os.close(go[1])
    out = b""
    while True:
        d = os.read(go[0], 4096)
        if not d:
            break
        out += d
    os.close(go[0])
    _, status = os.waitpid(pid, 0)
    check(os.WIFEXITED(status) and os.WEXITSTATUS(status) == 0, f"the client failed: {out!r}")
    return out


def request_line(value):
    return '{"cmd":"write_ram","id":9,"addr":"%08X","val":"%X"}\n' % (SPOT, value)


def live_other_user(run, port):
    mark = len(run.lines["err"])
    go = os.pipe()
    pid = client(port, NOBODY, request_line(0x5A), False, go)
    out = finish(pid, go)
    check(out == b"read:", f"another user's client got an answer: {out!r}")
    run.wait_line("err", ANOTHER, after=mark)
    check(byte_at(port, SPOT) == 0, "another user's request ran")


def closed_while_busy(run, port, uid, value):
    """The server is held by a connection of ours that has not sent its line yet; meanwhile the
    child connects, sends and closes; then our connection is served and the child's comes next."""
    mark = len(run.lines["err"])
    hold = socket.create_connection(("127.0.0.1", port), timeout=60)
    time.sleep(0.3)  # the server takes the held connection and waits for its line
    go = os.pipe()
    pid = client(port, uid, request_line(value), True, go)
    finish(pid, go)
    hold.sendall(b'{"cmd":"frame","id":2}\n')
    got = b""
    while True:
        d = hold.recv(4096)
        if not d:
            break
        got += d
    hold.close()
    check(got.startswith(b'{"id":2,"ok":true'), f"the held connection: {got!r}")
    run.wait_line("err", UNKNOWN, after=mark)
    time.sleep(0.3)
    check(byte_at(port, SPOT) == 0, f"the closed client's request ran (uid {uid})")
    if uid is None:
        check(not any(re.search(ANOTHER, line) for line in run.lines["err"][mark:]),
              "a client of this user was called another user")


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--morvex", required=True)
    ap.add_argument("--bios-dir", required=True)
    ap.add_argument("--game-toml", required=True)
    a = ap.parse_args()
    if os.geteuid() != 0:
        print("SKIP the clients of another user need root to change their uid; run as root to test them")
        return 77
    inst = Install(a)
    try:
        shutil.copy2(a.game_toml, os.path.join(inst.dir, "game.toml"))
        work = os.path.join(inst.root, "peer work")
        os.makedirs(work)
        port = free_port()
        run = Run(inst, work, ["--headless", "--debug-port", str(port), "--memcard-dir",
                               os.path.join(work, "cards"), "--frames", "100000000"], {})
        try:
            run.wait_line("out", "^" + re.escape(f"morvex: debug server LISTENING on 127.0.0.1:{port}") + "$")
            run.wait_line("err", r"^tty: DEMO: scene round 1$")
            check(byte_at(port, SPOT) == 0, "the spot is not free")
            live_other_user(run, port)
            closed_while_busy(run, port, NOBODY, 0x5B)
            closed_while_busy(run, port, None, 0x5C)
            # A same-user client that stays is served.
            reply(port, {"cmd": "write_ram", "addr": f"{SPOT:08X}", "val": "5D"})
            check(byte_at(port, SPOT) == 0x5D, "this user's request did not run")
        finally:
            run.stop()
    except Fail as e:
        print("FAIL", e)
        return 1
    finally:
        inst.cleanup()
    print("PASS the debug server serves its own user only")
    return 0


if __name__ == "__main__":
    sys.exit(main())
