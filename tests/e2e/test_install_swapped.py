"""A subfolder swapped for a link from outside while the install run writes its first,
long file: the next entry's folder and file are made in the folder the run holds, never
at the link's target; during an update, the next entry's earlier file is moved aside in the
held folder, so that nothing at the link's target is renamed."""
# ctest: TIMEOUT 900
# ctest: RESOURCE_LOCK disk_heavy
import os
import re
import shutil
import threading

import harness as h
import install_helpers as i

ERROR_CANT_ACCESS_FILE = 1920


def run_while(case, setup, steps, ready, act):
    """Runs the driver's steps on setup in a thread; once ready() holds (polled), act() runs
    beside the install run. Returns the driver's result."""
    result = {}
    runner = threading.Thread(target=lambda: result.update(r=case.p.run_driver(setup, steps, timeout_ms=120000)))
    runner.start()
    try:
        case.assertTrue(h.wait_until(ready, timeout=120, interval=0.005), "the long file never came")
        act()
    finally:
        runner.join()
    return result["r"]


def update_steps(fails):
    return ["wait-dialog", f"wait-enabled:{i.IDOK}", f"click:{i.IDOK}"] + (
        i.wait_failed() + ["log"] + i.close_failed() if fails else
        [f"wait-hidden:{i.IDOK}", f"wait-visible:{i.IDC_LAUNCH}", "log"] + i.finish())


def install_small_first(case, names):
    """Version 1.0.0 of the product with small files under names, installed."""
    m = case.manifest()
    m["file"] = [{"name": name, "source": "small"} for name in names]
    setup = case.make_installer("small_v1.exe", m, files={"small": b"v1"})
    r = case.p.run_driver(setup, i.fresh_install(case.dest, desktop=False) + i.finish())
    case.assertIsNone(r.error, r)


def long_update(case, names, exe):
    """Version 2.0.0: names, the first one long."""
    m = case.manifest(version="2.0.0")
    m["compression"] = {"level": "fast"}
    m["file"] = [{"name": name, "source": f"f{n}"} for n, name in enumerate(names)]
    return case.make_installer(exe, m, files={"f0": h.Zeros(768 << 20), **{
        f"f{n}": b"v2" for n in range(1, len(names))}})


def writing_anew(case, name):
    """A check that holds once the update moved name's earlier file aside and began to write
    its new one: the new file's place was judged before its first byte."""
    aside, new = case.product.file(name + ".tmpa"), case.product.file(name)

    def began():
        try:
            return aside.exists() and new.stat().st_size > 0
        except FileNotFoundError:
            return False
    return began


def leftovers(folder):
    return sorted(str(f.relative_to(folder)) for f in folder.rglob("*.tmp*"))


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

    def test_folder_swapped_for_a_link_during_an_update_renames_nothing_at_the_links_target(self):
        names = ["sub\\big.bin", "sub\\g.txt"]
        install_small_first(self, names)
        setup = long_update(self, names, "swapped_v2.exe")
        # A file named like the next entry stands at the link's target.
        elsewhere = self.work / "elsewhere"
        elsewhere.mkdir()
        (elsewhere / "g.txt").write_bytes(b"outside")

        def outside():
            return elsewhere.stat().st_mtime_ns, {f.name: (f.read_bytes(), f.stat().st_ctime_ns)
                                                  for f in elsewhere.iterdir()}
        before = outside()
        sub = self.product.file("sub")

        def swap():
            sub.rename(self.work / "moved-away")
            os.symlink(elsewhere, sub)
        r = run_while(self, setup, update_steps(fails=True), writing_anew(self, "sub/big.bin"), swap)
        self.assertIsNone(r.error, r)
        path = self.dest + "sub\\g.txt"
        # The next entry's earlier file, opened in the held folder, lies outside by now and
        # is refused before it is moved. Nothing at the link's target was renamed, not even
        # there and back (the folder's time and the file's change time tell).
        self.assertEqual(outside(), before)
        self.assertEqual((self.work / "moved-away" / "g.txt").read_bytes(), b"v1")
        self.assertRegex(r["log"], re.escape(i.copy_line(path)) + r"Rolled back \d of \d changes\r\n" +
                         re.escape(i.failure_line(path, ERROR_CANT_ACCESS_FILE)) + "$")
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

    def test_folder_of_an_update_cannot_be_renamed_by_another_program(self):
        names = ["sub\\big.bin", "sub\\g.txt"]
        install_small_first(self, names)
        setup = long_update(self, names, "held_v2.exe")
        moved = {}
        r = run_while(self, setup, update_steps(fails=False), writing_anew(self, "sub/big.bin"),
                      lambda: moved.update(r=self.p.driver("--move", self.dest + "sub", self.dest + "sub-away")))
        self.assertIsNone(r.error, r)
        self.assertEqual(moved["r"]["moved"], "0", moved["r"])
        self.assertTrue(r["log"].endswith("End"), r)
        self.assertEqual(self.product.file("sub/g.txt").read_bytes(), b"v2")
        self.assertFalse(self.product.file("sub-away").exists())
        self.assertEqual(leftovers(self.product.dest_dir), [])


if __name__ == "__main__":
    h.run_tests()
