"""Independent check of the presenter's PNG files: chunk layout and CRCs with zlib, stored
deflate blocks, and the decoded pixels with PIL against the raw RGB the test wrote beside each.

usage: check_png.py FILE.png [FILE.png ...]   (each FILE.png has FILE.rgb beside it)
"""
import struct
import sys
import zlib

from PIL import Image


def chunks(data):
    assert data[:8] == b"\x89PNG\r\n\x1a\n", "signature"
    pos = 8
    out = []
    while pos < len(data):
        (length,) = struct.unpack(">I", data[pos:pos + 4])
        kind = data[pos + 4:pos + 8]
        body = data[pos + 8:pos + 8 + length]
        (crc,) = struct.unpack(">I", data[pos + 8 + length:pos + 12 + length])
        assert crc == zlib.crc32(kind + body) & 0xFFFFFFFF, "CRC of %r" % kind
        out.append((kind, body))
        pos += 12 + length
    return out


def stored_blocks(stream):
    assert stream[:2] == b"\x78\x01", "zlib header"
    pos, blocks = 2, []
    while True:
        final = stream[pos]
        (n, nn) = struct.unpack("<HH", stream[pos + 1:pos + 5])
        assert n ^ 0xFFFF == nn, "block length complement"
        blocks.append((final, n))
        pos += 5 + n
        if final & 1:
            return blocks


def check(path):
    data = open(path, "rb").read()
    cs = chunks(data)
    kinds = [k for k, _ in cs]
    assert kinds == [b"IHDR", b"IDAT", b"IEND"], kinds
    w, h, depth, colour, comp, filt, inter = struct.unpack(">IIBBBBB", cs[0][1])
    assert (depth, colour, comp, filt, inter) == (8, 2, 0, 0, 0)
    raw_size = (w * 3 + 1) * h
    blocks = stored_blocks(cs[1][1])
    expect = [65535] * (raw_size // 65535) + ([raw_size % 65535] if raw_size % 65535 else [])
    assert [n for _, n in blocks] == expect, (blocks, raw_size)
    assert [f for f, _ in blocks] == [0] * (len(blocks) - 1) + [1]
    assert len(zlib.decompress(cs[1][1])) == raw_size
    want = open(path[:-4] + ".rgb", "rb").read()
    img = Image.open(path)
    assert img.mode == "RGB" and img.size == (w, h)
    assert img.tobytes() == want, "pixels differ"
    print("%s: %dx%d, %d stored block(s)" % (path, w, h, len(blocks)))


for p in sys.argv[1:]:
    check(p)
