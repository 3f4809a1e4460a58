"""A package just below the memory limit the builder enforces (its block and packed region
together within 2 GiB less the 256 MiB reserve) installs on each host: the 32-bit installer
can allocate both."""
# ctest: TIMEOUT 900
# ctest: RESOURCE_LOCK disk_heavy

import unittest

import harness as h
import install_helpers as i

LIMIT = (2 << 30) - (256 << 20)
SLACK = 2 << 20  # below the limit by less than this


class BelowTheLimit:
    work_name = "install-limit"
    product_name = "MarrowbyLimit"

    def test_a_package_just_below_the_limit_installs(self):
        manifest = self.manifest()
        manifest["compression"] = {"level": "fast"}
        setup = self.make_installer("limit_setup.exe", manifest,
                                    payload={self.main: h.testapp(), "data\\big.bin": h.Zeros(LIMIT - SLACK)})
        trailer = h.inspect(setup)["trailer"]
        below = LIMIT - trailer["unpacked_size"] - trailer["packed_size"]
        self.assertTrue(0 <= below < SLACK, below)
        r = self.p.run_driver(setup, i.fresh_install(self.dest) + ["log"] + i.finish(), timeout_ms=600000)
        written = self.product.file("data/big.bin")
        try:
            self.assertIsNone(r.error, r)
            self.assertTrue(r["log"].endswith("End"), r)
            self.assertEqual(written.stat().st_size, LIMIT - SLACK)
        finally:
            written.unlink(missing_ok=True)
            setup.unlink(missing_ok=True)
        self.assertEqual(r.exit, "0")


class BelowTheLimitX64(BelowTheLimit, i.E2ECase):
    host = "x64"


class BelowTheLimitX86(BelowTheLimit, i.E2ECase):
    host = "x86"


if __name__ == "__main__":
    h.run_tests()
