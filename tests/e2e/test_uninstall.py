"""The builtin remover: installed with the product, registered as its uninstall command,
it removes what the package installed (files, shortcuts, key, emptied folders) and keeps
what was added; its copy takes its file and the emptied folder once it has ended; refusals,
a file held open, and its exit codes."""
import shutil
import subprocess
from pathlib import Path

import harness as h
import install_helpers as i

# ctest: TIMEOUT 900
# ctest: RESOURCE_LOCK pending_file_renames

COPY_PREFIX = "c:\\windows\\temp\\marrowbyremover-"


def split_command(command):
    """The program and the arguments of a registered command: "PROGRAM" ARGS."""
    assert command.startswith('"'), command
    end = command.index('"', 1)
    return command[1:end], command[end + 1:].strip()


# The remover's window: Remove, then the outcome in the text above the log, then Close.
REMOVE = ("wait-dialog", f"click:{i.IDOK}", f"wait-hidden:{i.IDOK}", "text:6", "log", f"click:{i.IDCANCEL}")


class Remover:
    """Install, then the registered commands; the subclasses pick the host."""
    work_name = "uninstall"
    product_name = "MarrowbyRm"

    def install(self, package_64bit=False, payload=None, uninstall=None, languages=None, **product):
        m = self.manifest(**product)
        if languages:
            m["package"]["languages"] = languages
            del m["language"]
        m["package"]["registry_64bit"] = package_64bit
        m["uninstall"] = {"builtin": True, **(uninstall or {})}
        payload = payload or {self.main: h.testapp(), "data\\blob.bin": bytes(5000), "data\\deep\\x.txt": b"x"}
        setup = self.make_installer("remover_setup.exe", m, payload=payload)
        self.product.package_64bit = package_64bit
        self.product.clean()
        r = self.p.run_driver(setup, i.fresh_install(self.dest, desktop=True) + i.finish())
        self.assertIsNone(r.error, r)
        return setup

    def tearDown(self):
        self.forget_copies()
        super().tearDown()

    def run_registered(self, value, steps=(), view=None, env=None):
        """The registered command as the system runs it, waited for with every process it
        started (the remover's copy)."""
        program, args = split_command(self.product.uninstall_values(view)[value])
        # The limit is a hang guard: with every core busy the copy's wait ran past 30 s.
        r = self.p.run_driver(program, list(steps) + ["wait-exit"], program_args=args, timeout_ms=120000, tree=True,
                              env=env)
        self.assertEqual(r["tree"], "ended", r)
        return r

    def left(self):
        return sorted(str(f.relative_to(self.product.dest_dir)).replace("/", "\\")
                      for f in self.product.dest_dir.rglob("*") if f.is_file())

    def assert_gone(self, kept=()):
        """Nothing of the product is left but the files in kept and the folders they need:
        the remover's copy took the remover and, when nothing stayed, the folder."""
        if kept:
            self.assertEqual(self.left(), sorted(kept))
        else:
            self.assertFalse(self.product.dest_dir.exists(), self.left())
        for link in (self.product.desktop_link, self.product.start_menu_link):
            self.assertFalse(self.p.unix_path(link).exists(), link)
        self.assertIsNone(self.product.uninstall_values())
        # The copy and its folder are left to the next restart, in that order.
        copies = [x for x in i.pending_renames(self.p)[::2] if x.lower().startswith("\\??\\" + COPY_PREFIX)]
        self.assertEqual(len(copies), 2, i.pending_renames(self.p))
        self.assertTrue(copies[0].lower().endswith("\\uninstall.exe"), copies)
        self.assertEqual(copies[0][:copies[0].rindex("\\")], copies[1])

    def forget_copies(self):
        """Takes the copies' folders away again, and their entries of PendingFileRenameOperations."""
        temp = self.p.unix_path("C:\\windows\\temp")
        for folder in temp.glob("MarrowbyRemover-*"):
            for f in folder.iterdir():
                f.unlink()
            folder.rmdir()
        ops = i.pending_renames(self.p)
        keep = [x for pair in zip(ops[::2], ops[1::2]) if not pair[0].lower().startswith("\\??\\" + COPY_PREFIX)
                for x in pair]
        if keep != ops:
            self.assertEqual(keep, [], "only the copies are left to a restart here")
            self.p.reg_delete(i.PENDING_KEY, "PendingFileRenameOperations")

    def test_registered_values_and_both_commands_remove_what_was_installed(self):
        for value, steps in (
                             ("UninstallString", REMOVE), ("QuietUninstallString", ())):
            for wants64 in (True, False):
                with self.subTest(value=value, registry_64bit=wants64):
                    self.install(package_64bit=wants64)
                    values = self.product.uninstall_values()
                    remover = self.dest + "uninstall.exe"
                    self.assertEqual(values["UninstallString"], f'"{remover}"')
                    self.assertEqual(values["QuietUninstallString"], f'"{remover}" /S')
                    self.assertEqual(values["DesktopShortcut"], self.product.desktop_link)
                    self.assertEqual(values["StartMenuShortcut"], self.product.start_menu_link)
                    added = self.product.file("notes.txt")
                    added.write_bytes(b"mine")
                    self.product.file("data\\mine\\a.txt").parent.mkdir()
                    self.product.file("data\\mine\\a.txt").write_bytes(b"mine too")
                    r = self.run_registered(value, steps)
                    self.assertIsNone(r.error, r)
                    self.assertEqual(r.exit, "0", r)
                    self.assert_gone(kept=("notes.txt", "data\\mine\\a.txt"))
                    self.assertFalse(self.product.file("data\\deep").exists())
                    if value == "UninstallString":
                        self.assertIn("(2)", r["text.6"])
                        self.assertIn(f"Remove {self.dest}data\\deep\\x.txt\r\n", r["log"])
                        self.assertTrue(r["log"].endswith("End"), r["log"])
                    self.product.clean()
                    self.forget_copies()

    def test_nothing_added_leaves_no_folder(self):
        self.install()
        r = self.run_registered("QuietUninstallString")
        self.assertEqual(r.exit, "0", r)
        self.assert_gone()

    def test_the_products_clean_up_runs_first_and_is_logged(self):
        record = self.work / "cleanup.log"
        mode = f"record={h.win_path(record)}\nno_window=1\nmutex=\n".encode()
        self.install(uninstall={"main_args": "/cleanup --all"},
                     payload={self.main: h.testapp(), "testapp.mode": mode, "data\\blob.bin": bytes(10)})
        r = self.run_registered("UninstallString", REMOVE)
        self.assertEqual(r.exit, "0", r)
        self.assertEqual([e["args"] for e in h.read_record(record) if e["event"] == "start"], ["/cleanup --all"])
        self.assertIn(f'Run "{self.dest}{self.main}" /cleanup --all\r\nExit code: 0\r\n', r["log"])
        # It ran before the removal: its own file was still there.
        self.assertLess(r["log"].index("Exit code"), r["log"].index("Remove "))
        self.assert_gone()

    def test_the_window_speaks_the_users_language(self):
        """A German user gets the German texts the package carries; the window's title is
        the product's."""
        self.install(languages=["en", "de"])
        title = f"{self.name} 1.0.0"
        r = self.run_registered("UninstallString", ("wait-dialog", "title", "text:6", f"text:{i.IDOK}",
                                                    f"text:{i.IDCANCEL}", f"click:{i.IDCANCEL}"),
                                env={"LC_ALL": "de_DE.UTF-8"})
        self.assertEqual(r.exit, "1602", r)
        self.assertEqual(r["title"], title)
        self.assertEqual(r["text.6"], f"Möchten Sie {title} von diesem Computer entfernen?")
        self.assertEqual((r["text.1"], r["text.2"]), ("Entfernen", "Abbrechen"))
        self.assertTrue(self.product.file(self.main).is_file())

    def test_the_example_product_leaves_nothing_behind(self):
        """examples/hello as the README's main job builds it, with its own program: installed,
        it configured itself (Hello.ini); its registered uninstall leaves no folder, no key
        and no shortcut."""
        example = self.work / "hello"
        shutil.copytree(h.source_dir() / "examples" / "hello", example)
        (example / "payload").mkdir()
        shutil.copyfile(Path(h.testapp()).parents[1] / "hello" / "Hello.exe", example / "payload" / "Hello.exe")
        setup = self.work / "HelloSetup.exe"
        subprocess.run([str(h.marrowby()), "build", str(example / "marrowby.toml"), "-o", str(setup), "-q"],
                       check=True, timeout=600)
        hello = i.fresh_product(self.p, "Hello", self.addCleanup)
        r = self.p.run_driver(setup, i.fresh_install(hello.dest) + i.finish(), timeout_ms=60000)
        self.assertIsNone(r.error, r)
        self.assertIn("greeting=", hello.file("Hello.ini").read_text())
        program, args = split_command(hello.uninstall_values()["UninstallString"])
        r = self.p.run_driver(program, REMOVE + ("wait-exit",), tree=True, timeout_ms=60000)
        self.assertEqual((r.exit, r["tree"]), ("0", "ended"), r)
        self.assertIn(f'Run "{hello.dest}Hello.exe" /cleanup\r\nExit code: 0\r\n', r["log"])
        self.assertFalse(hello.dest_dir.exists(), list(hello.dest_dir.rglob("*")))
        self.assertIsNone(hello.uninstall_values())
        for link in (hello.desktop_link, hello.start_menu_link):
            self.assertFalse(self.p.unix_path(link).exists(), link)

    def test_a_running_copy_is_asked_to_close_as_the_installer_asks(self):
        """The product's window gets the installer's close request; one that stays brings the
        installer's prompt, and Cancel there removes nothing (1602)."""
        for refuses, steps, code in (
                (0, REMOVE, "0"),
                (1, ("wait-dialog", f"click:{i.IDOK}", "wait-msgbox", f"answer:{i.IDCANCEL}"), "1602")):
            with self.subTest(refuses_to_close=bool(refuses)):
                self.install(window_class="MarrowbyRmRunning")
                running = i.RunningCopy(self.p, self.work, f"running{refuses}.exe", mutex="", refuse_close=refuses,
                                        **{"class": "MarrowbyRmRunning"})
                running.start()
                try:
                    r = self.run_registered("UninstallString", steps)
                finally:
                    running.stop()
                self.assertEqual(r.exit, code, r)
                self.assertIn("0x400", str(running.events("close")))
                if refuses:
                    self.assertIn(self.name, r["msgbox.text"])
                    self.assertTrue(self.product.file(self.main).is_file())
                    self.assertIsNotNone(self.product.uninstall_values())
                else:
                    self.assert_gone()
                self.product.clean()
                self.forget_copies()

    def test_an_update_is_removed_whole(self):
        """1.0, then 1.1 over it: the key is 1.1's and keeps the shortcuts the first
        installation made, and the uninstall removes everything, those shortcuts included."""
        self.install()
        m = self.manifest(version="1.1.0")
        m["uninstall"] = {"builtin": True}
        payload = {self.main: h.testapp(), "data\\blob.bin": bytes(6000), "data\\deep\\x.txt": b"y"}
        update = self.make_installer("remover_update.exe", m, payload=payload)
        r = self.p.run_driver(update, i.update_install() + i.finish())
        self.assertIsNone(r.error, r)
        values = self.product.uninstall_values()
        self.assertEqual(values["DisplayVersion"], "1.1.0")
        self.assertEqual(values["DesktopShortcut"], self.product.desktop_link)  # kept from the first
        r = self.run_registered("QuietUninstallString")
        self.assertEqual(r.exit, "0", r)
        self.assert_gone()

    def test_a_file_held_open_stays_and_keeps_what_a_retry_needs(self):
        """A file another program holds open without delete sharing stays: 1603, and the key,
        the remover and its data stay too, so that the uninstall can run again, and does."""
        self.install()
        held = self.product.file("data\\blob.bin")
        holder = i.RunningCopy(self.p, self.work, "holder.exe", hold_file=h.win_path(held), hold_locked=1,
                               no_window=1, mutex="")
        try:
            self.assertIn("ok", holder.start("hold"))
            r = self.run_registered("UninstallString", REMOVE)
        finally:
            holder.stop()
        self.assertEqual(r.exit, "1603", r)
        self.assertIn("blob.bin", r["text.6"])
        self.assertIn(f"Failed to remove: {self.dest}data\\blob.bin, code: 32\r\n", r["log"])
        self.assertEqual(self.left(), ["data\\blob.bin", "uninstall.dat", "uninstall.exe"])
        self.assertIsNotNone(self.product.uninstall_values())
        self.assertFalse([x for x in i.pending_renames(self.p)
                          if x.lower().startswith(("\\??\\" + COPY_PREFIX, "\\??\\" + self.dest.lower()))])
        r = self.run_registered("QuietUninstallString")
        self.assertEqual(r.exit, "0", r)
        self.assert_gone()

    def test_cancel_removes_nothing(self):
        self.install()
        r = self.run_registered("UninstallString", ("wait-dialog", f"click:{i.IDCANCEL}"))
        self.assertIsNone(r.error, r)
        self.assertEqual(r.exit, "1602")
        self.assertTrue(self.product.file(self.main).is_file())
        self.assertIsNotNone(self.product.uninstall_values())

    def test_refusals_remove_nothing(self):
        cases = (
            ("an unknown switch", "/X", None, "1639"),
            ("damaged data", "/S", lambda: self.flip_data_byte(), "1620"),
            ("another product's folder", "/S", lambda: self.set_location("C:\\Windows\\"), "1620"),
        )
        for what, args, spoil, code in cases:
            with self.subTest(what):
                self.install()
                if spoil:
                    spoil()
                program = self.dest + "uninstall.exe"
                r = self.p.run_driver(program, ["wait-exit"], program_args=args, timeout_ms=120000)
                self.assertEqual(r.exit, code, r)
                self.assertTrue(self.product.file(self.main).is_file())
                self.assertTrue(self.product.file("data\\blob.bin").is_file())
                self.product.clean()

    def set_location(self, folder):
        view = ["/reg:32"] if self.p.name == "win64" else []
        self.p.wine("reg", "add", i.uninstall_key(self.name), "/v", "InstallLocation", "/d", folder, "/f", *view,
                    check=True)

    def flip_data_byte(self):
        data = self.product.file("uninstall.dat")
        raw = bytearray(data.read_bytes())
        raw[-1] ^= 1
        data.write_bytes(bytes(raw))

class RemoverX64(Remover, i.E2ECase):
    host = "x64"


class RemoverX86(Remover, i.E2ECase):
    host = "x86"


if __name__ == "__main__":
    h.run_tests()
