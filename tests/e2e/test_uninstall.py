"""The builtin remover: installed with the product, registered as its uninstall command,
it removes what the package installed (files, shortcuts, key, emptied folders) and keeps
what was added; its copy takes its file and the emptied folder once it has ended; refusals,
a file held open, and its exit codes."""
import json
import os
import re
import shutil
import subprocess
import threading
from pathlib import Path

import harness as h
import install_helpers as i

# ctest: TIMEOUT 900
# ctest: RESOURCE_LOCK pending_file_renames

COPY_PREFIX = "c:\\windows\\temp\\marrowbyremover-"
# Files ahead of the swapped subfolder in the listing: the removal's window for the swap.
# Their log lines pass an edit control's default limit (30,000 characters under Wine) and
# stay below Wine's largest (65,534).
BULK_FILES = 800
WM_COMMAND = 0x0111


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

    def install(self, package_64bit=False, payload=None, uninstall=None, languages=None, build_args=(), **product):
        m = self.manifest(**product)
        if languages:
            m["package"]["languages"] = languages
            del m["language"]
        m["package"]["registry_64bit"] = package_64bit
        m["uninstall"] = {"builtin": True, **(uninstall or {})}
        payload = payload or {self.main: h.testapp(), "data\\blob.bin": bytes(5000), "data\\deep\\x.txt": b"x"}
        setup = self.make_installer("remover_setup.exe", m, payload=payload, args=build_args)
        self.product.package_64bit = package_64bit
        self.product.clean()
        # A long listing takes the installer longer than the driver's usual wait.
        r = self.p.run_driver(setup, i.fresh_install(self.dest, desktop=True) + i.finish(), timeout_ms=120000)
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

    def test_a_signed_build_installs_a_signed_remover_that_runs(self):
        """The remover inside a signed installer is signed; installed, it still reads its data
        and removes everything."""
        cert, key = self.work / "cert.pem", self.work / "key.pem"
        subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", str(key), "-out",
                        str(cert), "-days", "30", "-subj", "/CN=Marrowby E2E", "-addext",
                        "extendedKeyUsage=codeSigning"], check=True, capture_output=True, timeout=120)
        setup = self.install(build_args=["--sign", "--cert", cert, "--key", key])
        report = h.inspect(setup)
        self.assertTrue(report["signed"])
        self.assertTrue(report["builtin_remover"]["signed"], report["builtin_remover"])
        # The installed file is the signed one: its table ends it.
        installed = subprocess.run([str(h.marrowby()), "inspect", "--json", str(self.product.file("uninstall.exe"))],
                                   capture_output=True, text=True, timeout=60)
        [signature] = json.loads(installed.stdout)["signature"]["signatures"]
        self.assertEqual((signature["subject"], signature["digest_matches"]), ("CN=Marrowby E2E", True))
        r = self.run_registered("QuietUninstallString")
        self.assertEqual(r.exit, "0", r)
        self.assert_gone()

    def test_a_subfolder_swapped_for_a_link_during_the_removal_leaves_the_outside_alone(self):
        """While the remover works through a long listing, a subfolder further down it is
        replaced by a link to a folder outside that holds files of the same names: those stay,
        and so do the folder moved away and the link's target; the result names what stayed."""
        bulk = {f"bulk\\{n:04}.txt": b"b" for n in range(BULK_FILES)}
        self.install(payload={self.main: h.testapp(), **bulk, "sub\\same.txt": b"inside",
                              "sub\\deep\\x.txt": b"inside"})
        outside = self.work / "outside"
        (outside / "deep").mkdir(parents=True)
        (outside / "same.txt").write_bytes(b"outside")
        (outside / "deep" / "x.txt").write_bytes(b"outside")
        first, sub, moved = self.product.file("bulk\\0000.txt"), self.product.file("sub"), self.work / "moved-away"
        result = {}
        runner = threading.Thread(target=lambda: result.update(r=self.run_registered("UninstallString", REMOVE)))
        runner.start()
        try:
            # Once the first file of the listing is gone, the removal is under way.
            self.assertTrue(h.wait_until(lambda: not first.exists(), timeout=120, interval=0.005), "nothing went")
            sub.rename(moved)
            os.symlink(outside, sub)
            swapped_with = sum(1 for f in self.product.file("bulk").iterdir())
        finally:
            runner.join()
        self.addCleanup(shutil.rmtree, moved, ignore_errors=True)
        r = result["r"]
        tail = r["log"][-1500:]  # the whole log is long
        self.assertGreater(swapped_with, 0, "the listing was done before the swap: no window was hit")
        self.assertEqual(r.exit, "1603", tail)
        # The log is longer than an edit control takes by default, and whole to its end.
        self.assertGreater(len(r["log"]), 40000)
        self.assertTrue(r["log"].endswith("End"), tail)
        self.assertEqual((outside / "same.txt").read_bytes(), b"outside")
        self.assertEqual((outside / "deep" / "x.txt").read_bytes(), b"outside")
        self.assertEqual(sorted(str(f.relative_to(moved)) for f in moved.rglob("*") if f.is_file()),
                         ["deep/x.txt", "same.txt"])
        self.assertIn(f"{self.dest}sub\\", r["text.6"])
        for name in ("same.txt", "deep\\x.txt"):
            self.assertRegex(tail, re.escape(f"Failed to remove: {self.dest}sub\\{name}, code: ") + r"\d+\r\n")
        self.assertNotIn(f"Remove {self.dest}sub\\", r["log"], tail)
        # Everything else of the listing went; what is needed to try again stays.
        self.assertFalse(self.product.file("bulk").exists())
        self.assertIsNotNone(self.product.uninstall_values())
        self.assertTrue(self.product.file("uninstall.dat").is_file())
        if sub.is_symlink():
            sub.unlink()

    def test_a_second_remover_started_while_one_runs_removes_nothing(self):
        """The first remover waits at its question, holding the product's lock; a second one
        started then ends with 1618 and removes nothing; the first then removes the product,
        once."""
        self.install()
        title = f"{self.name} 1.0.0"
        program, _ = split_command(self.product.uninstall_values()["UninstallString"])
        result = {}
        first = threading.Thread(target=lambda: result.update(r=self.p.run_driver(
            program, ("wait-dialog", f"wait-hidden:{i.IDOK}", "text:6", "log", f"click:{i.IDCANCEL}", "wait-exit"),
            timeout_ms=120000, tree=True)))
        first.start()
        try:
            self.assertTrue(h.wait_until(lambda: self.p.driver("--window", "#32770", title)["window"] == "1",
                                         timeout=120), "the first remover's window never came")
            self.assertEqual(self.p.driver("--mutex", f"Global\\MarrowbyRemover {self.name}")["mutex"], "1")
            for value in ("QuietUninstallString", "UninstallString"):
                with self.subTest(second=value):
                    second = self.run_registered(value)
                    self.assertEqual(second.exit, "1618", second)
                    self.assertTrue(self.product.file(self.main).is_file())
                    self.assertTrue(self.product.file("data\\deep\\x.txt").is_file())
                    self.assertIsNotNone(self.product.uninstall_values())
        finally:
            # Remove, pressed in the first one's window.
            pressed = self.p.driver("--send", "#32770", title, str(WM_COMMAND), str(i.IDOK), "0", timeout=180)
            first.join()
        self.assertEqual(pressed["sent"], "1", pressed)
        r = result["r"]
        self.assertEqual((r.exit, r["tree"]), ("0", "ended"), r)
        self.assertEqual(r["log"].count(f"Remove {self.dest}data\\deep\\x.txt\r\n"), 1, r["log"])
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

    def kill_an_update(self):
        """1.0 with a read-only file, then 1.1's run killed outright (as a power cut would end
        it) while it writes its last, long file: every file it moved aside before stays under
        its temporary name, the long one's beside its partly written new file."""
        names = {self.main: h.testapp(), "data\\ro.txt": b"v1", "data\\deep\\x.txt": b"v1", "zz.bin": b"v1"}
        self.install(payload=names)
        self.product.file("data/ro.txt").chmod(0o444)
        m = self.manifest(version="1.1.0")
        m["uninstall"] = {"builtin": True}
        m["compression"] = {"level": "fast"}
        update = self.make_installer("remover_killed.exe", m, payload={
            self.main: h.testapp(), "data\\ro.txt": b"v2", "data\\deep\\x.txt": b"v2", "zz.bin": h.Zeros(512 << 20)})
        runner = threading.Thread(target=lambda: self.p.run_driver(update, i.update_install() + i.finish()))
        runner.start()
        try:
            self.assertTrue(h.wait_until(self.product.file("zz.bin.tmpa").exists, timeout=120, interval=0.005))
            i.kill_outright(update.name)
        finally:
            runner.join()
        self.assertEqual(sorted(str(f.relative_to(self.product.dest_dir)).replace("/", "\\")
                                for f in self.product.dest_dir.rglob("*.tmp*")),
                         sorted(name + ".tmpa" for name in names))
        self.assertEqual(self.product.uninstall_values()["DisplayVersion"], "1.0.0")
        return update

    def test_what_a_killed_update_left_goes_with_the_next_run_or_the_remover(self):
        for then in ("install again", "uninstall"):
            with self.subTest(then=then):
                self.product.clean()
                self.forget_copies()
                update = self.kill_an_update()
                if then == "install again":
                    r = self.p.run_driver(update, i.update_install() + ["log"] + i.finish())
                    self.assertTrue(r["log"].endswith("End"), r)
                    self.assertEqual(self.product.uninstall_values()["DisplayVersion"], "1.1.0")
                    self.assertEqual(self.product.file("data/ro.txt").read_bytes(), b"v2")
                    self.assertEqual(self.product.file("zz.bin").stat().st_size, 512 << 20)
                    self.assertEqual(self.left(), sorted([self.main, "data\\ro.txt", "data\\deep\\x.txt", "zz.bin",
                                                          "uninstall.dat", "uninstall.exe"]))
                else:
                    r = self.run_registered("QuietUninstallString")
                    self.assertEqual(r.exit, "0", r)
                    self.assert_gone()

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
