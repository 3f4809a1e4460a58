#!/usr/bin/env python3
"""Writes seeds for lzma_diff_fuzz into a directory: raw regions made with Python's
lzma module (byte 0 even: the output size and step in bytes 1-3, then the region) and
generated inputs (byte 0 odd: seven choice bytes, then the data to expand)."""
import lzma
import os
import struct
import sys


def region(data, lc, lp, pb, dictionary=1 << 16):
    """Python's raw LZMA1 always ends with an end marker."""
    props = bytes([lc + 9 * (lp + 5 * pb)]) + struct.pack("<I", dictionary)
    filters = [{"id": lzma.FILTER_LZMA1, "lc": lc, "lp": lp, "pb": pb, "dict_size": dictionary}]
    return props + lzma.compress(data, format=lzma.FORMAT_RAW, filters=filters)


def raw_seed(data, out_size, step, **kw):
    head = bytes([(out_size >> 16 & 0xF) << 1, out_size & 0xFF, out_size >> 8 & 0xFF, step])
    return head + region(data, **kw)


def generated_seed(data, lcpb, flags, delta=0, step=0, edits=0, at=0):
    return bytes([1, lcpb, flags, delta & 0xFF, step, edits, at & 0xFF, at >> 8 & 0xFF]) + data


def main():
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    text = b"".join(b"installer payload %d, " % (i % 37) for i in range(600))
    binary = bytes((i * 7 + (i >> 5)) & 0xFF for i in range(5000)) + bytes(3000) + b"\xff" * 700
    seeds = {
        "raw-text-marker": raw_seed(text, len(text), 3, lc=3, lp=0, pb=2),
        "raw-text-half": raw_seed(text, len(text) // 2, 0, lc=3, lp=0, pb=2),
        "raw-binary-lp2": raw_seed(binary, len(binary), 1, lc=0, lp=2, pb=2),
        "raw-binary-lc4": raw_seed(binary, len(binary) + 9, 7, lc=4, lp=0, pb=0),
        "raw-empty": raw_seed(b"", 0, 0, lc=3, lp=0, pb=2),
        "gen-text": generated_seed(text[:3000], 3 + 25 * 2, 0x0C, step=5),
        "gen-binary-marker": generated_seed(binary, 4 + 25 * 4, 0x2D, delta=3),
        "gen-copies": generated_seed(bytes(range(64)) + b"\xc5\x10\x00\x02" * 40, 1 + 5 * 1 + 25, 0x40, delta=-20),
        "gen-edited": generated_seed(text[:2000], 3 + 25 * 2, 0x01, edits=0b00000101, at=900),
    }
    for name, data in seeds.items():
        with open(os.path.join(out, name), "wb") as f:
            f.write(data)


if __name__ == "__main__":
    main()
