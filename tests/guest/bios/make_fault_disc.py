#!/usr/bin/env python3
"""Copies a disc made by mkdisc.py and marks one sector of it as the drive's end of data: the
sector whose user data starts with the marker gets the sub-header of a data-end sector (end of
file with the audio bit), on which the drive ends the read with INT4 instead of handing the data
over. The sector's EDC and ECC are made again, so only the sub-header differs."""
import os
import shutil
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "tools"))
import mkdisc  # noqa: E402

MARKER = b"MORVEX DRIVE FAULT"
SUBMODE_FAULT = 0x80 | 0x08 | 0x04  # end of file, data, audio


def main():
    src_cue, out_cue = sys.argv[1], sys.argv[2]
    os.makedirs(os.path.dirname(out_cue), exist_ok=True)
    src_bin = os.path.splitext(src_cue)[0] + ".bin"
    out_bin = os.path.splitext(out_cue)[0] + ".bin"
    with open(src_cue) as f:
        cue = f.read()
    cue = cue.replace(os.path.basename(src_bin), os.path.basename(out_bin))
    with open(out_cue, "w") as f:
        f.write(cue)
    image = bytearray(open(src_bin, "rb").read())
    marked = 0
    for lba in range(len(image) // mkdisc.RAW):
        at = lba * mkdisc.RAW
        user = bytes(image[at + 24:at + 24 + mkdisc.USER])
        if user.startswith(MARKER):
            image[at:at + mkdisc.RAW] = mkdisc.mode2_form1_sector(lba, user, SUBMODE_FAULT)
            marked += 1
    if marked != 1:
        sys.exit(f"make_fault_disc: {marked} sectors carry the marker, expected 1")
    with open(out_bin, "wb") as f:
        f.write(image)


if __name__ == "__main__":
    main()
