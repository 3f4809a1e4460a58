"""Files that cannot be written end the run on the failed page with one whole log line and
exit code 1603; paths too long for their buffers end it the same way instead of
overflowing; a folder swapped for a link during the run sends no write elsewhere; and with
file-system redirection off a file meant for the system folder lands in the native one."""
import os
import re
import shutil
import subprocess
import threading
import time

import harness as h
import install_helpers as i

ERROR_ACCESS_DENIED = 5
ERROR_DISK_FULL = 112
ERROR_FILENAME_EXCED_RANGE = 206
ERROR_CANT_ACCESS_FILE = 1920  # a link below the folder: the run does not follow it
PATH_ROOM = 260


class Failures:
    """Runs that fail on a host; the subclasses below pick the host."""
    work_name = "install-failures"
    product_name = "MarrowbyFail"

    def build(self, entries, main=None, payload=None):
        m = self.manifest(main_exe=main or self.main)
        files = {}
        for n, (name, data) in enumerate(entries):
            files[f"entry{n}"] = data
        m["file"] = [{"name": name, "source": f"entry{n}"} for n, (name, _) in enumerate(entries)]
        return self.make_installer("failures_setup.exe", m, files=files,
                                   payload=payload if payload is not None else {self.main: h.testapp()})

    def run_install(self, setup, existing, dest=None):
        steps = i.to_destination(dest or self.dest) + [f"click:{i.IDC_DESKTOP_SHORTCUT}", f"click:{i.IDOK}"]
        if existing:
            steps += ["wait-msgbox", f"answer:{i.IDYES}"]
        return self.p.run_driver(setup, steps + i.wait_failed() + [
            "log", "progress", f"send:{i.IDC_PROGRESS}:{i.PBM_GETBARCOLOR}", f"visible:{i.IDC_LAUNCH}"] +
            i.close_failed())

    def assert_failed_page(self, r):
        self.assertIsNone(r.error, r)
        self.assertFalse(r["log"].endswith("End"), r)
        self.assertEqual(r[f"visible.{i.IDC_LAUNCH}"], "0")
        self.assertEqual(r[f"send.{i.IDC_PROGRESS}.{i.PBM_GETBARCOLOR}"], str(i.ERROR_BAR_COLOR))
        self.assertIsNone(self.product.uninstall_values())
        self.assertFalse(self.p.unix_path(self.product.start_menu_link).exists())
        self.assertEqual(r.exit, str(i.EXIT_INSTALL_FAILED))

    def test_target_that_is_a_folder_fails_with_access_denied(self):
        self.product.dest_dir.mkdir()
        self.product.file("conflict.bin").mkdir()
        setup = self.build([("first.txt", b"first"), ("conflict.bin", b"data"), ("after.txt", b"after")])
        r = self.run_install(setup, existing=True)
        path = self.dest + "conflict.bin"
        self.assertTrue(r["log"].endswith(i.copy_line(self.dest + "first.txt") + i.copy_line(path) +
                                          i.rollback_line(2) + i.failure_line(path, ERROR_ACCESS_DENIED)), r)
        # The files written before (the main program and first.txt) is taken away again; the folder that stood stays.
        self.assertEqual([f.name for f in self.product.dest_dir.iterdir()], ["conflict.bin"])
        self.assert_failed_page(r)

    def test_new_file_refused_by_its_folder_is_logged_with_the_creations_code(self):
        # An immutable folder refuses new files (even to root): the creation's own code is
        # logged, not the code of a look for an existing file that is not there.
        self.product.dest_dir.mkdir()
        locked = self.product.file("locked")
        locked.mkdir()
        if subprocess.run(["chattr", "+i", str(locked)], capture_output=True).returncode:
            self.skipTest("an immutable folder needs chattr on this file system")
        self.addCleanup(subprocess.run, ["chattr", "-i", str(locked)], capture_output=True)
        setup = self.build([("locked\\new.txt", b"new")])
        r = self.run_install(setup, existing=True)
        path = self.dest + "locked\\new.txt"
        self.assertTrue(r["log"].endswith(i.copy_line(path) + i.rollback_line(1) +
                                          i.failure_line(path, ERROR_ACCESS_DENIED)), r)
        self.assertEqual([f.name for f in self.product.dest_dir.iterdir()], ["locked"])
        self.assert_failed_page(r)

    def test_write_that_fails_ends_the_run_like_a_failed_open(self):
        # The folder lies on a small disk of its own, which the file fills: the system
        # writes what fits, and the write of the rest fails with the reason. (Below the
        # disk's root: a mount point shows as a link.)
        disk = self.work / "disk"
        disk.mkdir()
        mounted = subprocess.run(["mount", "-t", "tmpfs", "-o", "size=1m", "tmpfs", str(disk)], capture_output=True)
        if mounted.returncode:
            self.skipTest("a small disk needs mount (root): " + mounted.stderr.decode(errors="replace"))
        self.addCleanup(subprocess.run, ["umount", "-l", str(disk)], capture_output=True)
        (disk / "inner").mkdir()
        dest = h.win_path(disk / "inner") + "\\"
        setup = self.build([("full.bin", os.urandom(1500000)), ("after.txt", b"after")])
        r = self.run_install(setup, existing=True, dest=dest)
        path = dest + "full.bin"
        self.assertTrue(r["log"].endswith(i.copy_line(path) + i.rollback_line(2) +
                                          i.failure_line(path, ERROR_DISK_FULL)), r)
        self.assertEqual(list((disk / "inner").iterdir()), [])
        self.assert_failed_page(r)

    def test_link_below_the_destination_to_outside_is_refused_before_anything_is_written(self):
        # A junction or symbolic link inside the folder whose target lies elsewhere would
        # send the elevated writes there (under Wine a Unix link to a folder shows as one):
        # on the way to a file, or at the file's own name. The log names it and its target.
        cases = [("linked", "linked\\inside.dll"), ("linked.dll", "linked.dll")]
        for link, entry in cases:
            with self.subTest(entry=entry):
                shutil.rmtree(self.product.dest_dir, ignore_errors=True)
                self.product.dest_dir.mkdir()
                elsewhere = self.work / f"elsewhere-{link}"
                elsewhere.mkdir()
                os.symlink(elsewhere, self.product.file(link))
                setup = self.build([("first.txt", b"first"), (entry, b"planted"), ("after.txt", b"after")])
                r = self.run_install(setup, existing=True)
                path = self.dest + entry
                self.assertRegex(r["log"], "^Link to outside the folder: " + re.escape(self.dest + link) +
                                 r" -> .*elsewhere-" + re.escape(link) + r"\r\n" +
                                 re.escape(i.failure_line(path, ERROR_CANT_ACCESS_FILE)) + "$")
                self.assertEqual(list(elsewhere.iterdir()), [])
                self.assertEqual([f.name for f in self.product.dest_dir.iterdir()], [link])
                self.assert_failed_page(r)

    def test_link_below_the_destination_to_inside_it_is_followed(self):
        # A data folder relocated within the product's folder.
        self.product.dest_dir.mkdir()
        self.product.file("real-data").mkdir()
        os.symlink(self.product.file("real-data"), self.product.file("data"))
        setup = self.build([("data\\file.txt", b"data")])
        r = self.p.run_driver(setup, i.to_destination(self.dest) + [
            f"click:{i.IDC_DESKTOP_SHORTCUT}", f"click:{i.IDOK}", "wait-msgbox", f"answer:{i.IDYES}",
            f"wait-hidden:{i.IDOK}", f"wait-visible:{i.IDC_LAUNCH}", "log"] + i.finish())
        self.assertIsNone(r.error, r)
        self.assertTrue(r["log"].endswith("End"), r)
        self.assertEqual(self.product.file("real-data/file.txt").read_bytes(), b"data")
        self.assertTrue(self.product.file("data").is_symlink())

    def test_destination_that_is_a_link_is_followed_and_updated_in_place(self):
        # A product folder moved to another drive, with a link left where it was: swapped in
        # while the last question is open, before the folder is resolved.
        self.product.dest_dir.mkdir()
        moved = self.work / "moved"
        setup = self.build([("sub\\file.txt", b"file"), ("g.txt", b"g")])
        result = {}
        steps = i.to_destination(self.dest) + [
            f"click:{i.IDC_DESKTOP_SHORTCUT}", f"click:{i.IDOK}", "wait-msgbox", "sleep:4000", f"answer:{i.IDYES}",
            f"wait-hidden:{i.IDOK}", f"wait-visible:{i.IDC_LAUNCH}", "log"] + i.finish()
        runner = threading.Thread(target=lambda: result.update(r=self.p.run_driver(setup, steps)))
        runner.start()
        try:
            self.assertTrue(h.wait_until(lambda: self.p.driver("--window", "#32770", self.name)["window"] == "1",
                                         timeout=60), "no question")
            self.product.dest_dir.rename(moved)
            os.symlink(moved, self.product.dest_dir)
            self.addCleanup(self.product.dest_dir.unlink, missing_ok=True)  # the link, not what it names
        finally:
            runner.join()
        r = result["r"]
        self.assertIsNone(r.error, r)
        # The log and the uninstall entry keep the folder as chosen; the files are where it leads.
        self.assertIn(i.copy_line(self.dest + "sub\\file.txt"), r["log"])
        self.assertTrue(r["log"].endswith("End"), r)
        self.assertEqual((moved / "sub" / "file.txt").read_bytes(), b"file")
        self.assertEqual(self.product.uninstall_values()["InstallLocation"], self.dest)
        self.assertEqual(r.exit, "0")

    def test_full_path_that_does_not_fit_ends_the_run_with_the_cut_path(self):
        # Components within the host's limits, the whole path beyond MAX_PATH.
        long_name = "a" * 120 + "\\" + "b" * 130 + ".txt"
        setup = self.build([("before.txt", b"before"), (long_name, b"never"), ("after.txt", b"after")])
        r = self.run_install(setup, existing=False)
        cut = (self.dest + long_name)[:PATH_ROOM - 1]
        # The line is whole: its end and its code stay, however long the path.
        self.assertTrue(r["log"].endswith(i.copy_line(self.dest + "before.txt") +
                                          i.rollback_line(3) + i.failure_line(cut, ERROR_FILENAME_EXCED_RANGE)), r)
        self.assertNotIn("bbbb", r["log"].split("Failed")[0])
        # The folder the run made goes with the files written into it.
        self.assertFalse(self.product.dest_dir.exists())
        self.assert_failed_page(r)

    def test_main_program_path_that_does_not_fit_fails_before_anything_is_written(self):
        main = "m" * 120 + "\\" + "n" * 130 + ".exe"
        setup = self.build([("readme.txt", b"readme"), (main, b"MZ")], main=main, payload={})
        r = self.run_install(setup, existing=False)
        cut = (self.dest + main)[:PATH_ROOM - 1]
        self.assertEqual(r["log"], i.rollback_line(1) + i.failure_line(cut, ERROR_FILENAME_EXCED_RANGE))
        self.assertEqual(r["progress"], "0")
        # The folder was made before the check, as it is before every run; it goes again.
        self.assertFalse(self.product.dest_dir.exists())
        self.assert_failed_page(r)


class NtForms:
    """A stub that gets no final path in the DOS form, as on a volume the mount manager has no
    drive letter for, compares the NT forms instead: installs and updates go on, and a link
    below the folder is still refused."""
    work_name = "install-ntforms"
    product_name = "MarrowbyNtForm"

    def test_install_update_and_link_refusal_with_the_nt_forms(self):
        stub = h.stub_without_dos_final_paths()
        m = self.manifest()
        m["file"] = [{"name": "sub\\file.txt", "source": "file"}]
        setup = self.make_installer("ntform_setup.exe", m, files={"file": b"file"}, stub=stub)
        r = self.p.run_driver(setup, i.fresh_install(self.dest, desktop=False) + ["log"] + i.finish())
        self.assertIsNone(r.error, r)
        self.assertTrue(r["log"].endswith("End"), r)
        # An update: each file is moved aside (beside itself) and written anew.
        self.product.file("sub/file.txt").write_bytes(b"older")
        r = self.p.run_driver(setup, i.update_install() + ["log"] + i.finish())
        self.assertIsNone(r.error, r)
        self.assertTrue(r["log"].endswith("End"), r)
        self.assertEqual(self.product.file("sub/file.txt").read_bytes(), b"file")
        self.assertEqual(sorted(f.name for f in self.product.file("sub").iterdir()), ["file.txt"])
        # A link below the folder leads outside by its NT form too.
        elsewhere = self.work / "elsewhere"
        elsewhere.mkdir()
        os.symlink(elsewhere, self.product.file("linked"))
        m["file"] = [{"name": "linked\\inside.dll", "source": "file"}]
        setup = self.make_installer("ntform_link.exe", m, files={"file": b"planted"}, stub=stub)
        r = self.p.run_driver(setup, ["wait-dialog", f"wait-enabled:{i.IDOK}", f"click:{i.IDOK}"] + i.wait_failed() +
                              ["log"] + i.close_failed())
        self.assertIsNone(r.error, r)
        # Judged before anything is written.
        self.assertTrue(r["log"].startswith("Link to outside the folder: " + self.dest + "linked -> "), r)
        self.assertTrue(r["log"].endswith(i.failure_line(self.dest + "linked\\inside.dll", ERROR_CANT_ACCESS_FILE)), r)
        self.assertEqual(list(elsewhere.iterdir()), [])


class NtFormsX64(NtForms, i.E2ECase):
    host = "x64"


class NtFormsX86(NtForms, i.E2ECase):
    host = "x86"


class FailuresX64(Failures, i.E2ECase):
    host = "x64"


class FailuresX86(Failures, i.E2ECase):
    host = "x86"


class Redirection(i.E2ECase):
    """x64 host: the installer is a 32-bit process, whose system folder Wine and Windows
    redirect to syswow64; extraction turns that off."""
    work_name = "install-redirection"

    def setUp(self):
        super().setUp()
        self.name = "MarrowbyRedirection"
        self.probe = "marrowby_redirection_probe.bin"
        self.native = self.p.unix_path(rf"C:\windows\system32\{self.probe}")
        self.wow = self.p.unix_path(rf"C:\windows\syswow64\{self.probe}")
        self.product = i.InstalledProduct(self.p, self.name, "C:\\windows\\")
        self.clean()

    def clean(self):
        for path in (self.native, self.wow):
            path.unlink(missing_ok=True)
        self.product.clean(folder=False)  # the folder is the system's

    tearDown = clean

    def test_file_for_the_system_folder_lands_in_the_native_one(self):
        m = h.basic_manifest(self.name, main_exe=f"system32\\{self.probe}")
        setup = self.make_installer("redirection_setup.exe", m, payload={f"system32/{self.probe}": b"native"})
        r = self.p.run_driver(setup, i.to_destination(r"C:\windows") + [
            f"click:{i.IDC_DESKTOP_SHORTCUT}", f"click:{i.IDOK}", "wait-msgbox", f"answer:{i.IDYES}",
            f"wait-hidden:{i.IDOK}", f"wait-visible:{i.IDC_LAUNCH}", "log"] + i.finish())
        self.assertIsNone(r.error, r)
        self.assertTrue(r["log"].startswith(i.copy_line(rf"C:\windows\system32\{self.probe}")), r)
        self.assertEqual(self.native.read_bytes(), b"native")
        self.assertFalse(self.wow.exists())


if __name__ == "__main__":
    h.run_tests()
