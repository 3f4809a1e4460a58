"""An update of a product with the builtin remover, by a package with it, removes what the
installed version listed and the new one does not, once the run has succeeded: the files,
then the folders they leave empty. Added files stay; a downgrade takes the newer version's
own files; a failed update, a side without the remover and a damaged or refused list remove
nothing stale."""
import os
import struct

import harness as h
import install_helpers as i

# ctest: TIMEOUT 900

ERROR_ACCESS_DENIED = 5
STALE_LINE = "Removed a file that is no longer part of this version: "
V10 = {"a.txt": b"a", "b.txt": b"b", "sub\\c.txt": b"c", "Readme.TXT": b"r1", "\u00dcber.txt": b"u1"}
V11 = {"a.txt": b"a2", "d.txt": b"d", "README.txt": b"r2", "\u00fcber.txt": b"u2"}


class StaleFiles:
    """Runs on a host; the subclasses below pick the host."""
    work_name = "update-stale"
    product_name = "MarrowbyStale"

    def package(self, exe, version, files, builtin=True, languages=None):
        m = self.manifest(version=version)
        if languages:
            m["package"]["languages"] = languages
            del m["language"]
        if builtin:
            m["uninstall"] = {"builtin": True}
        return self.make_installer(exe, m, payload={self.main: h.testapp(), **files})

    def install(self, files=V10, builtin=True, languages=None):
        setup = self.package("stale_first.exe", "1.0.0", files, builtin, languages)
        r = self.p.run_driver(setup, i.fresh_install(self.dest, desktop=False) + i.finish())
        self.assertIsNone(r.error, r)
        self.assertEqual(r.exit, "0", r)
        self.product.file("mine.txt").write_bytes(b"added by the user")

    def update(self, files=V11, version="1.1.0", builtin=True, fails=False, languages=None, env=None):
        setup = self.package(f"stale_{version}.exe", version, files, builtin, languages)
        steps = ["wait-dialog", f"wait-enabled:{i.IDOK}", f"click:{i.IDOK}"]
        steps += i.wait_failed() + ["log"] + i.close_failed() if fails else \
            [f"wait-hidden:{i.IDOK}", f"wait-visible:{i.IDC_LAUNCH}", "log"] + i.finish()
        r = self.p.run_driver(setup, steps, env=env)
        self.assertIsNone(r.error, r)
        return r

    def left(self):
        """Every file and folder under the installation folder, folders with a backslash."""
        return sorted(str(f.relative_to(self.product.dest_dir)).replace("/", "\\") + ("\\" if f.is_dir() else "")
                      for f in self.product.dest_dir.rglob("*"))

    def removed(self, log, line_start=STALE_LINE):
        return [line[len(line_start):] for line in log.split("\r\n") if line.startswith(line_start)]

    def test_an_update_and_a_downgrade_remove_what_the_other_version_listed(self):
        """1.0 installs a, b, sub\\c, Readme.TXT and \u00dcber.txt; 1.1 drops b and sub\\c, adds d and
        names the other two README.txt and \u00fcber.txt (the same files on Windows: they stay, in
        1.1's spelling); the user's file stays. Back to 1.0 removes d."""
        cases = (
            ("update", "1.1.0", V11, ["b.txt", "sub\\c.txt"],
             ["README.txt", "a.txt", "d.txt", "mine.txt", "\u00fcber.txt"]),
            ("downgrade", "1.0.0", V10, ["d.txt"],
             ["Readme.TXT", "a.txt", "b.txt", "mine.txt", "sub\\", "sub\\c.txt", "\u00dcber.txt"]),
        )
        self.install()
        for what, version, files, gone, stays in cases:
            with self.subTest(what):
                r = self.update(files, version=version)
                self.assertEqual(r.exit, "0", r)
                self.assertEqual(self.removed(r["log"]), [self.dest + name for name in gone], r["log"])
                self.assertEqual(self.left(), sorted(stays + [self.main, "uninstall.dat", "uninstall.exe"]),
                                 r["log"])
                self.assertTrue(r["log"].endswith("End"), r["log"])
                self.assertEqual(self.product.uninstall_values()["DisplayVersion"], version)

    def test_a_killed_runs_leftovers_go_and_the_users_look_alike_stays(self):
        """What an earlier run that died left: a.txt's copy under a later letter, beside a.txt,
        and gone.txt's copy whose file the dead run never wrote again (1.1 writes it anew, so
        its install run moves nothing aside for it). Both go with the stale files, logged the
        same way; user.txt.tmpa names no file of either version and stays. The update's own
        copies (a.txt.tmpa) are its install run's to delete."""
        self.install({**V10, "gone.txt": b"g1"})
        os.rename(self.product.file("gone.txt"), self.product.file("gone.txt.tmpa"))
        for name in ("a.txt.tmpb", "user.txt.tmpa"):
            self.product.file(name).write_bytes(b"left")
        r = self.update({**V11, "gone.txt": b"g2"})
        self.assertEqual(r.exit, "0", r)
        self.assertEqual(sorted(self.removed(r["log"])),
                         sorted(self.dest + name for name in ("b.txt", "sub\\c.txt", "a.txt.tmpb", "gone.txt.tmpa")),
                         r["log"])
        self.assertEqual(self.left(), sorted(["README.txt", "a.txt", "d.txt", "gone.txt", "mine.txt", "user.txt.tmpa",
                                              "\u00fcber.txt", self.main, "uninstall.dat", "uninstall.exe"]), r["log"])
        self.assertEqual(self.product.file("gone.txt").read_bytes(), b"g2")
        self.assertEqual(self.product.file("user.txt.tmpa").read_bytes(), b"left")
        self.assertTrue(r["log"].endswith("End"), r["log"])

    def test_a_folder_with_an_added_file_stays(self):
        self.install()
        self.product.file("sub\\notes.txt").write_bytes(b"mine")
        r = self.update()
        self.assertEqual(r.exit, "0", r)
        self.assertIn(self.dest + "sub\\c.txt", self.removed(r["log"]))
        self.assertEqual(sorted(p.name for p in self.product.file("sub").iterdir()), ["notes.txt"])

    def test_the_lines_speak_the_users_language(self):
        """A German user's update logs each removal in the package's German text."""
        self.install(languages=["en", "de"])
        r = self.update(languages=["en", "de"], env={"LC_ALL": "de_DE.UTF-8"})
        self.assertEqual(r.exit, "0", r)
        self.assertEqual(self.removed(r["log"], "Entfernt, da nicht mehr Teil dieser Version: "),
                         [self.dest + "b.txt", self.dest + "sub\\c.txt"], r["log"])

    def test_a_link_at_the_logs_name_leaves_its_target_alone(self):
        """Where the stale run writes its log (uninstall.log), a hard link left there is
        replaced by a new file, and the file it shared its contents with keeps its bytes; a
        symbolic link is not written through either, and then nothing stale is removed, since
        the removals could not reach the installer's log."""
        for kind, make, removed in (("hard link", os.link, ["b.txt", "sub\\c.txt"]),
                                    ("symbolic link", os.symlink, [])):
            with self.subTest(kind):
                self.install()
                outside = self.work / f"outside-{kind[0]}.txt"
                outside.write_bytes(b"not the remover's")
                make(outside, self.product.file("uninstall.log"))
                r = self.update()
                self.assertEqual(r.exit, "0", r)
                self.assertEqual(outside.read_bytes(), b"not the remover's")
                self.assertEqual(self.removed(r["log"]), [self.dest + name for name in removed], r["log"])
                self.assertEqual(self.product.file("b.txt").is_file(), not removed)
                self.product.clean()

    def test_a_failed_update_rolls_back_and_removes_nothing_stale(self):
        self.install()
        # A folder where 1.1 has a file: its write fails after the others were written.
        self.product.file("conflict.bin").mkdir()
        before = self.left()
        r = self.update({**V11, "conflict.bin": b"never"}, fails=True)
        self.assertEqual(r.exit, str(i.EXIT_INSTALL_FAILED), r)
        self.assertTrue(r["log"].endswith(i.failure_line(self.dest + "conflict.bin", ERROR_ACCESS_DENIED)), r)
        self.assertEqual(self.removed(r["log"]), [])
        # Put back as it was; a file whose case 1.1 changes comes back in that spelling.
        self.assertEqual([x.lower() for x in self.left()], [x.lower() for x in before])
        self.assertEqual(self.product.uninstall_values()["DisplayVersion"], "1.0.0")

    def test_without_the_remover_on_either_side_nothing_stale_is_removed(self):
        for first, second in ((False, True), (True, False), (False, False)):
            with self.subTest(installed_has_remover=first, update_has_remover=second):
                self.install(builtin=first)
                r = self.update(builtin=second)
                self.assertEqual(r.exit, "0", r)
                self.assertEqual(self.removed(r["log"]), [])
                for name in ("b.txt", "sub\\c.txt", "d.txt", "mine.txt"):
                    self.assertTrue(self.product.file(name).is_file(), name)
                self.product.clean()

    def test_a_damaged_or_refused_list_removes_nothing_and_the_update_succeeds(self):
        for what, spoil in (("a changed byte", self.flip_last_byte),
                            ("a name that breaks the entry rules", self.break_a_name)):
            with self.subTest(what):
                self.install()
                spoil(self.product.file("uninstall.dat"))
                r = self.update()
                self.assertEqual(r.exit, "0", r)
                self.assertEqual(self.removed(r["log"]), [])
                self.assertIn("Damaged list of the installed version, nothing stale removed: "
                              f"{self.dest}uninstall.dat.tmpa\r\n", r["log"])
                self.assertTrue(self.product.file("b.txt").is_file())
                self.assertTrue(self.product.file("d.txt").is_file())
                self.assertTrue(r["log"].endswith("End"), r["log"])
                self.product.clean()

    @staticmethod
    def flip_last_byte(data):
        raw = bytearray(data.read_bytes())
        raw[-1] ^= 1
        data.write_bytes(bytes(raw))

    @staticmethod
    def break_a_name(data):
        """b.txt becomes b|txt, with the header's sum made right again: only the entry-name
        rule refuses it."""
        raw = bytearray(data.read_bytes())
        at = raw.index(b"b.txt\0", 16)
        raw[at + 1] = ord("|")
        struct.pack_into("<I", raw, 8, sum(raw[16:]) & 0xFFFFFFFF)
        data.write_bytes(bytes(raw))


class StaleFilesX64(StaleFiles, i.E2ECase):
    host = "x64"


class StaleFilesX86(StaleFiles, i.E2ECase):
    host = "x86"


if __name__ == "__main__":
    h.run_tests()
