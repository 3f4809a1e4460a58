"""Rebases a PE32 image offline: a new image base in the optional header and every
HIGHLOW fixup of the base relocation directory applied, as the Windows loader does when
ASLR moves the image. Wine loads an executable at its preferred base and never applies
the fixups itself, so this is how the relocations are exercised under Wine."""
import struct

IMAGE_REL_BASED_ABSOLUTE = 0
IMAGE_REL_BASED_HIGHLOW = 3
DIRECTORY_BASERELOC = 5


def _sections(data):
    lfanew = struct.unpack_from("<I", data, 0x3C)[0]
    count, opt_size = struct.unpack_from("<H12xH", data, lfanew + 6)
    opt = lfanew + 24
    table = opt + opt_size
    sections = []
    for i in range(count):
        vsize, va, raw_size, raw_ptr = struct.unpack_from("<IIII", data, table + 40 * i + 8)
        sections.append((va, max(vsize, raw_size), raw_ptr, raw_size))
    return opt, sections


def _offset(sections, rva):
    for va, size, raw_ptr, raw_size in sections:
        if va <= rva < va + size:
            if rva - va >= raw_size:
                raise ValueError(f"RVA {rva:#x} has no file bytes")
            return raw_ptr + rva - va
    raise ValueError(f"RVA {rva:#x} lies in no section")


def rebase(data, new_base):
    """Returns (the rebased image, the number of fixups applied)."""
    out = bytearray(data)
    opt, sections = _sections(out)
    if struct.unpack_from("<H", out, opt)[0] != 0x10B:
        raise ValueError("not a PE32 image")
    old_base = struct.unpack_from("<I", out, opt + 28)[0]
    reloc_rva, reloc_size = struct.unpack_from("<II", out, opt + 96 + 8 * DIRECTORY_BASERELOC)
    if not reloc_size:
        raise ValueError("the image has no base relocations")
    delta = (new_base - old_base) & 0xFFFFFFFF
    at, end, applied = _offset(sections, reloc_rva), _offset(sections, reloc_rva) + reloc_size, 0
    while at < end:
        page, block_size = struct.unpack_from("<II", out, at)
        if block_size < 8:
            raise ValueError("a relocation block is shorter than its header")
        for n in range((block_size - 8) // 2):
            entry = struct.unpack_from("<H", out, at + 8 + 2 * n)[0]
            kind, rva = entry >> 12, page + (entry & 0xFFF)
            if kind == IMAGE_REL_BASED_ABSOLUTE:
                continue
            if kind != IMAGE_REL_BASED_HIGHLOW:
                raise ValueError(f"relocation type {kind} at RVA {rva:#x}")
            where = _offset(sections, rva)
            value = struct.unpack_from("<I", out, where)[0]
            struct.pack_into("<I", out, where, (value + delta) & 0xFFFFFFFF)
            applied += 1
        at += block_size
    struct.pack_into("<I", out, opt + 28, new_base)
    return bytes(out), applied
