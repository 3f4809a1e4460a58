"""A run that fails after it began to change the destination puts back what it changed: the
files it replaced come back with their contents, times and attributes, the files and
folders it made go, and the earlier version's uninstall entry and shortcuts stay. A run that
succeeds writes every file new, so a hard link in the folder no longer carries the new
contents elsewhere, and a read-only file is replaced."""
import os
import stat

import harness as h
import install_helpers as i

ERROR_ACCESS_DENIED = 5
ERROR_FILENAME_EXCED_RANGE = 206


class Rollback:
    """Runs on a host; the subclasses below pick the host."""
    work_name = "install-rollback"
    product_name = "MarrowbyUndo"

    def install_first(self):
        """Version 1.0.0 of the product, with a subfolder and a read-only file."""
        setup = self.make_installer("rollback_v1.exe", self.manifest(), payload={
            self.main: h.testapp(), "sub/old.txt": b"v1 old", "readonly.txt": b"v1 read-only"})
        r = self.p.run_driver(setup, i.fresh_install(self.dest, desktop=False) + i.finish())
        self.assertIsNone(r.error, r)
        self.product.file("readonly.txt").chmod(0o444)

    def update(self, name, files, payload=None, fails=False):
        m = self.manifest(version="2.0.0")
        m["file"] = [{"name": rel, "source": f"entry{n}"} for n, rel in enumerate(files)]
        setup = self.make_installer(name, m, payload=payload, files={
            f"entry{n}": data for n, data in enumerate(files.values())})
        steps = ["wait-dialog", f"wait-enabled:{i.IDOK}", f"click:{i.IDOK}"]
        steps += i.wait_failed() + ["log"] + i.close_failed() if fails else \
            [f"wait-hidden:{i.IDOK}", f"wait-visible:{i.IDC_LAUNCH}", "log"] + i.finish()
        r = self.p.run_driver(setup, steps)
        self.assertIsNone(r.error, r)
        return r

    def snapshot(self):
        """Every file under the destination with its contents, modification time and mode, and
        every folder (whose time changes with what moves in it)."""
        return {str(f.relative_to(self.product.dest_dir)): None if f.is_dir() else (
            f.read_bytes(), f.stat().st_mtime_ns, stat.S_IMODE(f.stat().st_mode))
            for f in sorted(self.product.dest_dir.rglob("*"))}

    def test_update_that_fails_leaves_the_earlier_version_as_it_was(self):
        self.install_first()
        # A folder where version 2 has a file: its open fails after the others were written.
        self.product.file("conflict.bin").mkdir()
        before = self.snapshot()
        values = self.product.uninstall_values()
        r = self.update("rollback_v2.exe", {
            self.main: h.testapp().read_bytes() + b"version 2", "sub\\old.txt": b"v2 old",
            "readonly.txt": b"v2 read-only", "new\\deeper\\added.txt": b"added", "conflict.bin": b"never"},
            payload={}, fails=True)
        path = self.dest + "conflict.bin"
        # Three files moved aside, two folders and one file made.
        self.assertTrue(r["log"].endswith(i.copy_line(path) + i.rollback_line(6) +
                                          i.failure_line(path, ERROR_ACCESS_DENIED)), r)
        self.assertEqual(self.snapshot(), before)
        self.assertEqual(self.product.uninstall_values(), values)
        self.assertEqual(values["DisplayVersion"], "1.0.0")
        self.assertTrue(self.p.unix_path(self.product.start_menu_link).exists())
        self.assertEqual(r.exit, str(i.EXIT_INSTALL_FAILED))

    def test_fresh_install_that_fails_takes_away_every_file_and_folder_it_made(self):
        dest = self.dest + "level\\"
        m = self.manifest()
        long_name = "a" * 120 + "\\" + "b" * 130 + ".txt"
        m["file"] = [{"name": "a.txt", "source": "a"}, {"name": "sub\\b.txt", "source": "b"},
                     {"name": long_name, "source": "a"}]
        setup = self.make_installer("rollback_fresh.exe", m, files={"a": b"a", "b": b"b"})
        r = self.p.run_driver(setup, i.to_destination(dest) + [f"click:{i.IDOK}"] + i.wait_failed() + ["log"] +
                              i.close_failed())
        self.assertIsNone(r.error, r)
        # The main program, a.txt, sub and sub\b.txt, and the two missing levels of the folder.
        self.assertTrue(r["log"].endswith(i.rollback_line(6) +
                                          i.failure_line((dest + long_name)[:259], ERROR_FILENAME_EXCED_RANGE)), r)
        self.assertFalse(self.product.dest_dir.exists())
        self.assertIsNone(self.product.uninstall_values())
        self.assertFalse(self.p.unix_path(self.product.start_menu_link).exists())

    def test_update_writes_each_file_new_hard_link_and_read_only_file_included(self):
        self.install_first()
        # A file of the folder that is a hard link to one outside: the new contents must
        # not reach the outside file.
        outside = self.work / "outside.txt"
        outside.write_bytes(b"outside")
        self.product.file("sub/old.txt").unlink()
        os.link(outside, self.product.file("sub/old.txt"))
        r = self.update("rollback_v2ok.exe", {"sub\\old.txt": b"v2 old", "readonly.txt": b"v2 read-only"})
        self.assertTrue(r["log"].endswith("End"), r)
        self.assertEqual(outside.read_bytes(), b"outside")
        self.assertEqual(self.product.file("sub/old.txt").read_bytes(), b"v2 old")
        self.assertEqual(self.product.file("readonly.txt").read_bytes(), b"v2 read-only")
        # The files moved aside are gone once the run succeeded.
        self.assertEqual(sorted(str(f.relative_to(self.product.dest_dir)) for f in self.product.dest_dir.rglob("*")),
                         sorted([self.main, "readonly.txt", "sub", "sub/old.txt"]))
        self.assertFalse(any(self.dest.lower() in op.lower() for op in i.pending_renames(self.p)))
        self.assertEqual(self.product.uninstall_values()["DisplayVersion"], "2.0.0")
        self.assertEqual(r.exit, "0")


class RollbackX64(Rollback, i.E2ECase):
    host = "x64"


class RollbackX86(Rollback, i.E2ECase):
    host = "x86"


if __name__ == "__main__":
    h.run_tests()
