"""Checks what psx-run --diag-out wrote for the timers program: the event ring parses with
consecutive sequence numbers, and the guest cycle profile's weights cover the whole run (the
sum is the final cycle over 4,096, or at most 4 less)."""
import csv
import json
import os
import sys

run = sys.argv[1]
errors = []
with open(os.path.join(run, "dump.json")) as f:
    cycles = json.load(f)["cycles"]
with open(os.path.join(run, "diag", "event_ring.json"), "rb") as f:
    raw = f.read()
if b"\r" in raw:
    errors.append("event_ring.json has CR line ends")
events = json.loads(raw)
seqs = [e["seq"] for e in events]
if not events:
    errors.append("the event ring is empty")
elif seqs != list(range(seqs[0], seqs[0] + len(seqs))):
    errors.append("event sequence numbers are not consecutive")
elif len(events) < 65536 and seqs[0] != 0:
    errors.append("a ring that never wrapped starts at %d" % seqs[0])
with open(os.path.join(run, "diag", "gcp.csv"), newline="") as f:
    rows = list(csv.DictReader(f))
weights = sum(int(r["weight"]) for r in rows)
want = cycles // 4096
if not rows:
    errors.append("the cycle profile is empty")
if not want - 4 <= weights <= want:
    errors.append("weights sum to %d, the run's %d cycles make %d periods" % (weights, cycles, want))
if [int(r["seq"]) for r in rows] != list(range(int(rows[0]["seq"]), int(rows[0]["seq"]) + len(rows))):
    errors.append("profile sequence numbers are not consecutive")
if errors:
    print("bad diag files:", "; ".join(errors))
    sys.exit(1)
print("diag files ok: %d events, %d samples, weight %d of %d periods" % (len(events), len(rows), weights, want))
