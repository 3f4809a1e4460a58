#!/usr/bin/env python3
"""Draws Hello's icon, a yellow disc on a blue square, 32x32 and 16x16 at 32 bits per
pixel, so that the installed product's icon differs from the installer's."""
import struct
import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[3] / "res"))
from make_icon import pack_icon  # noqa: E402  the stub's icon script writes the container


def image(size):
    rows = []
    for y in range(size - 1, -1, -1):  # bottom-up rows
        row = b""
        for x in range(size):
            dx, dy = x + 0.5 - size / 2, y + 0.5 - size / 2
            inside = dx * dx + dy * dy < (size * 0.38) ** 2
            b, g, r = (40, 200, 250) if inside else (150, 80, 30)
            row += struct.pack("<BBBB", b, g, r, 255)
        rows.append(row)
    header = struct.pack("<IiiHHIIiiII", 40, size, size * 2, 1, 32, 0, 0, 0, 0, 0, 0)
    mask = b"\0" * (((size + 31) // 32) * 4 * size)
    return header + b"".join(rows) + mask


if __name__ == "__main__":
    with open(sys.argv[1], "wb") as f:
        f.write(pack_icon([(32, image(32)), (16, image(16))], 32))
