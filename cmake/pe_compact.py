#!/usr/bin/env python3
"""Moves a PE file's headers up to offset 0x40, over the DOS stub program, so that they
fit one file-alignment block instead of two: 512 bytes off the stub. Nothing else in
the file refers to file offsets but the section table, which is adjusted.

It also makes the resources read-only: GNU ld marks .rsrc writable, and nothing writes
to them. The builder keeps the section's flags, so every installer has them too."""
import struct
import sys

import pe_image as pe

RSRC_FLAGS = 0x40000040  # IMAGE_SCN_CNT_INITIALIZED_DATA | IMAGE_SCN_MEM_READ


def read_only_resources(data):
    data = bytearray(data)
    for section in pe.PeImage(data).sections:
        if section.name == ".rsrc":
            struct.pack_into("<I", data, section.entry + pe.SECTION_CHARACTERISTICS, RSRC_FLAGS)
    return bytes(data)


def compact(data):
    image = pe.PeImage(data)
    old_headers = image.size_of_headers
    headers_len = image.headers_end - image.nt
    new_nt = 0x40
    new_headers = -(-(new_nt + headers_len) // image.file_alignment) * image.file_alignment
    if image.nt <= new_nt or new_headers >= old_headers:
        return data  # nothing to gain
    delta = old_headers - new_headers
    moved = new_nt - image.nt  # how far every header position moves
    head = bytearray(data[:new_nt]) + bytearray(data[image.nt:image.headers_end])
    struct.pack_into("<I", head, pe.E_LFANEW, new_nt)
    struct.pack_into("<I", head, image.optional + moved + pe.OPT_SIZE_OF_HEADERS, new_headers)
    struct.pack_into("<I", head, image.optional + moved + pe.OPT_CHECKSUM, 0)  # no checksum, as the linker wrote it
    for section in image.sections:
        if section.raw_size:
            struct.pack_into("<I", head, section.entry + moved + pe.SECTION_RAW_POINTER, section.raw_pointer - delta)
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
