"""A sliced run's psx-run dump: slices ran and one of them took the interrupt."""
import json
import sys

d = json.load(open(sys.argv[1]))
errors = []
if d.get("verdict") != "PASS precise_slice":
    errors.append("verdict %r" % d.get("verdict"))
if not d.get("slice_fired", 0) > 0:
    errors.append("slice_fired %r" % d.get("slice_fired"))
if not d.get("slice_irq_taken", 0) > 0:
    errors.append("slice_irq_taken %r" % d.get("slice_irq_taken"))
exit_record = d.get("slice_exit", {})
for key in ("pc", "reason", "iter", "dispatchable", "dirty", "in_text", "want"):
    if key not in exit_record:
        errors.append("slice_exit without " + key)
if errors:
    print("bad dump:", "; ".join(errors))
    sys.exit(1)
print("dump ok")
