"""Files that cannot be written end the run on the failed page with one log line; paths too
long for their buffers end it the same way instead of overflowing; and with file-system
redirection off a file meant for the system folder lands in the native one."""
import os
import shutil

import harness as h
import install_helpers as i

ERROR_ACCESS_DENIED = 5
ERROR_DISK_FULL = 112
ERROR_FILENAME_EXCED_RANGE = 206
ERROR_CANT_ACCESS_FILE = 1920  # a link below the folder: the run does not follow it
PATH_ROOM = 260
LOG_PIECE = 255  # units of one log piece; a longer line is shown cut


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

    def run_install(self, setup, existing):
        steps = i.to_destination(self.dest) + [f"click:{i.IDC_DESKTOP_SHORTCUT}", f"click:{i.IDOK}"]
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
        self.assertEqual(r.exit, "0")

    def test_target_that_is_a_folder_fails_with_access_denied(self):
        self.product.dest_dir.mkdir()
        self.product.file("conflict.bin").mkdir()
        setup = self.build([("first.txt", b"first"), ("conflict.bin", b"data"), ("after.txt", b"after")])
        r = self.run_install(setup, existing=True)
        path = self.dest + "conflict.bin"
        self.assertTrue(r["log"].endswith(i.copy_line(self.dest + "first.txt") + i.copy_line(path) +
                                          i.failure_line(path, ERROR_ACCESS_DENIED)), r)
        self.assertEqual(self.product.file("first.txt").read_bytes(), b"first")
        self.assertFalse(self.product.file("after.txt").exists())
        self.assert_failed_page(r)

    def test_write_that_fails_ends_the_run_like_a_failed_open(self):
        # The target is a link to /dev/full: it opens, and every write fails for want of space.
        self.product.dest_dir.mkdir()
        os.symlink("/dev/full", self.product.file("full.bin"))
        setup = self.build([("full.bin", os.urandom(70000)), ("after.txt", b"after")])
        r = self.run_install(setup, existing=True)
        path = self.dest + "full.bin"
        self.assertTrue(r["log"].endswith(i.copy_line(path) + i.failure_line(path, ERROR_DISK_FULL)), r)
        self.assertFalse(self.product.file("after.txt").exists())
        self.assert_failed_page(r)

    def test_folder_link_below_the_destination_is_not_followed(self):
        # A junction or symbolic link inside the folder would send the elevated writes
        # elsewhere (under Wine a Unix link to a folder shows as one): on the way to a
        # file, or at the file's own name, which a new file is made without following.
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
                self.assertTrue(r["log"].endswith(i.copy_line(self.dest + "first.txt") + i.copy_line(path) +
                                                  i.failure_line(path, ERROR_CANT_ACCESS_FILE)), r)
                self.assertEqual(list(elsewhere.iterdir()), [])
                self.assertFalse(self.product.file("after.txt").exists())
                self.assert_failed_page(r)

    def test_linked_destination_itself_is_used(self):
        # Only what lies below the folder is judged: a destination that is itself a link
        # (a folder moved to another disk) installs as usual.
        real = self.work / "real-destination"
        real.mkdir()
        self.addCleanup(self.product.dest_dir.unlink, missing_ok=True)  # the link, not what it names
        os.symlink(real, self.product.dest_dir)
        setup = self.build([("sub\\file.txt", b"file")])
        r = self.p.run_driver(setup, i.to_destination(self.dest) + [
            f"click:{i.IDC_DESKTOP_SHORTCUT}", f"click:{i.IDOK}", "wait-msgbox", f"answer:{i.IDYES}",
            f"wait-hidden:{i.IDOK}", f"wait-visible:{i.IDC_LAUNCH}", "log"] + i.finish())
        self.assertIsNone(r.error, r)
        self.assertTrue(r["log"].endswith("End"), r)
        self.assertEqual((real / "sub" / "file.txt").read_bytes(), b"file")

    def test_full_path_that_does_not_fit_ends_the_run_with_the_cut_path(self):
        # Components within the host's limits, the whole path beyond MAX_PATH.
        long_name = "a" * 120 + "\\" + "b" * 130 + ".txt"
        setup = self.build([("before.txt", b"before"), (long_name, b"never"), ("after.txt", b"after")])
        r = self.run_install(setup, existing=False)
        cut = (self.dest + long_name)[:PATH_ROOM - 1]
        self.assertTrue(r["log"].endswith(i.copy_line(self.dest + "before.txt") +
                                          i.failure_line(cut, ERROR_FILENAME_EXCED_RANGE)[:LOG_PIECE]), r)
        self.assertNotIn("bbbb", r["log"].split("Failed")[0])
        self.assertFalse(self.product.file("a" * 120).exists())
        self.assertFalse(self.product.file("after.txt").exists())
        self.assert_failed_page(r)

    def test_main_program_path_that_does_not_fit_fails_before_anything_is_written(self):
        main = "m" * 120 + "\\" + "n" * 130 + ".exe"
        setup = self.build([("readme.txt", b"readme"), (main, b"MZ")], main=main, payload={})
        r = self.run_install(setup, existing=False)
        cut = (self.dest + main)[:PATH_ROOM - 1]
        self.assertEqual(r["log"], i.failure_line(cut, ERROR_FILENAME_EXCED_RANGE)[:LOG_PIECE])
        self.assertEqual(r["progress"], "0")
        # The folder was made before the check, as it is before every run; it stays empty.
        self.assertEqual(list(self.product.dest_dir.iterdir()), [])
        self.assert_failed_page(r)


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
