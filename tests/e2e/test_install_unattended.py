"""Unattended installs: /S with no window at all, /P with the installing page alone, /D=,
/LOG=, /NODESKTOP, the exit codes, and a package that did not ask for switches."""

import lzma
import os
import random
import re
import subprocess

import yaml

import harness as h
import install_helpers as i

# The codes of runtime/exit_codes.h.
EXIT_PRODUCT_RUNNING = 170
EXIT_FAILED = 1603
EXIT_BAD_DATA = 1620
EXIT_OS_NOT_SUPPORTED = 1633
EXIT_BAD_SWITCH = 1639


class Unattended:
    """The tests; the subclasses below pick the host."""
    work_name = "install-unattended"
    product_name = "MarrowbyQuiet"

    def unattended_manifest(self, **product):
        manifest = self.manifest(**product)
        manifest["install"] = {"unattended": True}
        return manifest

    def setup(self, manifest=None, config_ms=0):
        """The product's installer; with config_ms, a configuration command that takes that
        long, so that the run lasts while the window list is watched."""
        manifest = manifest or self.unattended_manifest(**({"config_args": "/config %d"} if config_ms else {}))
        payload = {self.main: h.testapp()}
        if config_ms:
            payload["testapp.mode"] = f"run_ms={config_ms}\n".encode()
        return self.make_installer(f"{self.name}Setup.exe", manifest, payload=payload)

    def title(self):
        return f"{self.name} 1.0.0 Setup"

    def run_setup(self, setup, *switches, watch=False):
        """Runs the installer with switches (one command line, as a deployment tool writes
        it: Wine would quote each argument of its own) from a batch file, which waits for
        it: (its exit code, the windows of its title or its decode window's seen while it
        ran)."""
        batch = self.work / "run.bat"
        code_file = self.work / "code.txt"
        code_file.unlink(missing_ok=True)
        line = f'"{h.win_path(setup)}" ' + " ".join(switches)
        batch.write_bytes(f"@{line}\r\n@echo %ERRORLEVEL%> \"{h.win_path(code_file)}\"\r\n".encode())
        proc = self.p.start("cmd", "/c", h.win_path(batch))
        seen = 0
        while watch and proc.poll() is None:
            for title in (self.title(), setup.name):
                seen += self.p.driver("--window", "-", title)["window"] == "1"
        proc.wait(timeout=120)
        return int(code_file.read_text().strip()), seen

    def log_lines(self, path):
        return path.read_bytes().decode("utf-8")

    def test_silent_first_install_shows_no_window_and_logs_every_line(self):
        setup = self.setup(config_ms=4000)
        log = self.work / "setup log.txt"
        code, seen = self.run_setup(setup, "/S", f'/LOG="{h.win_path(log)}"', "/D=" + self.dest, watch=True)
        self.assertEqual(code, 0)
        self.assertEqual(seen, 0)
        self.assertTrue(self.product.file(self.main).is_file())
        self.assertTrue(self.p.unix_path(self.product.desktop_link).is_file())
        self.assertTrue(self.p.unix_path(self.product.start_menu_link).is_file())
        self.assertEqual(self.product.uninstall_values()["DisplayVersion"], "1.0.0")
        # The configuration command gets 0 for the window it would name.
        record = h.read_record(self.product.file(self.main + ".log"))
        self.assertIn("/config 0", [e.get("args") for e in record])
        names = [e["name"] for e in h.inspect(setup)["entries"]]
        config = f'Config: "{self.dest}{self.main}" /config 0\r\n'
        expected = i.install_log(self.dest, names)[:-len("End")] + config + "End\r\nExit code: 0\r\n"
        self.assertEqual(self.log_lines(log), expected)

    def test_silent_update_keeps_the_folder_and_makes_no_shortcuts(self):
        setup = self.setup()
        self.assertEqual(self.run_setup(setup, "/S", "/D=" + self.dest)[0], 0)
        for link in (self.product.desktop_link, self.product.start_menu_link):
            self.p.unix_path(link).unlink()
        log = self.work / "update.log"
        self.assertEqual(self.run_setup(setup, "-s", f"-log={h.win_path(log)}")[0], 0)
        self.assertTrue(self.product.file(self.main).is_file())
        self.assertFalse(self.p.unix_path(self.product.desktop_link).exists())
        self.assertTrue(self.log_lines(log).startswith(i.copy_line(self.dest + self.main)))

    def test_passive_shows_the_installing_page_and_ends_by_itself(self):
        setup = self.setup(config_ms=4000)
        code, seen = self.run_setup(setup, "/passive", "/NODESKTOP", "/D=" + self.dest, watch=True)
        self.assertEqual(code, 0)
        self.assertGreater(seen, 0)  # the control of the silent test's watch
        self.assertTrue(self.product.file(self.main).is_file())
        self.assertFalse(self.p.unix_path(self.product.desktop_link).exists())
        self.assertTrue(self.p.unix_path(self.product.start_menu_link).is_file())

    def test_destination_quoted_with_spaces_and_unquoted_to_the_end_of_the_line(self):
        setup = self.setup()
        for switches in (["/S", f'/D="{self.dest}sub folder"'], ["/S", "/D=" + self.dest + "other folder"]):
            with self.subTest(switches=switches):
                self.assertEqual(self.run_setup(setup, *switches)[0], 0)
                folder = switches[1].split("=", 1)[1].strip('"')
                self.assertTrue(self.p.unix_path(folder + "\\" + self.main).is_file())
                self.product.clean(folder=False)

    def test_refused_command_lines_install_nothing_and_say_so_in_the_log(self):
        setup = self.setup()
        log = self.work / "refused.log"
        for switches in (["/S", "/X"], ["/S", "/D=relative\\folder"], ["/S", "/D=C:\\" + "a" * 300], ["/S", "/P"]):
            with self.subTest(switches=switches):
                log.unlink(missing_ok=True)
                code, _ = self.run_setup(setup, f"/LOG={h.win_path(log)}", *switches)
                self.assertEqual(code, EXIT_BAD_SWITCH)
                text = self.log_lines(log)
                self.assertEqual(text, f"Exit code: {EXIT_BAD_SWITCH}\r\n")
                self.assertFalse(self.product.dest_dir.exists())
                self.assertIsNone(self.product.uninstall_values())

    # Guards against the elevated log write following a link or writing through a second
    # name of another file. (Wine shows a Unix link to a folder as a link, but a Unix link
    # to a file not at all: the folder link stands for both here.)
    def test_a_log_that_cannot_be_written_refuses_the_run(self):
        setup = self.setup()
        target = self.work / "target.txt"
        target.write_bytes(b"keep")
        folder = self.work / "elsewhere"
        folder.mkdir()
        os.symlink(folder, self.work / "folder link.log")
        os.link(target, self.work / "hard link.log")
        for name in ("folder link.log", "hard link.log", "missing folder\\a.log"):
            with self.subTest(name=name):
                path = h.win_path(self.work) + "\\" + name
                code, _ = self.run_setup(setup, "/S", f'/LOG="{path}"', "/D=" + self.dest)
                self.assertEqual(code, EXIT_BAD_SWITCH)
                self.assertFalse(self.product.dest_dir.exists())
        self.assertEqual(target.read_bytes(), b"keep")
        self.assertEqual(list(folder.iterdir()), [])

    def test_damaged_package_answers_quietly(self):
        setup = self.setup()
        inst = h.Installer(setup)
        inst.flip_checksum()
        damaged = self.work / f"{self.name}Damaged.exe"
        inst.save(damaged)
        log = self.work / "damaged.log"
        code, seen = self.run_setup(damaged, "/S", f"/LOG={h.win_path(log)}", "/D=" + self.dest, watch=True)
        self.assertEqual(code, EXIT_BAD_DATA)
        self.assertEqual(seen, 0)
        # A silent run writes while the package decodes and checks its sum at the end: the
        # files went down and came away again before the log said why.
        names = [e["name"] for e in h.inspect(setup)["entries"]]
        changes = len(names) + 1  # and the folder
        self.assertEqual(self.log_lines(log),
                         "".join(i.copy_line(self.dest + name) for name in names) +
                         f"Rolled back {changes} of {changes} changes\r\n"
                         f"This setup package is damaged!\r\nExit code: {EXIT_BAD_DATA}\r\n")
        self.assertFalse(self.product.dest_dir.exists())

    def streamed_setup(self, version="1.0.0"):
        """A package whose files take several of the decoder's steps (incompressible bytes in
        a folder of their own), so that a silent run writes while it still decodes."""
        rng = random.Random(0x5EED0029)
        payload = {self.main: h.testapp(), "readme.txt": f"version {version}\n".encode()}
        for n in range(3):
            payload[f"data/part{n}.bin"] = rng.randbytes(3 << 20)
        manifest = self.unattended_manifest(version=version)
        return self.make_installer(f"{self.name}Setup{version}.exe", manifest, payload=payload)

    def damaged_copies(self, setup):
        """The kinds of damage the corruption sweeps find refused that leave the trailer
        readable (without it the installer cannot know it was asked to be silent): its byte
        sum, its unpacked size, a stream that ends early, and byte changes in the stream far
        enough in that the catalog decodes first. [(what, path)]"""
        inst = h.Installer(setup)
        region, block = inst.region, bytes(inst.decode())
        checksum, unpacked = inst.trailer["checksum"], inst.trailer["unpackedSize"]
        changes = [("byte sum", region, unpacked, (checksum + 1) & 0xFFFFFFFF),
                   ("unpacked size one more", region, unpacked + 1, checksum),
                   ("stream cut in half", region[:len(region) // 2], unpacked, checksum)]
        for at in (len(region) // 2, len(region) - 200):
            changed = region[:at] + bytes([region[at] ^ 0x5A]) + region[at + 1:]
            try:
                out = lzma.LZMADecompressor(format=lzma.FORMAT_RAW, filters=inst.filters()).decompress(
                    changed[5:], max_length=len(block))
            except lzma.LZMAError:
                out = b""
            self.assertFalse(len(out) == len(block) and sum(out) == sum(block), f"a change at {at} no sum can see")
            changes.append((f"stream byte {at}", changed, unpacked, checksum))
        copies = []
        for n, (what, new_region, size, total) in enumerate(changes):
            copy = h.Installer(setup)
            copy.replace_package(new_region, size, total)
            copies.append((what, copy.save(self.work / f"damaged{n}.exe")))
        return copies

    def assert_refused_as_damaged(self, log, what):
        code = EXIT_BAD_DATA
        text = self.log_lines(log)
        self.assertTrue(text.endswith(f"This setup package is damaged!\r\nExit code: {code}\r\n"), (what, text))
        # Whatever it wrote, it took away again: every change it made.
        undone = re.findall(r"Rolled back (\d+) of (\d+) changes", text)
        self.assertTrue(all(a == b for a, b in undone), (what, undone))

    def test_damaged_package_under_silent_leaves_nothing_behind(self):
        dest = self.dest + "two\\levels"
        log = self.work / "damaged.log"
        for what, damaged in self.damaged_copies(self.streamed_setup()):
            with self.subTest(damage=what):
                log.unlink(missing_ok=True)
                code, _ = self.run_setup(damaged, "/S", f"/LOG={h.win_path(log)}", "/D=" + dest)
                self.assertEqual(code, EXIT_BAD_DATA)
                self.assert_refused_as_damaged(log, what)
                self.assertFalse(self.product.dest_dir.exists())
                self.assertIsNone(self.product.uninstall_values())
                for link in (self.product.desktop_link, self.product.start_menu_link):
                    self.assertFalse(self.p.unix_path(link).exists())
        # The control: the intact package installs there, and wrote while decoding.
        self.assertEqual(self.run_setup(self.streamed_setup(), "/S", f"/LOG={h.win_path(log)}", "/D=" + dest)[0], 0)
        self.assertTrue(self.p.unix_path(dest + "\\data\\part2.bin").is_file())

    def test_damaged_update_under_silent_keeps_the_old_product(self):
        self.assertEqual(self.run_setup(self.streamed_setup("1.0.0"), "/S", "/D=" + self.dest)[0], 0)

        def state():
            files = {str(path.relative_to(self.product.dest_dir)): (path.read_bytes(), path.stat().st_mtime_ns)
                     for path in sorted(self.product.dest_dir.rglob("*")) if path.is_file()}
            links = [self.p.unix_path(link).is_file()
                     for link in (self.product.desktop_link, self.product.start_menu_link)]
            return files, self.product.uninstall_values(), links

        before = state()
        self.assertEqual(before[1]["DisplayVersion"], "1.0.0")
        log = self.work / "update.log"
        for what, damaged in self.damaged_copies(self.streamed_setup("2.0.0")):
            with self.subTest(damage=what):
                log.unlink(missing_ok=True)
                self.assertEqual(self.run_setup(damaged, "/S", f"/LOG={h.win_path(log)}")[0], EXIT_BAD_DATA)
                self.assert_refused_as_damaged(log, what)
                self.assertEqual(state(), before)

    def test_each_cause_of_failure_has_its_exit_code_and_its_log_line(self):
        blocker = self.work / "a file"
        blocker.write_bytes(b"in the way")
        copy = i.RunningCopy(self.p, self.work, "quiet_stubborn.exe",
                             **{"class": f"{self.name}Wnd", "refuse_close": 1, "mutex": ""})
        copy.start()
        self.addCleanup(copy.stop)
        running = self.unattended_manifest(window_class=f"{self.name}Wnd")
        old_windows = self.unattended_manifest()
        old_windows["package"] = {"os": ["xp"]}
        cases = [
            # manifest, switches, code, what the log says before its exit code
            (running, ["/D=" + self.dest], EXIT_PRODUCT_RUNNING,
             i.ui_text(self.setup(running), "app_running").replace("%s", self.name) + "\r\n"),
            (old_windows, ["/D=" + self.dest], EXIT_OS_NOT_SUPPORTED, "This operating system is not supported!\r\n"),
            (None, [f'/D="{h.win_path(blocker)}\\sub"'], EXIT_FAILED, None),
        ]
        log = self.work / "cause.log"
        for manifest, switches, code, said in cases:
            with self.subTest(code=code):
                log.unlink(missing_ok=True)
                self.assertEqual(self.run_setup(self.setup(manifest), "/S", f"/LOG={h.win_path(log)}", *switches)[0],
                                 code)
                text = self.log_lines(log)
                self.assertTrue(text.endswith(f"Exit code: {code}\r\n"), text)
                if said is not None:
                    self.assertEqual(text, said + f"Exit code: {code}\r\n")
                else:
                    self.assertIn(h.win_path(blocker), text)  # the folder message names it
                # Nothing written: the folder a run gave up in stays empty, as after a
                # clicked Cancel at the prompt about a running copy.
                self.assertEqual(list(self.product.dest_dir.iterdir()) if self.product.dest_dir.exists() else [], [])
                self.assertIsNone(self.product.uninstall_values())

    def test_the_winget_manifest_names_the_key_a_real_install_wrote(self):
        name = f"Marrowby Quiet.{self.host} App"  # a blank and a dot, which the key keeps
        product = i.fresh_product(self.p, name, self.addCleanup)
        manifest = self.unattended_manifest()
        manifest["product"]["name"] = name
        setup = self.setup(manifest)
        out = self.work / "winget"
        subprocess.run([str(h.marrowby()), "winget", str(setup), "--url", "https://example.com/setup.exe",
                        "--license", "MIT", "--short-description", "A test product.", "-o", str(out)],
                       check=True, capture_output=True, timeout=60)
        installer = yaml.safe_load(next(out.glob("*.installer.yaml")).read_text(encoding="utf-8"))
        self.assertEqual(self.run_setup(setup, "/S", "/D=" + product.dest)[0], 0)
        key = i.UNINSTALL_ROOT + "\\" + installer["ProductCode"]
        self.assertTrue(self.p.reg_key_exists(key, view=i.view_of(False)), key)
        values = product.uninstall_values()
        entry = installer["AppsAndFeaturesEntries"][0]
        self.assertEqual(entry, {"DisplayName": values["DisplayName"], "Publisher": values["Publisher"],
                                 "DisplayVersion": values["DisplayVersion"], "ProductCode": installer["ProductCode"]})

    def test_package_without_the_bit_ignores_the_switches(self):
        setup = self.setup(self.manifest())
        proc = self.p.start("cmd", "/c", h.win_path(setup), "/S", "/X")
        try:
            self.assertTrue(h.wait_until(lambda: self.p.driver("--window", "-", self.title())["window"] == "1", 30))
        finally:
            self.p.kill(setup.name)
            proc.wait(timeout=60)
        self.assertFalse(self.product.dest_dir.exists())


class UnattendedX64(Unattended, i.E2ECase):
    host = "x64"


class UnattendedX86(Unattended, i.E2ECase):
    host = "x86"


if __name__ == "__main__":
    h.run_tests()
