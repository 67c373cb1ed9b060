"""Checks the fields of a psx-run JSON dump against what returned.c leaves behind."""
import json
import re
import sys

d = json.load(open(sys.argv[1]))
errors = []
for key in ("exit_code", "end", "verdict", "pc", "gpr", "hi", "lo", "sr", "cause", "epc", "badvaddr",
            "cycles", "ram_sha256", "native_dispatches", "interpreted_instructions"):
    if key not in d:
        errors.append("missing " + key)
if not errors:
    if d["exit_code"] != 3 or d["end"] != "returned" or d["verdict"] is not None:
        errors.append("end state %r %r %r" % (d["exit_code"], d["end"], d["verdict"]))
    if len(d["gpr"]) != 32 or d["gpr"][0] != "0x00000000":
        errors.append("gpr")
    if d["gpr"][16] != "0x12345678" or d["gpr"][17] != "0x9ABCDEF0":
        errors.append("s0/s1 %s %s" % (d["gpr"][16], d["gpr"][17]))
    if d["pc"] != "0x00000000":
        errors.append("pc " + d["pc"])
    if not re.fullmatch(r"[0-9a-f]{64}", d["ram_sha256"]):
        errors.append("ram_sha256")
    if d["interpreted_instructions"] <= 0 or d["cycles"] < d["interpreted_instructions"]:
        errors.append("counters")
if errors:
    print("bad dump:", "; ".join(errors))
    sys.exit(1)
print("dump ok")
