#!/usr/bin/env python3
"""Title netplay profiles, the game's netplay hooks and the resident pack through the test program
(morvex with the test plugins of plugins/ linked in), headless on the demo disc.

- MORVEX_TEST_TITLE_PROFILE=1 registers a title netplay profile: a netplay start commits it (its
  line, then its simulation plugin's activation line) before the start fails.
- The title's netplay hook at the overlay's entry sets the round to 9, but only with
  PSX_GAME_FILTER_OFFLINE_PROBE exactly "1": unset, "0" and "11" leave round 1.
- "test.resident" prepares a resident pack of OVERLAY.BIN (patched by a disc_user write), TILE.TEX
  and SOUND.BIN with their stock sizes and SHA-256s from the disc, each with 16 derived bytes. The
  pack file is read here by a model of its layout: magic, version, the key from the applied plan's
  fingerprint, the name from the key, every digest and the files' sectors. A second run verifies
  it; a file cut by one byte is rejected and rebuilt; keep_packs 1 keeps the newest older pack and
  another format's file; PSX_RESIDENT_CACHE moves the folder; with no cache folder the pack stays
  in memory.
"""
import argparse
import hashlib
import json
import os
import re
import shutil
import struct
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from run_morvex import Fail, Install, check, expect_in_order, isoinfo_extent, sha, toml_value  # noqa: E402

RAW, USER = 2352, 2048
TITLE, FORMAT = "Morvex Demo", "demo-files"
FILES = ["OVERLAY.BIN", "TILE.TEX", "SOUND.BIN"]


class Demo:
    def __init__(self, game_toml, scratch):
        cue = toml_value(open(game_toml).read(), "discs")
        raw = open(os.path.join(os.path.dirname(cue), "demo_disc.bin"), "rb").read()
        self.stock_sha = sha(raw)
        self.user = b"".join(raw[i + 24:i + 24 + USER] for i in range(0, len(raw), RAW))
        iso = os.path.join(scratch, "user.iso")
        with open(iso, "wb") as f:
            f.write(self.user)
        self.extent = {name: isoinfo_extent(iso, name) for name in FILES}
        lba, size = self.extent["OVERLAY.BIN"]
        self.gems = lba * USER + self.user[lba * USER:lba * USER + size].index(b"gems")

    def held(self, name, patched=False):
        lba, size = self.extent[name]
        data = bytearray(self.user[lba * USER:(lba + (size + USER - 1) // USER) * USER])
        if patched:
            at = self.gems - lba * USER
            data[at:at + 4] = b"mods"
        return bytes(data)


def write_mods(mods, demo):
    def put(pkg, body):
        folder = os.path.join(mods, "installed", pkg, "1.0.0")
        os.makedirs(folder, exist_ok=True)
        with open(os.path.join(folder, "manifest.toml"), "w") as f:
            f.write(f'format_version = 9\nid = "{pkg}"\nversion = "1.0.0"\nname = "{pkg}"\n\n'
                    f'[[target]]\ngame_id = "MVRX-00021"\n\n[[feature]]\nid = "f"\nname = "F"\n'
                    f'default_enabled = true\n\n' + body)
    put("test.disc", f'[[patch]]\nfeature = "f"\ntarget = "disc_user"\noffset = {demo.gems}\n'
                     f'expected = "{b"gems".hex()}"\nreplace = "{b"mods".hex()}"\n')
    put("test.resident", '[[plugin]]\nfeature = "f"\nid = "test.resident"\n')


def read_pack(path, fingerprint, demo):
    """The pack as a model of its layout reads it; checks every digest and answers the status."""
    data = open(path, "rb").read()
    check(data[:8] == b"PSXRES01", f"{path}: magic {data[:8]!r}")
    version, nf, nd, nb = struct.unpack_from("<4I", data, 8)
    check(version == 1 and nf == 3, f"{path}: version {version}, {nf} files")
    key = data[24:56]
    text = b"PSXRES01\0" + fingerprint.encode() + b"\0" + TITLE.encode() + b"\0" + FORMAT.encode() + b"\0" + b"0/0\0"
    for name in FILES:
        lba, size = demo.extent[name]
        text += name.encode() + b"\0" + str(size).encode() + b"\0" + sha(demo.held(name)).encode() + b"\0"
    check(key == hashlib.sha256(text).digest(), f"{path}: the key is not the request's")
    check(os.path.basename(path) == f"{FORMAT}-{key[:16].hex()}.pack", f"{path}: not named by its key")
    (size_s,) = struct.unpack_from("<Q", data, 56)
    t = 64 + 20 * nf + 28 * nd + 48 * nb
    check(len(data) == t + 32 + size_s, f"{path}: {len(data)} bytes, the header says {t + 32 + size_s}")
    check(data[t:t + 32] == hashlib.sha256(data[:t]).digest(), f"{path}: table digest")
    store = data[t + 32:]
    blobs = []
    for i in range(nb):
        off, n, _reserved = struct.unpack_from("<QII", data, 64 + 20 * nf + 28 * nd + 48 * i)
        digest = data[64 + 20 * nf + 28 * nd + 48 * i + 16:64 + 20 * nf + 28 * nd + 48 * i + 48]
        check(hashlib.sha256(store[off:off + n]).digest() == digest, f"{path}: blob {i} digest")
        blobs.append(store[off:off + n])
    modified = 0
    for i, name in enumerate(FILES):
        lba, length, held, stock, blob = struct.unpack_from("<5I", data, 64 + 20 * i)
        check((lba, length) == demo.extent[name], f"{path}: {name} at {lba}+{length}, isoinfo {demo.extent[name]}")
        check(blobs[blob] == demo.held(name, patched=name == "OVERLAY.BIN"), f"{path}: {name}'s bytes")
        check(stock == (0 if name == "OVERLAY.BIN" else 1), f"{path}: {name} stock {stock}")
        modified += 1 - stock
    for i in range(nd):
        file, kind = struct.unpack_from("<II", data, 64 + 20 * nf + 28 * i)
        (blob,) = struct.unpack_from("<I", data, 64 + 20 * nf + 28 * i + 24)
        check(file == i and blobs[blob] == demo.held(FILES[i], FILES[i] == "OVERLAY.BIN")[:16],
              f"{path}: derived record {i}")
    return {"files": nf, "modified": modified, "derived": nd}


def status_of(out):
    m = re.search(r"^test\.resident: status (.*)$", out, re.M)
    check(m, f"no status line:\n{out[-2000:]}")
    records = json.loads(m.group(1))
    check(len(records) == 1, f"status: {records}")
    return records[0]


def counters_of(out):
    return {m.group(1): int(m.group(2)) for m in re.finditer(r"^test\.resident: counter (\S+) (\d+)$", out, re.M)}


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--morvex", required=True)
    ap.add_argument("--bios-dir", required=True)
    ap.add_argument("--game-toml", required=True)
    a = ap.parse_args()
    inst = Install(a)
    try:
        demo = Demo(a.game_toml, inst.root)
        shutil.copy2(a.game_toml, os.path.join(inst.dir, "game.toml"))
        runs = [0]

        def run(args, env, frames=900, drop=()):
            runs[0] += 1
            work = os.path.join(inst.root, f"run {runs[0]}")
            os.makedirs(work)
            e = inst.env({"XDG_DATA_HOME": os.path.join(inst.root, "xdg data"), **env})
            for k in drop:
                e.pop(k, None)
            p = subprocess.run([inst.exe, "--headless", "--memcard-dir", os.path.join(inst.root, f"cards {runs[0]}"),
                                "--frames", str(frames), *args], cwd=work, env=e, stdout=subprocess.PIPE,
                               stderr=subprocess.PIPE, timeout=240)
            return p.returncode, p.stdout.decode(errors="replace"), p.stderr.decode(errors="replace")

        # Title profile: committed at a netplay start, then its plugin activates, then the start fails.
        status, out, err = run(["--netplay"], {"MORVEX_TEST_TITLE_PROFILE": "1"}, frames=30)
        check(status == 1, f"title profile: status {status}\n{err[-2000:]}")
        expect_in_order(out, [r"^morvex: title netplay profile demo-netplay-1 \(test\.title-sim\)$",
                              r"^test\.title-sim: activated$"])
        status, out, err = run(["--netplay"], {}, frames=30)
        check("title netplay profile" not in out and "test.title-sim" not in out, f"no profile:\n{out[-2000:]}")

        # The game's netplay hook, without a session.
        for probe, want in [(None, 1), ("0", 1), ("11", 1), ("1", 9)]:
            env = {} if probe is None else {"PSX_GAME_FILTER_OFFLINE_PROBE": probe}
            status, out, err = run([], env)
            check(status == 0, f"probe {probe}: status {status}\n{err[-2000:]}")
            line = f"tty: OVERLAY: round {want} gems placed 16"
            check(line in err.splitlines(), f"probe {probe}: no {line!r}:\n{err[-3000:]}")

        # The resident pack.
        mods = os.path.join(inst.dir, "mods")
        write_mods(mods, demo)
        with open(os.path.join(mods, "state.toml"), "w") as f:
            f.write("format_version = 2\n")
        files_env = ",".join(f"{demo.extent[n][1]}:{sha(demo.held(n))}" for n in FILES)
        cache = os.path.join(inst.root, "cache C")
        base = {"XDG_CACHE_HOME": cache, "MORVEX_TEST_RESIDENT_FILES": files_env}
        folder = os.path.join(cache, "morvex", TITLE, "seamless")

        def resident(env, drop=(), name=""):
            status, out, err = run([], env, frames=60, drop=drop)
            check(status == 0, f"{name}: status {status}\n{out[-2000:]}\n{err[-2000:]}")
            m = re.search(r"^morvex: applied mod plan ([0-9a-f]{64})$", out, re.M)
            check(m, f"{name}: no applied plan:\n{out[-2000:]}")
            return status_of(out), counters_of(out), m.group(1)

        st, counters, fp = resident(base, name="run 1")
        check(st["state"] == "prepared", f"run 1: {st}")
        check(os.path.dirname(st["path"]) == folder, f"run 1: path {st['path']}")
        check(re.fullmatch(re.escape(FORMAT) + r"-[0-9a-f]{32}\.pack", os.path.basename(st["path"])), st["path"])
        model = read_pack(st["path"], fp, demo)
        for k in ("files", "modified", "derived"):
            check(st[k] == model[k], f"run 1: {k} {st[k]}, the file holds {model[k]}")
        check((st["files"], st["modified"], st["derived"]) == (3, 1, 3), f"run 1: {st}")
        check(counters == {"resident.prepared": 1}, f"run 1: counters {counters}")
        pack = st["path"]

        st, counters, _ = resident(base, name="run 2")
        check(st["state"] == "verified" and st["path"] == pack, f"run 2: {st}")
        check(counters == {"resident.verified": 1}, f"run 2: counters {counters}")

        data = open(pack, "rb").read()
        with open(pack, "wb") as f:
            f.write(data[:-1])
        st, counters, _ = resident(base, name="cut")
        check(st["state"] == "prepared" and counters.get("resident.cache_rejected") == 1, f"cut: {st} {counters}")
        check(open(pack, "rb").read() == data, "cut: the file was not rebuilt as before")

        older = []
        now = time.time()
        for i in range(4):
            p = os.path.join(folder, f"{FORMAT}-{i:032x}.pack")
            with open(p, "wb") as f:
                f.write(b"old")
            os.utime(p, (now - 1000 + i * 10, now - 1000 + i * 10))
            older.append(p)
        other = os.path.join(folder, f"{FORMAT}-x-{0:032x}.pack")
        with open(other, "wb") as f:
            f.write(b"x")
        os.utime(other, (now - 5000, now - 5000))
        st, counters, _ = resident({**base, "MORVEX_TEST_RESIDENT_KEEP": "1"}, name="keep 1")
        check(st["state"] == "verified", f"keep 1: {st}")
        left = sorted(os.listdir(folder))
        want = sorted([os.path.basename(pack), os.path.basename(older[3]), os.path.basename(other)])
        check(left == want, f"keep 1: left {left}, wanted {want}")

        d = os.path.join(inst.root, "cache D")
        st, counters, _ = resident({**base, "PSX_RESIDENT_CACHE": d}, name="explicit")
        check(st["state"] == "prepared" and os.path.dirname(st["path"]) == os.path.join(d, TITLE), f"explicit: {st}")

        st, counters, _ = resident({"MORVEX_TEST_RESIDENT_FILES": files_env},
                                   drop=("PSX_RESIDENT_CACHE", "XDG_CACHE_HOME", "HOME"), name="no folder")
        check(st["state"] == "prepared (memory only: no cache directory)" and st["path"] == "", f"no folder: {st}")
        check(counters == {"resident.cache_write_failed": 1, "resident.prepared": 1}, f"no folder: {counters}")
    except Fail as e:
        print("FAIL", e)
        return 1
    finally:
        if not os.environ.get("MORVEX_E2E_KEEP"):
            inst.cleanup()
    print("PASS netplay plugins and the resident pack through the test program")
    return 0


if __name__ == "__main__":
    sys.exit(main())
