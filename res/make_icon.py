#!/usr/bin/env python3
"""Draws the stub's icon: a parcel with a downward arrow, 32x32 and 16x16 at 4 bits per
pixel, the least depth that holds its eight colours. Only the colours used are stored in
the palette, which keeps the stub small."""
import struct
import sys

PALETTE = [
    (0, 0, 0),        # 0 transparent (masked)
    (40, 60, 110),    # 1 outline
    (230, 170, 70),   # 2 parcel face
    (200, 135, 45),   # 3 parcel side
    (250, 215, 140),  # 4 parcel top
    (255, 255, 255),  # 5 arrow
    (30, 120, 200),   # 6 arrow outline
    (170, 110, 35),   # 7 tape
]


def draw(size):
    s = size / 32.0
    px = [[0] * size for _ in range(size)]

    def inside(x, y, x0, y0, x1, y1):
        return x0 * s <= x + 0.5 < x1 * s and y0 * s <= y + 0.5 < y1 * s

    for y in range(size):
        for x in range(size):
            c = 0
            if inside(x, y, 3, 12, 29, 30):
                c = 2 if x + 0.5 < 22 * s else 3
                if inside(x, y, 14, 12, 18, 30):
                    c = 7
            if inside(x, y, 3, 9, 29, 13):
                c = 4
            edge = (inside(x, y, 3, 9, 29, 30) and not inside(x, y, 4, 10, 28, 29))
            if edge:
                c = 1
            # the arrow: a shaft and a head pointing into the parcel
            cx = 16 * s
            fx, fy = x + 0.5, y + 0.5
            shaft = abs(fx - cx) < 2.5 * s and 1 * s <= fy < 11 * s
            head = 8 * s <= fy < 17 * s and abs(fx - cx) < (17 * s - fy) * 0.9
            if shaft or head:
                c = 5
                shaft_in = abs(fx - cx) < 1.5 * s and 2 * s <= fy < 11 * s
                head_in = 9 * s <= fy < 15.5 * s and abs(fx - cx) < (15.5 * s - fy) * 0.9 - 0.4
                if not (shaft_in or head_in):
                    c = 6
            px[y][x] = c
    return px


BITS = 4


def image(size):
    px = draw(size)
    colors = len(PALETTE)
    header = struct.pack("<IiiHHIIiiII", 40, size, size * 2, 1, BITS, 0, 0, 0, 0, colors, 0)
    palette = b"".join(struct.pack("BBBB", b, g, r, 0) for r, g, b in PALETTE)
    row = (size * BITS + 31) // 32 * 4
    per_byte = 8 // BITS
    xor = b""
    for y in reversed(range(size)):
        out = bytearray(row)
        for x in range(size):
            out[x // per_byte] |= px[y][x] << (8 - BITS - BITS * (x % per_byte))
        xor += bytes(out)
    mrow = ((size + 31) // 32) * 4
    mask = b""
    for y in reversed(range(size)):
        out = bytearray(mrow)
        for x in range(size):
            if px[y][x] == 0:
                out[x // 8] |= 0x80 >> (x % 8)
        mask += bytes(out)
    return header + palette + xor + mask


def pack_icon(images, bits):
    """An icon file holding the given (size, DIB) pairs, all of one bit depth."""
    out = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    colors = 1 << bits if bits < 8 else 0  # a directory entry counts palette colours below 8 bits
    for size, data in images:
        out += struct.pack("<BBBBHHII", size, size, colors, 0, 1, bits, len(data), offset)
        offset += len(data)
    return out + b"".join(data for _, data in images)


def disc_icon(disc, square, radius):
    """An icon of a disc on a square, 32x32 and 16x16 at 32 bits per pixel: the test program's
    and the example's, which must not look like the installer's. disc and square are (r, g, b),
    radius a fraction of the side."""
    def dib(size):
        rows = []
        for y in range(size - 1, -1, -1):  # bottom-up rows
            row = b""
            for x in range(size):
                dx, dy = x + 0.5 - size / 2, y + 0.5 - size / 2
                r, g, b = disc if dx * dx + dy * dy < (size * radius) ** 2 else square
                row += struct.pack("<BBBB", b, g, r, 255)
            rows.append(row)
        header = struct.pack("<IiiHHIIiiII", 40, size, size * 2, 1, 32, 0, 0, 0, 0, 0, 0)
        mask = b"\0" * (((size + 31) // 32) * 4 * size)
        return header + b"".join(rows) + mask

    return pack_icon([(32, dib(32)), (16, dib(16))], 32)


def main(path):
    with open(path, "wb") as f:
        f.write(pack_icon([(32, image(32)), (16, image(16))], BITS))


if __name__ == "__main__":
    main(sys.argv[1] if len(sys.argv) > 1 else "stub.ico")
