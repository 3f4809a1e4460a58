#!/usr/bin/env python3
"""Checks the stub against its size budget and shows where the bytes go.

    stub_size.py STUB --budget BYTES [--map MAP] [--top N] [--by file|section]

Prints every section's virtual size, its file-aligned raw size and the slack between
them: the bytes a section may still grow before it takes another file-alignment block.
With a linker map, it also prints the largest contributors by file bytes: input files,
or with --by section the kinds of input section (.text, .rdata, .idata...). Exits 1 when
the file is over the budget, imports from a library other than kernel32 (every other
library is loaded from the system folder at run time: an import would be looked for in
the installer's own folder first) or has an import address table outside its IAT
directory, 2 when it cannot be read as a PE image."""
import argparse
import os
import re
import struct
import sys

import pe_image as pe
from pe_image import NotAnImage


def read_sections(data):
    """The header block and the section table: (size_of_headers, bytes the headers use,
    [(name, virtual_size, raw_size)])."""
    image = pe.PeImage(data)
    sections = [(s.name, s.virtual_size, s.raw_size) for s in image.sections]
    return image.size_of_headers, image.headers_end, sections


def import_tables(data):
    """The libraries in the image's import directory, in their order, and the IAT
    directory: ([(name, first_thunk_rva, thunks before the terminator)], (rva, size))."""
    image = pe.PeImage(data)
    imports_rva = image.directory(pe.DIRECTORY_IMPORT)[0]
    iat = image.directory(pe.DIRECTORY_IAT)
    libraries = []
    if not imports_rva:
        return libraries, iat
    descriptor = image.file_offset(imports_rva)
    while descriptor + 20 <= len(data):
        name_rva, first_thunk = struct.unpack_from("<II", data, descriptor + 12)
        if not name_rva:
            break
        start = image.file_offset(name_rva)
        thunks = 0
        while image.u32(image.file_offset(first_thunk + 4 * thunks)):
            thunks += 1
        libraries.append((data[start:data.index(b"\0", start)].decode("ascii", "replace"), first_thunk, thunks))
        descriptor += 20
    return libraries, iat


def imported_dlls(data):
    """The names of the libraries in the image's import directory, in their order."""
    return [name for name, _, _ in import_tables(data)[0]]


def unwritable_thunks(data):
    """The libraries whose import address table lies outside the IAT directory. The table
    shares the read-only code section, and the loader makes only the IAT directory's range
    writable while it fills it in: a thunk outside would be a write fault at start."""
    libraries, (iat_rva, iat_size) = import_tables(data)
    return [name for name, first, thunks in libraries if first < iat_rva or first + 4 * thunks > iat_rva + iat_size]


# An output section header in the map: a name in column 0, then address and size on the
# same line or, for long names, on the next.
OUTPUT_SECTION = re.compile(r"^(\S+)(?:\s+0x[0-9a-f]+\s+0x[0-9a-f]+)?\s*$")
# An input section: " .text$Name 0xADDR 0xSIZE file", the name alone on its line when long.
INPUT_SECTION = re.compile(r"^ (\S+)(?:\s+(0x[0-9a-f]+)\s+(0x[0-9a-f]+)\s+(\S.*))?$")
PLACEMENT = re.compile(r"^\s+(0x[0-9a-f]+)\s+(0x[0-9a-f]+)\s+(\S.*)$")
# Zero-initialised input sections take address space but no bytes in the file.
NO_FILE_BYTES = re.compile(r"^(\.bss|COMMON)")


def contributors(map_text, by="file"):
    """File bytes per input file, from a GNU ld map: {file: bytes}. The import stubs of
    one DLL count as their import library; discarded and zero-initialised sections not at
    all. With by="section", bytes per kind of input section instead: {".rdata": bytes}."""
    start = map_text.find("Linker script and memory map")
    if start < 0:
        return {}
    per_member = {}
    only_imports = {}
    output = None
    pending = None
    for line in map_text[start:].splitlines()[1:]:
        if line.startswith("LOAD ") or line.startswith("OUTPUT("):
            break
        if line and not line[0].isspace():
            match = OUTPUT_SECTION.match(line)
            output = match.group(1) if match else None
            pending = None
            continue
        if output in (None, "/DISCARD/") or line.startswith(" *"):
            pending = None
            continue
        placed = None
        match = INPUT_SECTION.match(line)
        placement = PLACEMENT.match(line)
        if match and match.group(2):
            placed = match.group(1), match.group(3), match.group(4)
        elif pending and placement:
            placed = pending, placement.group(2), placement.group(3)
        pending = None
        if match and not match.group(2) and "(" not in match.group(1):
            pending = match.group(1)  # its placement follows; "(" marks a script pattern
        if not placed:
            continue
        section, size, owner = placed
        size = int(size, 16)
        if NO_FILE_BYTES.match(section) or not size:
            continue
        if by == "section":
            owner = re.match(r"^\.?[^.$]*", section).group(0)
        per_member[owner] = per_member.get(owner, 0) + size
        only_imports[owner] = only_imports.get(owner, True) and section.startswith(".idata")
    totals = {}
    for owner, size in per_member.items():
        archive = re.match(r"^(.*\.a)\(.*\)$", owner)
        key = archive.group(1) if archive and only_imports[owner] else owner
        totals[key] = totals.get(key, 0) + size
    return totals


def short_name(path):
    """A map path as a reader knows it: the object under the build's CMakeFiles folder,
    an archive member by its archive's file name."""
    path = re.sub(r"^.*CMakeFiles/[^/]+\.dir/", "", path)
    return re.sub(r"^.*/([^/]+\.a)", r"\1", path)


def report(path, budget, map_path=None, top=10, by="file", out=sys.stdout):
    """Prints the report; returns the exit status."""
    with open(path, "rb") as f:
        data = f.read()
    try:
        size_of_headers, headers_used, sections = read_sections(data)
        imports = imported_dlls(data)
        unwritable = unwritable_thunks(data)
    except NotAnImage as error:
        print(f"{path}: not a PE image ({error})", file=out)
        return 2
    print(f"{'section':<10}{'virtual':>9}{'raw':>9}{'slack':>9}", file=out)
    print(f"{'headers':<10}{headers_used:>9}{size_of_headers:>9}{size_of_headers - headers_used:>9}", file=out)
    for name, virtual_size, raw_size in sections:
        if raw_size == 0:
            print(f"{name:<10}{virtual_size:>9}{0:>9}  (no file bytes)", file=out)
        else:
            print(f"{name:<10}{virtual_size:>9}{raw_size:>9}{raw_size - virtual_size:>9}", file=out)
    image_end = size_of_headers + sum(raw for _, _, raw in sections)
    if len(data) > image_end:
        print(f"{'(after)':<10}{'':>9}{len(data) - image_end:>9}  (bytes past the last section)", file=out)
    print(f"imports: {', '.join(imports) or 'none'}", file=out)
    if map_path and os.path.exists(map_path):
        with open(map_path, encoding="utf-8", errors="replace") as f:
            ranked = sorted(contributors(f.read(), by).items(), key=lambda item: (-item[1], item[0]))
        print(f"largest contributors ({os.path.basename(map_path)}):", file=out)
        for owner, size in ranked[:top]:
            print(f"{size:>9}  {short_name(owner)}", file=out)
    left = budget - len(data)
    print(f"stub size: {len(data)} bytes (budget {budget}, {left} left)", file=out)
    status = 0
    if left < 0:
        print(f"error: {os.path.basename(path)} is {-left} bytes over its {budget}-byte budget", file=out)
        status = 1
    others = [name for name in imports if name.lower() != "kernel32.dll"]
    if others:
        print(f"error: {os.path.basename(path)} imports from {', '.join(others)}; add the function to the "
              "lists of src/host/libraries_win.cpp instead", file=out)
        status = 1
    if unwritable:
        print(f"error: {os.path.basename(path)} has the import address table of {', '.join(unwritable)} outside "
              "its IAT directory, which the loader makes writable to fill it in", file=out)
        status = 1
    return status


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("stub")
    parser.add_argument("--budget", type=int, required=True)
    parser.add_argument("--map")
    parser.add_argument("--top", type=int, default=10)
    parser.add_argument("--by", choices=("file", "section"), default="file")
    args = parser.parse_args()
    sys.exit(report(args.stub, args.budget, args.map, args.top, args.by))


if __name__ == "__main__":
    main()
