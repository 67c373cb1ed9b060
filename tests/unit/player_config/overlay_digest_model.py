#!/usr/bin/env python3
"""An independent model of the overlay code configuration digest, written from the file
format alone: reads a game.toml with tomllib and prints the digest as eight hex digits.

Usage: overlay_digest_model.py START_VALUE game.toml
"""
import sys
import tomllib

PHYS = 0x1FFFFFFF
FNV_PRIME = 16777619


def hexval(text):
    """A C-style base-16 conversion: blanks, a sign, an optional 0x, then hex digits."""
    s = text.lstrip(" \t\n\v\f\r")
    neg = False
    if s[:1] in ("+", "-"):
        neg = s[0] == "-"
        s = s[1:]
    if s[:2].lower() == "0x" and len(s) > 2 and s[2] in "0123456789abcdefABCDEF":
        s = s[2:]
    digits = ""
    for ch in s:
        if ch in "0123456789abcdefABCDEF":
            digits += ch
        else:
            break
    v = int(digits, 16)
    return (-v) & 0xFFFFFFFF if neg else v


def hexlist(table, key):
    return [hexval(x) for x in table.get(key, [])]


class Digest:
    def __init__(self, start):
        self.state = start

    def byte(self, b):
        self.state = ((self.state ^ b) * FNV_PRIME) & 0xFFFFFFFF

    def word(self, w):
        w &= 0xFFFFFFFF
        for i in range(4):
            self.byte((w >> (8 * i)) & 0xFF)

    def flag(self, f):
        self.word(1 if f else 0)

    def label(self, text):
        for ch in text.encode("ascii"):
            self.byte(ch)
        self.byte(0)

    def wordset(self, name, values):
        self.label(name)
        vals = sorted(set(v & 0xFFFFFFFF for v in values))
        self.word(len(vals))
        for v in vals:
            self.word(v)

    def records(self, name, recs, key, fields):
        self.label(name)
        self.word(len(recs))
        for r in sorted(recs, key=key):
            for kind, v in fields(r):
                if kind == "flag":
                    self.flag(v)
                else:
                    self.word(v)


def main():
    start = int(sys.argv[1], 0)
    with open(sys.argv[2], "rb") as f:
        doc = tomllib.load(f)
    ws = doc.get("widescreen", {})
    cull = ws.get("cull", {})
    rec = doc.get("recompiler", {})
    net = doc.get("netplay", {})
    d = Digest(start)

    d.wordset("sprite_tag_funcs", hexlist(ws, "sprite_tag_funcs"))
    d.wordset("mod_function_entry_funcs", hexlist(rec, "mod_function_entry_funcs"))
    mr = [(hexval(e["address"]) & PHYS, hexval(e["expected"]), hexval(e["reject_mask"]))
          for e in cull.get("masked_reject", [])]
    if mr:
        d.records("cull_masked_reject", mr, lambda r: r[0], lambda r: [("w", r[0]), ("w", r[1]), ("w", r[2])])
    if hexlist(rec, "mod_instruction_sites"):
        d.wordset("mod_instruction_sites", hexlist(rec, "mod_instruction_sites"))
    d.wordset("cull_bias", hexlist(cull, "bias_sites"))
    if hexlist(cull, "bias_lower_sites"):
        d.wordset("cull_bias_lower", hexlist(cull, "bias_lower_sites"))
    for name, key in [("cull_range", "range_sites"), ("cull_a1", "a1_sites"), ("cull_screen_x", "screen_x_sites"),
                      ("cull_slti", "slti_sites"), ("cull_slti_lower", "slti_lower_sites"),
                      ("cull_bltz", "bltz_sites"), ("cull_negsub", "negsub_sites"),
                      ("cull_vxrange", "vxrange_sites"), ("cull_depth", "depth_sites"),
                      ("cull_plane_nx", "plane_nx_sites"), ("cull_xclip_load", "xclip_load_sites"),
                      ("cull_nclip_keep", "nclip_keep_sites"), ("cull_nclip_exact", "nclip_exact_sites"),
                      ("cull_branch_keep", "branch_keep_sites")]:
        d.wordset(name, hexlist(cull, key))
    w_imms = hexlist(cull, "screen_w_imms") if "screen_w_imms" in cull else [320, 321]
    h_imms = hexlist(cull, "screen_h_imms") if "screen_h_imms" in cull else [224, 241]
    d.wordset("cull_w_imms", w_imms)
    d.wordset("cull_h_imms", h_imms)
    backdrop = ws.get("backdrop", {})
    d.wordset("backdrop_x", hexlist(backdrop, "x_sites"))
    d.wordset("backdrop_unsquash", hexlist(backdrop, "unsquash_funcs"))
    if hexlist(cull, "bgez_sites"):
        d.wordset("cull_bgez", hexlist(cull, "bgez_sites"))
    clip = hexlist(cull, "clip_edge_x_load_sites")
    if clip:
        d.wordset("cull_clip_edge_x_load", clip)
        width = cull.get("clip_edge_width", 0)
        d.word(width if width else (w_imms[0] if w_imms else 320))
    if hexlist(net, "local_viewport_width_sites"):
        d.wordset("local_viewport_width", hexlist(net, "local_viewport_width_sites"))
    d.label("flags")
    d.flag(cull.get("auto_screen_x", False))
    d.flag(cull.get("auto_backdrop", False))
    bg2d = ws.get("bg2d", {})
    d.word(hexval(bg2d["init_func"]) if "init_func" in bg2d else 0)
    d.word(cull.get("guard_pixels", 0))
    d.word(cull.get("activation_guard_pixels", 0))

    sxb = [(hexval(e["address"]), hexval(e["expected"])) for e in ws.get("signed_x_bound", [])]
    d.records("signed_x_bounds", sxb, lambda r: r, lambda r: [("w", r[0]), ("w", r[1])])
    keep = [(hexval(e["address"]), hexval(e["expected"]), e["result"]) for e in cull.get("keep", [])]
    d.records("cull_keep", keep, lambda r: r, lambda r: [("w", x) for x in r])
    scale = [(hexval(e["address"]), hexval(e["expected"]), 1 if e["operand"] == "rt" else 0, e["half_extent"])
             for e in cull.get("scale", [])]
    if scale:
        d.records("cull_scale", scale, lambda r: r[0], lambda r: [("w", x) for x in r])
    angle = [(hexval(e["address"]), hexval(e["expected"])) for e in cull.get("angle", [])]
    d.records("cull_angle", angle, lambda r: r, lambda r: [("w", x) for x in r])

    cone = cull.get("aspect_cone")
    sites = []
    scalars = [0] * 17
    if cone is not None:
        regs = {k: cone[k] for k in ("object_reg", "x_reg", "z_reg", "y_reg")}
        for e in cone["sites"]:
            expected = hexval(e["expected"])
            threshold = e.get("cosine_threshold")
            if not isinstance(threshold, int) or isinstance(threshold, bool):
                threshold = expected & 0xFFFF  # an SLTI site's own immediate
            guard = e.get("queue_guard", True)
            if not isinstance(guard, bool):
                guard = True
            sites.append((hexval(e["address"]), expected, threshold,
                          e.get("object_reg", regs["object_reg"]), e.get("x_reg", regs["x_reg"]),
                          e.get("z_reg", regs["z_reg"]), e.get("y_reg", regs["y_reg"]), guard))

        def loose(key):
            v = cone.get(key, 0)
            return v if isinstance(v, int) and not isinstance(v, bool) else 0
        scalars = ([hexval(cone["forward_addr"]), cone["object_type_offset"], regs["object_reg"], regs["x_reg"],
                    regs["z_reg"], regs["y_reg"], loose("hysteresis_pixels"), loose("queue_reserve")]
                   + [hexval(x) for x in cone["queue_count_addrs"]] + list(cone["queue_capacities"])
                   + [hexval(x) for x in cone["queue_type_masks"]])
    d.records("aspect_cone", sites, lambda r: (r[0], r[1]),
              lambda r: [("w", x) for x in r[:7]] + [("flag", r[7])])
    for v in scalars:
        d.word(v)

    patches = [(hexval(p["address"]) & PHYS, hexval(p["expected"]), hexval(p["replacement"]))
               for p in rec.get("patch", [])]
    d.records("instruction_patches", patches, lambda r: r, lambda r: [("w", x) for x in r])

    batch_on = rec.get("load_charge_batch", False)
    funcs = hexlist(rec, "load_charge_batch_funcs")
    if batch_on and not funcs:
        funcs = hexlist(rec, "hot_funcs")
    d.label("load_charge_batch")
    d.flag(batch_on)
    funcs = sorted(funcs)
    d.word(len(funcs))
    for v in funcs:
        d.word(v)
    print("%08x" % d.state)


if __name__ == "__main__":
    main()
