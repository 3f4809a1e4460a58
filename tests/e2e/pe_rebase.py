"""Rebases a PE32 image offline: a new image base in the optional header and every
HIGHLOW fixup of the base relocation directory applied, as the Windows loader does when
ASLR moves the image. Wine loads an executable at its preferred base and never applies
the fixups itself, so this is how the relocations are exercised under Wine."""
import struct
import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[2] / "cmake"))
import pe_image as pe  # noqa: E402

IMAGE_REL_BASED_ABSOLUTE = 0
IMAGE_REL_BASED_HIGHLOW = 3


def rebase(data, new_base):
    """Returns (the rebased image, the number of fixups applied)."""
    out = bytearray(data)
    image = pe.PeImage(out)
    if image.magic != pe.PE32_MAGIC:
        raise ValueError("not a PE32 image")
    base_at = image.optional + pe.OPT_IMAGE_BASE_PE32
    old_base = image.u32(base_at)
    reloc_rva, reloc_size = image.directory(pe.DIRECTORY_BASERELOC)
    if not reloc_size:
        raise ValueError("the image has no base relocations")
    delta = (new_base - old_base) & 0xFFFFFFFF
    at = image.file_offset(reloc_rva)
    end, applied = at + reloc_size, 0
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
            where = image.file_offset(rva)
            value = struct.unpack_from("<I", out, where)[0]
            struct.pack_into("<I", out, where, (value + delta) & 0xFFFFFFFF)
            applied += 1
        at += block_size
    struct.pack_into("<I", out, base_at, new_base)
    return bytes(out), applied
