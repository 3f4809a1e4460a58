"""A package of 1 GiB installs on a 64-bit host: the 32-bit installer is large-address
aware, decodes straight into its one block with no dictionary of its own, and writes the
file out of it."""
# ctest: TIMEOUT 900
# ctest: RESOURCE_LOCK disk_heavy

import harness as h
import install_helpers as i

GIB = 1 << 30


class LargePackage(i.E2ECase):
    host = "x64"
    work_name = "install-large"
    product_name = "MarrowbyLarge"

    def test_one_gib_package_installs(self):
        manifest = self.manifest()
        manifest["compression"] = {"level": "fast"}
        setup = self.make_installer("large_setup.exe", manifest,
                                    payload={self.main: h.testapp(), "data\\big.bin": h.Zeros(GIB)})
        self.assertEqual(h.inspect(setup)["trailer"]["unpacked_size"] // GIB, 1)
        r = self.p.run_driver(setup, i.fresh_install(self.dest) + ["log"] + i.finish(),
                              timeout_ms=300000)
        self.assertIsNone(r.error, r)
        self.assertTrue(r["log"].endswith("End"), r)
        written = self.product.file("data/big.bin")
        try:
            self.assertEqual(written.stat().st_size, GIB)
            with open(written, "rb") as f:
                f.seek(GIB - 4096)
                self.assertEqual(f.read(), bytes(4096))
        finally:
            written.unlink(missing_ok=True)
        self.assertEqual(r.exit, "0")


if __name__ == "__main__":
    h.run_tests()
