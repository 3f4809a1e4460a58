#!/usr/bin/env python3
"""Moves a PE file's headers up to offset 0x40, over the DOS stub program, so that they
fit one file-alignment block instead of two: 512 bytes off the stub. Nothing else in
the file refers to file offsets but the section table, which is adjusted.

It also makes the resources read-only: GNU ld marks .rsrc writable, and nothing writes
to them. The builder keeps the section's flags, so every installer has them too."""
import struct
import sys


RSRC_FLAGS = 0x40000040  # IMAGE_SCN_CNT_INITIALIZED_DATA | IMAGE_SCN_MEM_READ


def read_only_resources(data):
    data = bytearray(data)
    lfanew = struct.unpack_from("<I", data, 0x3C)[0]
    sections, opt_size = struct.unpack_from("<H12xH", data, lfanew + 6)
    table = lfanew + 24 + opt_size
    for i in range(sections):
        entry = table + 40 * i
        if data[entry:entry + 8].rstrip(b"\0") == b".rsrc":
            struct.pack_into("<I", data, entry + 36, RSRC_FLAGS)
    return bytes(data)


def compact(data):
    lfanew = struct.unpack_from("<I", data, 0x3C)[0]
    sections, opt_size = struct.unpack_from("<H12xH", data, lfanew + 6)
    opt = lfanew + 24
    file_alignment = struct.unpack_from("<I", data, opt + 36)[0]
    old_headers = struct.unpack_from("<I", data, opt + 60)[0]
    headers_len = 24 + opt_size + 40 * sections
    new_lfanew = 0x40
    new_headers = -(-(new_lfanew + headers_len) // file_alignment) * file_alignment
    if lfanew <= new_lfanew or new_headers >= old_headers:
        return data  # nothing to gain
    delta = old_headers - new_headers
    head = bytearray(data[:new_lfanew]) + bytearray(data[lfanew:lfanew + headers_len])
    struct.pack_into("<I", head, 0x3C, new_lfanew)
    new_opt = new_lfanew + 24
    struct.pack_into("<I", head, new_opt + 60, new_headers)
    struct.pack_into("<I", head, new_opt + 64, 0)  # no checksum, as the linker wrote it
    table = new_opt + opt_size
    for i in range(sections):
        entry = table + 40 * i
        raw_size, raw_ptr = struct.unpack_from("<II", head, entry + 16)
        if raw_size:
            struct.pack_into("<I", head, entry + 20, raw_ptr - delta)
    head += bytes(new_headers - len(head))
    return bytes(head) + data[old_headers:]


def main(path):
    with open(path, "rb") as f:
        data = f.read()
    out = read_only_resources(compact(data))
    with open(path, "wb") as f:
        f.write(out)


if __name__ == "__main__":
    main(sys.argv[1])
