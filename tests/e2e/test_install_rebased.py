"""The stub carries base relocations, so that Windows may load it anywhere (ASLR): an
installer rebased offline, every fixup applied, installs end to end under Wine. An image
whose fixups were missing or wrong would jump into unmapped memory at its first absolute
address."""
import struct

import harness as h
import install_helpers as i
import pe_rebase

NEW_BASE = 0x20000000
DYNAMIC_BASE = 0x0040


class Rebased:
    work_name = "install-rebased"
    product_name = "MarrowbyRebased"

    def test_rebased_installer_installs(self):
        setup = self.make_installer("rebased_original.exe")
        original = setup.read_bytes()
        lfanew = struct.unpack_from("<I", original, 0x3C)[0]
        self.assertTrue(struct.unpack_from("<H", original, lfanew + 24 + 70)[0] & DYNAMIC_BASE)
        rebased, applied = pe_rebase.rebase(original, NEW_BASE)
        self.assertGreater(applied, 100)
        moved = self.work / "rebased_setup.exe"
        moved.write_bytes(rebased)
        # The appended package and its trailer are untouched: the loader finds them as before.
        r = self.p.run_driver(moved, i.fresh_install(self.dest) + ["log"] + i.finish())
        self.assertIsNone(r.error, r)
        self.assertTrue(r["log"].endswith("End"), r)
        self.assertTrue(self.product.file(self.main).is_file())
        self.assertIsNotNone(self.product.uninstall_values())
        self.assertEqual(r.exit, "0")


class RebasedX64(Rebased, i.E2ECase):
    host = "x64"


class RebasedX86(Rebased, i.E2ECase):
    host = "x86"


if __name__ == "__main__":
    h.run_tests()
