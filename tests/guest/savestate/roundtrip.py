#!/usr/bin/env python3
"""Savestate runs through psx-run.

roundtrip: an uninterrupted run; a run that saves once the clock passes --save-at and runs on
(it must end exactly as the uninterrupted one); a fresh run that loads that slot at its first
safe point (it must end with the same RAM, registers and cycle count, and its TTY must be the
uninterrupted TTY from the save point on). The slot file is then read by the independent
reader below, and damaged copies of it are loaded: each must be refused with its message and
the run must then end exactly as the uninterrupted one.

savefail: a save under a file-size limit below the image size keeps the previous files."""

import argparse
import json
import os
import resource
import shutil
import signal
import struct
import subprocess
import sys
import zlib

COMPARED = ["exit_code", "end", "verdict", "pc", "gpr", "hi", "lo", "sr", "cause", "epc", "badvaddr",
            "ram_sha256", "cycles"]

MAGIC = 0x50535842
# The sections of an image written with no mod memory and a cycle scale of 1.
WRITE_ORDER = [1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 15, 16, 14, 18, 21, 20]
STORED = {4, 5, 6, 18, 19, 20}
FIXED_LEN = {1: 524, 3: 1024, 4: 12, 5: 48, 6: 8, 7: 288, 8: 1048576, 10: 524288, 12: 253, 16: 4096, 18: 4,
             20: 48}


class Runner:
    def __init__(self, a):
        self.a = a

    def run(self, tag, extra, env=None, limit_fsize=None, limit_as=None):
        work = os.path.join(self.a.workdir, tag)
        shutil.rmtree(work, ignore_errors=True)
        os.makedirs(work)
        dump = os.path.join(work, "dump.json")
        cmd = [self.a.driver, "--dump-json", dump] + self.a.args + extra
        if self.a.cards:
            cmd += ["--cards", work]
        e = dict(os.environ)
        e.pop("PSX_FORCE_INTERP", None)
        if self.a.interp:
            e["PSX_FORCE_INTERP"] = "1"
        e.update(env or {})

        def limits():
            if limit_fsize is not None:
                # A write past the limit then fails with EFBIG instead of killing the process.
                signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
                resource.setrlimit(resource.RLIMIT_FSIZE, (limit_fsize, limit_fsize))
            if limit_as is not None:
                resource.setrlimit(resource.RLIMIT_AS, (limit_as, limit_as))

        p = subprocess.run(cmd, cwd=work, env=e, stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=300,
                           preexec_fn=limits)
        d = json.load(open(dump)) if os.path.exists(dump) else None
        return {"status": p.returncode, "out": p.stdout.decode(errors="replace"),
                "err": p.stderr.decode(errors="replace"), "dump": d}


def diff(base, other, keys):
    if other["dump"] is None:
        return ["no dump"]
    return [f"{k}: {base['dump'].get(k)} vs {other['dump'].get(k)}" for k in keys
            if base["dump"].get(k) != other["dump"].get(k)]


# ---- Independent reader of the image format --------------------------------------------------

def read_image(data):
    head = struct.unpack_from("<9I", data, 0)
    sections, pos = [], 36
    for _ in range(head[7]):
        sid, flags, length = struct.unpack_from("<IIQ", data, pos)
        pos += 16
        payload = data[pos:pos + length]
        pos += length
        raw = payload
        if flags == 1:
            (n,) = struct.unpack_from("<I", payload, 0)
            raw = zlib.decompress(payload[4:])
            assert len(raw) == n, f"section {sid}: inflated {len(raw)} bytes, header says {n}"
        sections.append({"id": sid, "flags": flags, "stored": payload, "raw": raw})
    return head, sections


def write_image(head, sections):
    out = bytearray(struct.pack("<9I", *head))
    for s in sections:
        out += struct.pack("<IIQ", s["id"], s["flags"], len(s["stored"])) + s["stored"]
    return bytes(out)


def with_section(sections, sid, raw):
    """Copy of the list with section sid replaced by raw bytes, stored."""
    return [dict(s, flags=0, stored=raw, raw=raw) if s["id"] == sid else s for s in sections]


def check_image(data, ram_size, raw_snapshot=False):
    errors = []
    head, sections = read_image(data)
    if head[0] != MAGIC or head[1] != 9 or head[5] != 0x2001E or head[6] != 18:
        errors.append(f"header {[hex(h) for h in head]}")
    ids = [s["id"] for s in sections]
    if ids != WRITE_ORDER:
        errors.append(f"section order {ids}")
    for s in sections:
        sid, n = s["id"], len(s["raw"])
        want = ram_size if sid == 2 else FIXED_LEN.get(sid)
        if want is not None and n != want:
            errors.append(f"section {sid}: {n} bytes, want {want}")
        if sid in STORED and s["flags"] != 0:
            errors.append(f"section {sid} compressed")
        if sid == 12 and s["flags"] != 0:
            errors.append("DMA section (253 bytes) compressed")
        if not raw_snapshot and n >= 256 and s["flags"] != 1:
            errors.append(f"section {sid} of {n} bytes stored")
        if raw_snapshot and s["flags"] != 0:
            errors.append(f"raw snapshot section {sid} compressed")
    if sections[6]["flags"] != 1:
        errors.append("GPU section (288 bytes) stored")
    return errors


def refusal_cases(image):
    head, sections = read_image(image)
    h = list(head)
    cases = []

    def case(name, data, expect):
        cases.append((name, data, expect))

    case("version 6", write_image([h[0], 6] + h[2:], sections), "boot_state: reject — version=6(want 7..9)")
    bad = [0x12345678, h[1], h[2], 0x80020000] + h[4:]
    case("magic and entry", write_image(bad, sections),
         "boot_state: reject — magic=12345678(want 50535842),entry=80020000(want %08X)" % h[3])
    case("20 bytes", image[:20], "boot_state: reject — bad size 20 for ")
    # Each refusal names the section at fault after the slot's path.
    cut = 36 + 16 + len(sections[0]["stored"]) + 16 + len(sections[1]["stored"]) // 2
    case("cut inside section 2", image[:cut],
         ": section 2 (2 of %d) says %d bytes, but the file holds %d after its header"
         % (h[7], len(sections[1]["stored"]), len(sections[1]["stored"]) // 2))
    flipped = bytearray(image)
    flipped[36 + 16 + len(sections[0]["stored"]) + 16 + 40] ^= 0x5A  # inside section 2's stream
    case("flipped compressed byte", bytes(flipped), ": section 2 does not inflate to its %d bytes" % len(sections[1]["raw"]))
    case("section 18 = 2", write_image(h, with_section(sections, 18, b"\x02\x00\x00\x00")),
         ": section 18 holds a payload its reader refuses")
    cpu = bytearray(sections[0]["raw"])
    struct.pack_into("<I", cpu, 32 * 4, 0xBFC00180)
    case("resume pc at the exception vector", write_image(h, with_section(sections, 1, bytes(cpu))),
         "savestate: LOAD FAILED slot 0 — resume pc=0xBFC00180 (null/undispatchable)")
    # The CD-audio ring says it holds 5 frames but carries none: its reader refuses it after
    # RAM and the devices before it were applied.
    case("device refuses its section", write_image(h, with_section(sections, 21, struct.pack("<I", 5))),
         ": section 21 was refused by its reader")
    return cases


def accepted_variants(image):
    head, sections = read_image(image)
    h = list(head)
    v8 = [s for s in sections if s["id"] != 18]
    irq = [dict(s, flags=0, stored=s["raw"][:8]) if s["id"] == 4 else s for s in sections]
    # 200 sections of an unknown id, each promising 64 MiB of zeros: skipped without inflating.
    zeros = zlib.compress(bytes(64 * 1024 * 1024), 9)
    stuffed = sections + [{"id": 30, "flags": 1, "stored": struct.pack("<I", 64 * 1024 * 1024) + zeros}] * 200
    return [("version 8 without section 18", write_image([h[0], 8] + h[2:7] + [len(v8), h[8]], v8), None),
            ("section 4 of 8 bytes", write_image(h, irq), None),
            ("200 unknown compressed sections under 1 GiB of address space",
             write_image(h[:7] + [len(stuffed), h[8]], stuffed), 1 << 30)]


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--driver", required=True)
    ap.add_argument("--workdir", required=True)
    ap.add_argument("--save-at", type=int, required=True)
    ap.add_argument("--interp", action="store_true")
    ap.add_argument("--cards", action="store_true", help="memory cards in the run's folder")
    ap.add_argument("--cd-speedup", action="store_true",
                    help="the program reads the disc after the save point: the CD-ROM's post-load speed-up "
                         "shortens those waits, so the loaded run may end in fewer cycles")
    ap.add_argument("--refusals", action="store_true", help="also load damaged copies of the slot")
    ap.add_argument("--ram-size", type=int, default=2 * 1024 * 1024)
    ap.add_argument("args", nargs=argparse.REMAINDER)
    a = ap.parse_args()
    a.args = [x for x in a.args if x != "--"]
    r = Runner(a)
    errors = []
    states = os.path.join(a.workdir, "states")
    shutil.rmtree(states, ignore_errors=True)

    base = r.run("plain", [])
    if base["dump"] is None or base["status"] != 0:
        print(base["out"], base["err"])
        print("the uninterrupted run failed")
        return 1
    saving = r.run("saving", ["--state-dir", states, "--save-slot", f"0@{a.save_at}"])
    errors += ["saving run: " + e for e in diff(base, saving, COMPARED)]
    if saving["out"] != base["out"]:
        errors.append("saving run: TTY differs")
    if "savestate: SAVED slot 0" not in saving["err"]:
        errors.append("no SAVED line:\n" + saving["err"])
        print("\n".join(errors))
        return 1
    slot = [os.path.join(dp, f) for dp, _, fs in os.walk(states) for f in fs if f.endswith("_slot00.pst")][0]
    image = open(slot, "rb").read()
    errors += ["image: " + e for e in check_image(image, a.ram_size)]
    thumb = open(slot[:-4] + ".thumb", "rb").read()
    if len(thumb) != 49164 or thumb[:12] != struct.pack("<4sII", b"PSTH", 128, 96):
        errors.append(f"thumbnail header {thumb[:12]!r}, {len(thumb)} bytes")

    loading = r.run("loading", ["--state-dir", states, "--load-slot", "0"])
    keys = [k for k in COMPARED if not (a.cd_speedup and k == "cycles")]
    errors += ["loaded run: " + e for e in diff(base, loading, keys)]
    if a.cd_speedup and loading["dump"] and loading["dump"]["cycles"] > base["dump"]["cycles"]:
        errors.append("loaded run took more cycles than the uninterrupted one")
    if "savestate: LOADED slot 0" not in loading["err"]:
        errors.append("no LOADED line:\n" + loading["err"])
    if not base["out"].endswith(loading["out"]) or not loading["out"]:
        errors.append("loaded TTY is not the tail of the uninterrupted TTY:\n" + loading["out"])

    if a.refusals:
        def load_copy(tag, data, limit_as=None):
            with open(slot, "wb") as f:
                f.write(data)
            return r.run(tag, ["--state-dir", states, "--load-slot", "0"], limit_as=limit_as)

        for name, data, expect in refusal_cases(image):
            res = load_copy("refused", data)
            failed = [line for line in res["err"].splitlines() if line.startswith("savestate: LOAD FAILED slot 0 ")]
            if expect.startswith(": ") and not any(line.endswith(expect) for line in failed):
                errors.append(f"{name}: no LOAD FAILED line ending '{expect}' in:\n{res['err']}")
            elif not expect.startswith(": ") and expect not in res["err"]:
                errors.append(f"{name}: no '{expect}' in:\n{res['err']}")
            if "savestate: LOADED" in res["err"]:
                errors.append(f"{name}: loaded")
            errors += [f"{name}: " + e for e in diff(base, res, COMPARED)]
            if res["out"] != base["out"]:
                errors.append(f"{name}: TTY differs")
        for name, data, limit_as in accepted_variants(image):
            res = load_copy("accepted", data, limit_as)
            if "savestate: LOADED slot 0" not in res["err"]:
                errors.append(f"{name}: not loaded:\n{res['err']}")
            errors += [f"{name}: " + e for e in diff(base, res, ["exit_code", "verdict", "ram_sha256"])]
        with open(slot, "wb") as f:
            f.write(image)

        # A save that cannot be written keeps the previous slot and thumbnail as they were.
        before = {p: open(p, "rb").read() for p in (slot, slot[:-4] + ".thumb")}
        res = r.run("savefail", ["--state-dir", states, "--save-slot", f"0@{a.save_at}"],
                    limit_fsize=len(image) // 2)
        if "SAVE FAILED" not in res["err"]:
            errors.append("write failure: no SAVE FAILED line:\n" + res["err"])
        for p, old in before.items():
            if open(p, "rb").read() != old:
                errors.append(f"write failure changed {p}")
        left = [f for f in os.listdir(os.path.dirname(slot)) if ".tmp" in f]
        if left:
            errors.append(f"write failure left {left}")

    sys.stdout.write(loading["out"])
    if errors:
        print("FAILED\n" + "\n".join(errors))
        return 1
    print("round trip ok")
    return 0


if __name__ == "__main__":
    sys.exit(main())
