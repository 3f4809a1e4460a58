"""The memory an installer's package needs, which a 32-bit process must be able to give:
the builder refuses a package past it, and inspect and verify refuse a trailer that
claims more, decode the block once and never hold a second copy of it."""
import lzma
import os
import struct
import unittest
from pathlib import Path

from test_cli import Cli, run

LIMIT = (2 << 30) - (256 << 20)  # 2 GiB less the reserve
MAGIC = 0xEFAB574D
MIB = 1 << 20


def zeros_region(size, dict_size=MIB):
    """Five property bytes (lc 3, lp 0, pb 2) and a raw LZMA stream of `size` zero bytes."""
    filters = [{"id": lzma.FILTER_LZMA1, "dict_size": dict_size, "lc": 3, "lp": 0, "pb": 2, "preset": 0}]
    c = lzma.LZMACompressor(format=lzma.FORMAT_RAW, filters=filters)
    chunk, out = bytes(16 * MIB), [struct.pack("<BI", (2 * 5 + 0) * 9 + 3, dict_size)]
    for done in range(0, size, len(chunk)):
        out.append(c.compress(chunk[:min(len(chunk), size - done)]))
    out.append(c.flush())
    return b"".join(out)


def installer(region, unpacked, checksum):
    data = Path(os.environ["MARROWBY_STUB_BUILT"]).read_bytes() + region
    data += struct.pack("<5I", checksum, unpacked, len(region), 0, MAGIC)
    return data + bytes(-len(data) % 8)


class Limits(Cli):
    def test_a_package_past_the_memory_limit_is_refused_before_it_is_read(self):
        with open(self.dir / "payload" / "big.bin", "wb") as f:
            f.truncate(LIMIT + 1)  # sparse; refused before a byte of it is read
        proc = run("build", self.manifest, "-o", self.dir / "setup.exe", "-q", memory_mib=512)
        self.assertFailed(proc, 1, "the installer would need at least ", f"at most {LIMIT} (2 GiB less 256 MiB",
                          "make the payload smaller")
        need = int(proc.stderr.split("at least ")[1].split()[0])
        self.assertGreater(need, LIMIT)
        self.assertFalse((self.dir / "setup.exe").exists())

    def test_a_trailer_claiming_more_is_refused_without_the_memory(self):
        # Enough compressed bytes for the claim to pass the ratio check: only the limit stops it.
        region = zeros_region(4096) + os.urandom(LIMIT // 7000)
        claim = self.write("claim.exe", installer(region, LIMIT - len(region) + 1, 0))
        for command in ("inspect", "verify"):
            with self.subTest(command=command):
                proc = run(command, claim, memory_mib=256, timeout=300)
                self.assertEqual(proc.returncode, 1, proc)
                self.assertIn(f"more than an installer can allocate ({LIMIT} bytes together)", proc.stderr)

    def test_one_block_in_memory(self):
        # 512 MiB of zeros, in an address space of 680 MiB: the block fits once, not a
        # second time beside it (verify's run of the stub's decoder, or a grown copy).
        size = 512 * MIB
        region = zeros_region(size)
        cases = [
            # byte sum, command, what it says
            (0, "inspect", None),
            (0, "verify", "languageCount: the package needs at least one language"),
            (1, "inspect", "the byte sum of its decoded data, 0x00000000, differs"),
            (1, "verify", "the byte sum of its decoded data, 0x00000000, differs"),
        ]
        for checksum, command, says in cases:
            with self.subTest(command=command, checksum=checksum):
                path = self.dir / f"zeros-{checksum}.exe"
                if not path.exists():
                    path.write_bytes(installer(region, size, checksum))
                proc = run(command, path, memory_mib=680, timeout=300)
                self.assertNotIn("memory", proc.stderr)
                if says:
                    self.assertEqual(proc.returncode, 1, proc)
                    self.assertIn(says, proc.stderr)
                else:
                    self.assertEqual(proc.returncode, 0, proc)
                    self.assertIn(str(size), proc.stdout)


if __name__ == "__main__":
    unittest.main(verbosity=2)
