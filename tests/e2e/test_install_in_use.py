"""Files in use: an entry that may replace a file another program holds open moves it aside
to a ".tmp" name deleted at the next restart (once the run succeeded), and writes the file
anew; without that permission the run fails with the sharing violation."""
# ctest: RESOURCE_LOCK pending_file_renames

import harness as h
import install_helpers as i

ERROR_ACCESS_DENIED = 5
ERROR_SHARING_VIOLATION = 32


class Holder(i.RunningCopy):
    """A copy of the test program that holds one file open (reading, sharing read and delete)
    while the with block runs."""

    def __init__(self, p, work, image, held):
        super().__init__(p, work, image, hold_file=held, no_window=1, mutex="")

    def __enter__(self):
        if "ok" not in self.start("hold"):
            raise RuntimeError(f"the holder did not get its file: {h.read_record(self.record)}")
        return self

    def __exit__(self, *exc):
        self.stop()


def delete_at_restart(p, path):
    """Whether PendingFileRenameOperations deletes `path` at the next restart: its name in
    NT form followed by an empty target."""
    ops = i.pending_renames(p)
    nt = "\\??\\" + path
    return any(a.lower() == nt.lower() and b == "" for a, b in zip(ops[::2], ops[1::2]))


def forget_renames_under(p, folder, work):
    """Drops this test's pairs from PendingFileRenameOperations again. reg.exe cannot write
    the empty strings of the list, so the rest goes back through a .reg file."""
    ops = i.pending_renames(p)
    keep = [x for pair in zip(ops[::2], ops[1::2]) if not pair[0].lower().startswith("\\??\\" + folder.lower())
            for x in pair]
    if keep == ops:
        return
    if not keep:
        p.reg_delete(i.PENDING_KEY, "PendingFileRenameOperations")
        return
    data = "".join(x + "\0" for x in keep).encode("utf-16-le") + b"\0\0"
    key = i.PENDING_KEY.replace("HKLM", "HKEY_LOCAL_MACHINE")
    reg = work / "pending.reg"
    reg.write_text(f'Windows Registry Editor Version 5.00\n\n[{key}]\n"PendingFileRenameOperations"=hex(7):' +
                   ",".join(f"{b:02x}" for b in data) + "\n", encoding="utf-16")
    p.wine("regedit", "/S", h.win_path(reg), check=True)


class InUse:
    """Files in use on a host; the subclasses below pick the host."""
    work_name = "install-in-use"
    product_name = "MarrowbyInUse"

    def setUp(self):
        super().setUp()
        self.product.dest_dir.mkdir()

    def tearDown(self):
        forget_renames_under(self.p, self.dest, self.work)

    def build(self, replace, name=None, version="1.0.0", payload=None, main=None):
        m = self.manifest(main_exe=main or self.main, version=version)
        m["file"] = [{"name": "locked.dll", "source": "locked.new", "replace_in_use": replace}]
        return self.make_installer(name or "in_use_setup.exe", m, files={"locked.new": b"new contents"},
                                   payload=payload or {self.main: h.testapp()})

    def install_into_existing(self, setup, fails=False):
        steps = i.to_destination(self.dest) + [
            f"click:{i.IDC_DESKTOP_SHORTCUT}", f"click:{i.IDOK}", "wait-msgbox", f"answer:{i.IDYES}"]
        steps += i.wait_failed() if fails else [f"wait-hidden:{i.IDOK}", f"wait-visible:{i.IDC_LAUNCH}"]
        return self.p.run_driver(setup, steps + [
            "log", "progress", f"send:{i.IDC_PROGRESS}:{i.PBM_GETBARCOLOR}", f"visible:{i.IDC_LAUNCH}"] +
            (i.close_failed() if fails else i.finish()))

    def test_held_file_with_permission_is_moved_aside_and_written_anew(self):
        locked = self.product.file("locked.dll")
        locked.write_bytes(b"old contents")
        setup = self.build(replace=True)
        with Holder(self.p, self.work, "inuse_holder_a.exe", self.dest + "locked.dll"):
            r = self.install_into_existing(setup)
            moved = self.product.file("locked.dll.tmpa")
            self.assertIsNone(r.error, r)
            self.assertEqual(r["log"], i.copy_line(self.dest + f"{self.name}.exe") +
                             i.copy_line(self.dest + "locked.dll") + "Create start menu shortcut\r\nEnd")
            self.assertEqual(locked.read_bytes(), b"new contents")
            # The holder keeps the old file open under its temporary name.
            self.assertEqual(moved.read_bytes(), b"old contents")
            self.assertTrue(delete_at_restart(self.p, self.dest + "locked.dll.tmpa"), i.pending_renames(self.p))
        self.assertEqual(r.exit, "0")

    def test_leftover_temporary_names_deletable_is_reused_undeletable_is_skipped(self):
        locked = self.product.file("locked.dll")
        locked.write_bytes(b"old contents")
        # "a" is taken by something a file cannot replace (a folder), "b" by a file a dead
        # run left, which the move replaces.
        leftover_a, leftover_b = self.product.file("locked.dll.tmpa"), self.product.file("locked.dll.tmpb")
        leftover_a.mkdir()
        (leftover_a / "inside").write_bytes(b"stuck")
        leftover_b.write_bytes(b"stale")
        setup = self.build(replace=True)
        with Holder(self.p, self.work, "inuse_holder_b.exe", self.dest + "locked.dll"):
            r = self.install_into_existing(setup)
            self.assertIsNone(r.error, r)
            self.assertNotIn("Failed", r["log"])
            self.assertEqual((leftover_a / "inside").read_bytes(), b"stuck")
            self.assertEqual(leftover_b.read_bytes(), b"old contents")
            self.assertEqual(locked.read_bytes(), b"new contents")
            self.assertTrue(delete_at_restart(self.p, self.dest + "locked.dll.tmpb"), i.pending_renames(self.p))

    def test_held_file_without_permission_fails_the_run_with_the_sharing_violation(self):
        locked = self.product.file("locked.dll")
        locked.write_bytes(b"old contents")
        setup = self.build(replace=False)
        record = self.product.file(f"{self.name}.exe.log")
        with Holder(self.p, self.work, "inuse_holder_c.exe", self.dest + "locked.dll"):
            r = self.install_into_existing(setup, fails=True)
        self.assertIsNone(r.error, r)
        path = self.dest + "locked.dll"
        # The main program came first and was written; the failing file's line ends the log.
        self.assertEqual(r["log"], i.copy_line(self.dest + f"{self.name}.exe") + i.copy_line(path) +
                         i.rollback_line(1) + i.failure_line(path, ERROR_SHARING_VIOLATION))
        self.assertFalse(self.product.file(f"{self.name}.exe").exists())
        # The failed page shows the bar where the extraction left it, in the error colour.
        sizes = [e["size"] for e in h.inspect(setup)["entries"]]
        self.assertEqual(r["progress"], str(sizes[0] * 5000 // sum(sizes)))
        self.assertEqual(r[f"send.{i.IDC_PROGRESS}.{i.PBM_GETBARCOLOR}"], str(i.ERROR_BAR_COLOR))
        self.assertEqual(r[f"visible.{i.IDC_LAUNCH}"], "0")
        self.assertEqual(locked.read_bytes(), b"old contents")
        self.assertFalse(self.product.file("locked.dll.tmpa").exists())
        self.assertIsNone(self.product.uninstall_values())
        self.assertEqual(r.exit, str(i.EXIT_INSTALL_FAILED))
        # Finish after a failed run starts nothing (the launch box was never offered).
        h.wait_until(record.exists, timeout=3)
        self.assertFalse(record.exists())

    def test_held_file_whose_temporary_name_passes_max_path_is_replaced(self):
        # 257 units: the path fits MAX_PATH, the path with ".tmpa" does not; the name it
        # is moved aside to has no such limit.
        name = "x" * (257 - len(self.dest))
        locked = self.product.file(name)
        locked.write_bytes(b"old contents")
        m = self.manifest()
        m["file"] = [{"name": name, "source": "locked.new", "replace_in_use": True}]
        setup = self.make_installer("in_use_long.exe", m, files={"locked.new": b"new contents"})
        with Holder(self.p, self.work, "inuse_holder_d.exe", self.dest + name):
            r = self.install_into_existing(setup)
            self.assertIsNone(r.error, r)
            self.assertTrue(r["log"].endswith("End"), r)
            self.assertEqual(locked.read_bytes(), b"new contents")
            self.assertEqual(self.product.file(name + ".tmpa").read_bytes(), b"old contents")
            self.assertTrue(delete_at_restart(self.p, self.dest + name + ".tmpa"), i.pending_renames(self.p))

    def test_held_file_replaced_and_then_a_failure_is_put_back_and_not_deleted_at_restart(self):
        # The file in use is moved aside and written anew; a later entry fails; the old file
        # comes back under its name, and no delete at restart was ever scheduled for it.
        locked = self.product.file("locked.dll")
        locked.write_bytes(b"old contents")
        self.product.file("conflict.bin").mkdir()
        m = self.manifest()
        m["file"] = [{"name": "locked.dll", "source": "locked.new", "replace_in_use": True},
                     {"name": "conflict.bin", "source": "locked.new"}]
        setup = self.make_installer("in_use_undo.exe", m, files={"locked.new": b"new contents"})
        with Holder(self.p, self.work, "inuse_holder_e.exe", self.dest + "locked.dll"):
            r = self.install_into_existing(setup, fails=True)
            self.assertIsNone(r.error, r)
            path = self.dest + "conflict.bin"
            self.assertTrue(r["log"].endswith(i.rollback_line(2) + i.failure_line(path, ERROR_ACCESS_DENIED)), r)
            self.assertEqual(locked.read_bytes(), b"old contents")
            self.assertEqual(sorted(f.name for f in self.product.dest_dir.iterdir()), ["conflict.bin", "locked.dll"])
            self.assertFalse(any(self.dest.lower() in op.lower() for op in i.pending_renames(self.p)))
        self.assertEqual(r.exit, str(i.EXIT_INSTALL_FAILED))

    def test_running_main_program_is_replaced_during_an_update(self):
        main = self.main
        self.product.dest_dir.rmdir()
        first = self.build(replace=True, name="in_use_first.exe",
                           payload={main: h.testapp(), "testapp.mode": f"hold_file={main}\nno_window=1\nmutex=\n"})
        r = self.p.run_driver(first, i.fresh_install(self.dest, desktop=False) + i.finish())
        self.assertIsNone(r.error, r)
        installed = self.product.file(main)
        old = installed.read_bytes()
        # The update marks the main program itself as replaceable.
        m = self.manifest(version="2.0.0")
        m["file"] = [{"name": main, "replace_in_use": True}]
        update = self.make_installer("in_use_update.exe", m, payload={main: old + b"version 2"})
        running = self.p.start(installed)
        record = self.product.file(f"{main}.log")
        self.assertTrue(h.wait_until(lambda: any(e["event"] == "hold" and "ok" in e for e in h.read_record(record))))
        try:
            r = self.p.run_driver(update, i.update_install() + ["log", f"text:{i.IDOK}"] + i.finish())
            self.assertIsNone(r.error, r)
            self.assertTrue(r["log"].startswith(i.copy_line(self.dest + main)), r)
            self.assertTrue(r["log"].endswith("End"), r)
            self.assertEqual(installed.read_bytes(), old + b"version 2")
            self.assertEqual(self.product.file(main + ".tmpa").read_bytes(), old)
            self.assertTrue(delete_at_restart(self.p, self.dest + main + ".tmpa"), i.pending_renames(self.p))
        finally:
            self.p.kill(main)
            running.wait(timeout=60)


class InUseX64(InUse, i.E2ECase):
    host = "x64"


class InUseX86(InUse, i.E2ECase):
    host = "x86"


if __name__ == "__main__":
    h.run_tests()
