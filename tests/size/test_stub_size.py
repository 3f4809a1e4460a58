"""The stub's size check (cmake/stub_size.py): it passes the built stub, fails anything
past the budget, and its section slack and map contributors are the true ones."""
import os
import shutil
import struct
import subprocess
import sys
import unittest
from pathlib import Path

SOURCE = Path(os.environ["MARROWBY_SOURCE"])
CHECKER = SOURCE / "cmake" / "stub_size.py"
STUB = Path(os.environ["MARROWBY_STUB"])
STUB_MAP = Path(os.environ["MARROWBY_STUB_MAP"])
BUDGET = int(os.environ["MARROWBY_STUB_BUDGET"])
WORK = Path(os.environ["MARROWBY_SIZE_WORK"])

sys.path.insert(0, str(CHECKER.parent))
import stub_size  # noqa: E402


def check(path, budget=BUDGET, map_path=None):
    args = [sys.executable, str(CHECKER), str(path), "--budget", str(budget)]
    if map_path:
        args += ["--map", str(map_path)]
    proc = subprocess.run(args, capture_output=True, text=True, timeout=30)
    return proc.returncode, proc.stdout


def tiny_image(sections, size_of_headers=0x200):
    """A PE32 image with the given (name, virtual_size, raw_size) sections, headers at
    0x40 as pe_compact leaves them, raw data filled with 0xCC."""
    opt_size = 224
    head = bytearray(0x40)
    head[:2] = b"MZ"
    struct.pack_into("<I", head, 0x3C, 0x40)
    head += b"PE\0\0" + struct.pack("<HHIIIHH", 0x14C, len(sections), 0, 0, 0, opt_size, 0x0102)
    optional = bytearray(opt_size)
    struct.pack_into("<HI", optional, 0, 0x10B, 0)
    struct.pack_into("<II", optional, 32, 0x1000, 0x200)
    struct.pack_into("<I", optional, 60, size_of_headers)
    head += optional
    raw_at = size_of_headers
    for i, (name, virtual_size, raw_size) in enumerate(sections):
        head += struct.pack("<8sIIIIIIHHI", name.encode(), virtual_size, 0x1000 * (i + 1), raw_size,
                            raw_at if raw_size else 0, 0, 0, 0, 0, 0x60000020)
        raw_at += raw_size
    head += bytes(size_of_headers - len(head))
    return bytes(head) + b"".join(b"\xcc" * raw for _, _, raw in sections)


class BuiltStub(unittest.TestCase):
    """The stub this build made, as the build's own check sees it."""

    def test_the_built_stub_passes_and_reports_its_size_and_contributors(self):
        code, out = check(STUB, map_path=STUB_MAP)
        self.assertEqual(code, 0, out)
        size = STUB.stat().st_size
        self.assertIn(f"stub size: {size} bytes (budget {BUDGET}, {BUDGET - size} left)", out)
        for name in (".text", ".reloc", ".rsrc"):
            self.assertRegex(out, rf"\n\{name} +\d+ +\d+ +\d+\n")
        ranked = out.split("largest contributors")[1].splitlines()[1:-1]
        self.assertEqual(len(ranked), 10, out)
        sizes = [int(line.split()[0]) for line in ranked]
        self.assertEqual(sizes, sorted(sizes, reverse=True))

    # Guards against a function called outside the bound lists: the linker then imports
    # its library, which Windows looks for in the installer's folder first.
    def test_the_stub_imports_kernel32_alone_and_a_copy_that_imports_more_fails(self):
        data = STUB.read_bytes()
        self.assertEqual(stub_size.imported_dlls(data), ["KERNEL32.dll"])
        self.assertIn("imports: KERNEL32.dll\n", check(STUB)[1])
        at = data.index(b"KERNEL32.dll\0")
        WORK.mkdir(parents=True, exist_ok=True)
        copy = WORK / "user32-stub.exe"
        copy.write_bytes(data[:at] + b"USER32.dll\0\0" + data[at + 12:])
        code, out = check(copy)
        self.assertEqual(code, 1, out)
        self.assertIn("user32-stub.exe imports from USER32.dll", out)

    # Guards against an import address table in the read-only code section that the IAT
    # directory does not cover: Windows would fault writing it, Wine would not notice.
    def test_the_import_address_table_lies_in_the_iat_directory_and_copies_without_fail(self):
        data = STUB.read_bytes()
        (_, first_thunk, thunks), = stub_size.import_tables(data)[0]
        self.assertGreater(thunks, 0)
        directory = struct.unpack_from("<I", data, 0x3C)[0] + 24 + 96 + 8 * 12
        WORK.mkdir(parents=True, exist_ok=True)
        cases = [  # (name, IAT directory, exit status)
            ("exact", (first_thunk, 4 * thunks), 0),
            ("none", (0, 0), 1),
            ("short_by_one", (first_thunk, 4 * thunks - 4), 1),
            ("starts_late", (first_thunk + 4, 4 * thunks), 1),
        ]
        for name, (rva, size), status in cases:
            with self.subTest(name):
                copy = WORK / f"iat-{name}.exe"
                copy.write_bytes(data[:directory] + struct.pack("<II", rva, size) + data[directory + 8:])
                code, out = check(copy)
                self.assertEqual(code, status, out)
                self.assertEqual("outside its IAT directory" in out, status == 1, out)

    def test_the_map_accounts_for_the_stubs_file_bytes(self):
        # Every byte of the sections with file contents comes from some input but the
        # linker's alignment fill: a parse that missed a kind of map line falls short.
        _, _, sections = stub_size.read_sections(STUB.read_bytes())
        placed = sum(virtual for _, virtual, raw in sections if raw)
        counted = sum(stub_size.contributors(STUB_MAP.read_text(errors="replace")).values())
        self.assertLessEqual(counted, placed)
        self.assertGreater(counted, placed * 0.99)

    def test_a_copy_grown_past_the_budget_fails_and_one_at_the_budget_passes(self):
        WORK.mkdir(parents=True, exist_ok=True)
        size = STUB.stat().st_size
        cases = [  # (bytes appended, exit status, expected line)
            (BUDGET - size, 0, "(budget %d, 0 left)" % BUDGET),
            (BUDGET - size + 1, 1, "stub.exe is 1 bytes over its %d-byte budget" % BUDGET),
            (BUDGET - size + 4096, 1, "stub.exe is 4096 bytes over"),
        ]
        for pad, status, line in cases:
            with self.subTest(pad=pad):
                copy = WORK / "stub.exe"
                shutil.copyfile(STUB, copy)
                with open(copy, "ab") as f:
                    f.write(b"\0" * pad)
                code, out = check(copy)
                self.assertEqual(code, status, out)
                self.assertIn(line, out)


class SectionTable(unittest.TestCase):
    """Slack, file bytes and the budget on small images whose layout is known."""

    def test_slack_is_raw_size_minus_virtual_size(self):
        image = WORK / "tiny.exe"
        WORK.mkdir(parents=True, exist_ok=True)
        image.write_bytes(tiny_image([(".text", 0x3F0, 0x400), (".data", 0x80, 0), (".rsrc", 0x200, 0x200)]))
        code, out = check(image, budget=0x800)
        self.assertEqual(code, 0, out)
        lines = out.splitlines()
        # Headers: 0x40 + 4 + 20 + 224 + 3 * 40 = 432 bytes used of the 512.
        self.assertEqual(lines[1].split(), ["headers", "432", "512", "80"])
        self.assertEqual(lines[2].split(), [".text", "1008", "1024", "16"])
        self.assertEqual(lines[3].split(), [".data", "128", "0", "(no", "file", "bytes)"])
        self.assertEqual(lines[4].split(), [".rsrc", "512", "512", "0"])
        self.assertIn("stub size: 2048 bytes (budget 2048, 0 left)", out)

    def test_images_over_the_budget_or_not_images_fail(self):
        WORK.mkdir(parents=True, exist_ok=True)
        cases = [  # (name, file bytes, exit status, expected line)
            ("sections_over", tiny_image([(".text", 0x8100, 0x8200)]), 1, "over its 32768-byte budget"),
            ("sections_at", tiny_image([(".text", 0x7E00, 0x7E00)]), 0, "(budget 32768, 0 left)"),
            ("no_mz", b"\0" * 512, 2, "not a PE image (no MZ header)"),
            ("no_pe", b"MZ" + b"\0" * 0x3A + struct.pack("<I", 0x40) + b"XX\0\0" + b"\0" * 300, 2, "no PE signature"),
            ("cut_table", tiny_image([(".text", 16, 512)])[:0x100], 2, "section table outside the file"),
        ]
        for name, data, status, line in cases:
            with self.subTest(name):
                path = WORK / f"{name}.exe"
                path.write_bytes(data)
                code, out = check(path, budget=32768)
                self.assertEqual(code, status, out)
                self.assertIn(line, out)


# The shapes of line a GNU ld map uses: long input names alone on their line, short
# ones with their placement, import stubs, fill, zero-initialised and discarded input.
MAP = """\
Archive member included to satisfy reference by file (symbol)

/x/liblzma.a(lz_decoder.o)    CMakeFiles/stub.dir/src/package/decode.cpp.obj (lzma_code)

Linker script and memory map

                0x00400000                        __image_base__ = 0x400000

.text           0x00401000     0x6000
 *(.text)
 *(SORT_BY_NAME(.text$*))
 .text$StubEntry
                0x00401000       0xc8 CMakeFiles/stub.dir/src/startup/startup_win.cpp.obj
                0x00401000                StubEntry@0
 .text          0x004010c8      0x100 /x/liblzma.a(lz_decoder.o)
 .text$_Z11LoadPackagev
                0x004011c8      0x180 CMakeFiles/stub.dir/src/package/package_win.cpp.obj
 *fill*         0x00401348       0x18
 .rdata$decoders
                0x00401360       0x40 /x/liblzma.a(lz_decoder.o)
 .text          0x004013a0        0x8 /usr/lib/libkernel32.a(libkernel32s00135.o)
                0x004013a0                WriteFile@20

.idata          0x00407000      0xc00
 SORT_BY_NAME(*)(.idata$2)
 .idata$2       0x00407000       0x14 /usr/lib/libkernel32.a(libkernel32h.o)
                0x00407014        0x4 LONG 0x0
 .idata$4       0x00407018        0x4 /usr/lib/libkernel32.a(libkernel32s00135.o)
 .idata$5       0x0040701c        0x4 /usr/lib/libkernel32.a(libkernel32s00135.o)
 .idata$6       0x00407020        0xc /usr/lib/libuser32.a(libuser32s00001.o)

.data           0x00408000       0xe0
 *(.bss)
 .bss           0x00408000       0xe0 CMakeFiles/stub.dir/src/runtime/state.cpp.obj
 .data          0x004080e0        0x0 CMakeFiles/stub.dir/src/runtime/state.cpp.obj

.rsrc           0x00409000     0x1200
 *(.rsrc)
 .rsrc          0x00409000     0x1138 CMakeFiles/stub.dir/res/stub.rc.res

/DISCARD/
 *(.eh_frame*)
 .eh_frame      0x00000000       0x38 CMakeFiles/stub.dir/src/package/catalog.cpp.obj
LOAD CMakeFiles/stub.dir/src/host/host.cpp.obj
 .text          0x00000000      0x999 CMakeFiles/stub.dir/src/host/host.cpp.obj
"""


class MapContributors(unittest.TestCase):
    def test_file_bytes_per_input_file(self):
        self.assertEqual(stub_size.contributors(MAP), {
            "CMakeFiles/stub.dir/src/startup/startup_win.cpp.obj": 0xC8,
            "CMakeFiles/stub.dir/src/package/package_win.cpp.obj": 0x180,
            # Code of an archive member stays that member's ...
            "/x/liblzma.a(lz_decoder.o)": 0x140,
            # ... while a DLL's import stubs add up under its import library, except a
            # stub that also brings code.
            "/usr/lib/libkernel32.a(libkernel32s00135.o)": 0x10,
            "/usr/lib/libkernel32.a": 0x14,
            "/usr/lib/libuser32.a": 0xC,
            "CMakeFiles/stub.dir/res/stub.rc.res": 0x1138,
        })

    def test_file_bytes_per_kind_of_section(self):
        self.assertEqual(stub_size.contributors(MAP, by="section"),
                         {".text": 0xC8 + 0x100 + 0x180 + 0x8, ".rdata": 0x40, ".idata": 0x14 + 0x4 + 0x4 + 0xC,
                          ".rsrc": 0x1138})

    def test_report_ranks_them_with_short_names(self):
        WORK.mkdir(parents=True, exist_ok=True)
        (WORK / "fixture.map").write_text(MAP)
        code, out = check(STUB, map_path=WORK / "fixture.map")
        ranked = [line.split() for line in out.split("largest contributors")[1].splitlines()[1:-1]]
        self.assertEqual(ranked[:3], [["4408", "res/stub.rc.res"], ["384", "src/package/package_win.cpp.obj"],
                                      ["320", "liblzma.a(lz_decoder.o)"]])
        self.assertEqual(len(ranked), 7)


if __name__ == "__main__":
    unittest.main(verbosity=2)
