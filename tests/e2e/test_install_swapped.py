"""A subfolder swapped for a link from outside while the install run writes its first,
long file: the next entry's folder and file are made in the folder the run holds, never
at the link's target."""
# ctest: TIMEOUT 900
# ctest: RESOURCE_LOCK disk_heavy
import os
import re
import shutil
import threading

import harness as h
import install_helpers as i

ERROR_CANT_ACCESS_FILE = 1920


class SwappedSubfolder(i.E2ECase):
    """x64 host: a subfolder replaced by a link from outside while its first, long file is
    written. The next entry's missing folder is made in the held folder, not at the link's
    target, and its file is refused."""
    host = "x64"
    work_name = "install-swapped"
    product_name = "MarrowbySwap"

    def test_folder_swapped_for_a_link_during_the_run_gets_nothing_at_the_links_target(self):
        m = self.manifest()
        m["compression"] = {"level": "fast"}
        m["file"] = [{"name": "sub\\big.bin", "source": "big.bin"}, {"name": "sub\\deep\\g.txt", "source": "g.txt"}]
        setup = self.make_installer("swapped_setup.exe", m, files={"big.bin": h.Zeros(768 << 20), "g.txt": b"g"})
        elsewhere = self.work / "elsewhere"
        elsewhere.mkdir()
        sub, big = self.product.file("sub"), self.product.file("sub/big.bin")
        result = {}
        steps = i.to_destination(self.dest) + [f"click:{i.IDC_DESKTOP_SHORTCUT}", f"click:{i.IDOK}"] + \
            i.wait_failed() + ["log"] + i.close_failed()
        runner = threading.Thread(target=lambda: result.update(r=self.p.run_driver(setup, steps, timeout_ms=120000)))
        runner.start()
        try:
            # As soon as the long file is being written, its folder moves away and a link
            # to another folder takes its place.
            self.assertTrue(h.wait_until(big.exists, timeout=120, interval=0.005), "the long file never came")
            sub.rename(self.work / "moved-away")
            os.symlink(elsewhere, sub)
        finally:
            runner.join()
        r = result["r"]
        self.assertIsNone(r.error, r)
        path = self.dest + "sub\\deep\\g.txt"
        # The next entry's folder is made in the folder the run holds, wherever that went,
        # and nothing at all at the link's target; the file made there no longer lies in
        # the destination by its final path and is refused. The rollback reaches only what
        # still lies in the destination (of the destination's level, the main program, the
        # subfolder, the long file and the new folder).
        self.assertTrue((self.work / "moved-away" / "deep").is_dir())
        self.assertEqual(list(elsewhere.iterdir()), [])
        self.assertRegex(r["log"], re.escape(i.copy_line(path)) + r"Rolled back [0-4] of 5 changes\r\n" +
                         re.escape(i.failure_line(path, ERROR_CANT_ACCESS_FILE)) + "$")
        self.assertFalse(self.product.file(self.main).exists())
        self.assertEqual(r.exit, str(i.EXIT_INSTALL_FAILED))
        shutil.rmtree(self.work / "moved-away", ignore_errors=True)


class HeldSubfolder(i.E2ECase):
    """x64 host: another program of the same session tries to rename the folder of the file
    being written; the run holds it open without sharing the right to delete, so the rename
    is refused, the run goes on, and the next entry's new folder is made in it."""
    host = "x64"
    work_name = "install-held"
    product_name = "MarrowbyHeld"

    def test_folder_being_written_into_cannot_be_renamed_by_another_program(self):
        m = self.manifest()
        m["compression"] = {"level": "fast"}
        m["file"] = [{"name": "sub\\big.bin", "source": "big.bin"}, {"name": "sub\\deep\\g.txt", "source": "g.txt"}]
        setup = self.make_installer("held_setup.exe", m, files={"big.bin": h.Zeros(768 << 20), "g.txt": b"g"})
        big = self.product.file("sub/big.bin")
        result = {}
        steps = i.to_destination(self.dest) + [f"click:{i.IDC_DESKTOP_SHORTCUT}", f"click:{i.IDOK}",
                                               f"wait-hidden:{i.IDOK}", f"wait-visible:{i.IDC_LAUNCH}", "log"] + i.finish()
        runner = threading.Thread(target=lambda: result.update(r=self.p.run_driver(setup, steps, timeout_ms=120000)))
        runner.start()
        try:
            self.assertTrue(h.wait_until(big.exists, timeout=120, interval=0.005), "the long file never came")
            moved = self.p.driver("--move", self.dest + "sub", self.dest + "sub-away")
        finally:
            runner.join()
        r = result["r"]
        self.assertIsNone(r.error, r)
        self.assertEqual(moved["moved"], "0", moved)
        self.assertTrue(r["log"].endswith("End"), r)
        self.assertEqual(self.product.file("sub/deep/g.txt").read_bytes(), b"g")
        self.assertFalse(self.product.file("sub-away").exists())


if __name__ == "__main__":
    h.run_tests()
