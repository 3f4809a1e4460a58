"""The uninstall registration: the nine values in the package's registry view, the update
that finds them again, and the configuration command that runs while the wizard repaints."""
import threading

import harness as h
import install_helpers as i

CONFIG = "/hwnd=%u /from=%s"
MiB = 1 << 20


def reg_types(p, key, view):
    """{value name: (type, data)} of a key, as reg.exe lists them."""
    args = ["reg", "query", key] + ([f"/reg:{view}"] if p.name == "win64" else [])
    proc = p.wine(*args, timeout=60)
    out = {}
    for line in proc.stdout.decode("utf-8", "replace").splitlines():
        if line.startswith("    "):
            parts = line[4:].split("    ", 2)
            if len(parts) >= 2:
                out[parts[0]] = (parts[1], parts[2] if len(parts) > 2 else "")
    return out


class Registration:
    """The nine values on one host; the subclasses pick the host."""
    work_name = "install-registry"
    product_name = "MarrowbyReg"

    def install(self, package_64bit=False, **product):
        m = self.manifest(**product)
        m["package"]["registry_64bit"] = package_64bit
        setup = self.make_installer("registry_setup.exe", m,
                                    payload={self.main: h.testapp(), "data\\blob.bin": bytes(5000)})
        self.product.package_64bit = package_64bit
        self.product.clean()
        r = self.p.run_driver(setup, i.fresh_install(self.dest, desktop=False) + i.finish())
        self.assertIsNone(r.error, r)
        return setup

    def expected(self, setup, uninstall=None):
        total = sum(e["size"] for e in h.inspect(setup)["entries"])
        program = self.dest + self.main
        return {
            "UninstallString": ("REG_SZ", f'"{program}"' + (f" {uninstall}" if uninstall else "")),
            "DisplayIcon": ("REG_SZ", program),
            "InstallLocation": ("REG_SZ", self.dest),
            "DisplayName": ("REG_SZ", f"{self.name} 1.0.0"),
            "DisplayVersion": ("REG_SZ", "1.0.0"),
            "Publisher": ("REG_SZ", "Marrowby Tests"),
            "NoModify": ("REG_DWORD", "0x1"),
            "NoRepair": ("REG_DWORD", "0x1"),
            "EstimatedSize": ("REG_DWORD", hex(total >> 10)),
        }

    def test_nine_values_with_and_without_uninstall_args(self):
        for args in (None, "/uninstall --quiet"):
            with self.subTest(uninstall_args=args):
                setup = self.install(**({"uninstall_args": args} if args else {}))
                values = reg_types(self.p, i.uninstall_key(self.name), view=32)
                self.assertEqual(values, self.expected(setup, args))

    def test_registry_view_follows_the_package(self):
        for wants64 in (False, True):
            with self.subTest(registry_64bit=wants64):
                setup = self.install(package_64bit=wants64)
                chosen, other = (64, 32) if wants64 else (32, 64)
                self.assertEqual(reg_types(self.p, i.uninstall_key(self.name), view=chosen), self.expected(setup))
                if self.host == "x64":
                    self.assertFalse(self.p.reg_key_exists(i.uninstall_key(self.name), view=other))
                self.product.clean()


    def test_a_backslash_low_byte_does_not_nest_the_key(self):
        # U+015C narrows to 0x5C: unmapped, the product would land in the key of the
        # product named by what comes before it, out of the list of installed programs.
        name = self.name + "\u015cKey"
        mapped = i.uninstall_key(self.name + "_Key")
        odd = i.InstalledProduct(self.p, name, self.dest)
        self.addCleanup(odd.clean)
        self.addCleanup(self.p.reg_delete, mapped, view=32)
        m = self.manifest()
        m["product"]["name"] = name
        setup = self.make_installer("backslash_setup.exe", m)
        self.assertEqual(h.inspect(setup)["uninstall_key"].lower(), mapped.lower())
        r = self.p.run_driver(setup, i.fresh_install(self.dest, desktop=False) + i.finish())
        self.assertIsNone(r.error, r)
        values = reg_types(self.p, mapped, view=32)
        # (reg.exe prints the name in the console's code page, without the U+015C.)
        self.assertEqual((values.get("DisplayVersion"), values.get("InstallLocation")),
                         (("REG_SZ", "1.0.0"), ("REG_SZ", self.dest)))
        self.assertFalse(self.p.reg_key_exists(i.uninstall_key(self.name), view=32))


class RegistrationX64(Registration, i.E2ECase):
    host = "x64"


class RegistrationX86(Registration, i.E2ECase):
    host = "x86"


class EstimatedSize(i.E2ECase):
    work_name = "install-registry"
    product_name = "MarrowbyReg"

    def test_sum_beyond_four_gibibytes_is_kept_in_sixty_four_bits(self):
        """Directory-only entries may carry a size: it counts in the total though nothing is
        written. 257 of them sharing one 16 MiB content, and that file, make 4128 MiB."""
        p, name = self.p, self.name
        m = self.manifest(main_exe="big.bin")
        m["file"] = [{"name": "many\\", "directory_only": True} for _ in range(257)]
        setup = self.make_installer("big_total.exe", m, payload={"big.bin": bytes(16 * MiB)})
        inst = h.Installer(setup)
        entries = h.inspect(setup)["entries"]
        size = h.format_constant("FILE_ENTRY_SIZE")
        header = h.format_constant("BLOCK_HEADER_SIZE")

        def mutate(block):
            big = next(e for e in entries if e["name"] == "big.bin")
            for e in entries:
                if e["directory_only"]:
                    entry = h.Struct("FileEntry", block, header + size * e["index"])
                    entry["size"], entry["dataOffset"] = 16 * MiB, big["data_offset"]
        inst.reencode(mutate)
        inst.save(setup)
        product, dest = self.product, self.dest
        r = p.run_driver(setup, i.fresh_install(dest, desktop=False) + ["log"] + i.finish(), timeout_ms=60000)
        self.assertIsNone(r.error, r)
        self.assertEqual(r["log"].count(i.copy_line(dest + "many\\")), 257)
        self.assertEqual(product.file("big.bin").stat().st_size, 16 * MiB)
        # 4128 MiB in KiB; a 32-bit sum would have wrapped to 32 MiB.
        self.assertEqual(p.reg_query(i.uninstall_key(name), "EstimatedSize", view=32), 4128 * 1024)


class ConfigurationCommand:
    """The configuration run: the test program, started with arguments, records them and its
    working folder, then ends after run_ms. The subclasses below pick the host."""
    work_name = "install-config"
    product_name = "MarrowbyConfig"

    def setUp(self):
        super().setUp()
        self.record = self.product.file(self.main + ".log")

    def build(self, version="1.0.0", run_ms=1500, **product):
        return self.make_installer(f"config_{version}.exe", self.manifest(version=version, **product),
                                   payload={self.main: h.testapp(), "testapp.mode": f"run_ms={run_ms}\n"})

    def starts(self):
        return [e for e in h.read_record(self.record) if e["event"] == "start"]

    def test_runs_with_the_dialog_handle_while_the_bar_climbs_and_the_wizard_answers(self):
        setup = self.build(config_args=CONFIG)
        steps = i.to_destination(self.dest) + [
            "handle", f"click:{i.IDC_DESKTOP_SHORTCUT}", f"click:{i.IDOK}", f"wait-hidden:{i.IDOK}",
            "sample-progress:20000", f"wait-visible:{i.IDC_LAUNCH}", "log", "progress"]
        result = {}
        runner = threading.Thread(target=lambda: result.update(r=self.p.run_driver(setup, steps + i.finish(),
                                                                                    cwd=self.work)))
        runner.start()
        # While the command runs, the key exists but holds none of its values yet.
        started = h.wait_until(self.starts, timeout=30)
        during = self.p.reg_query(i.uninstall_key(self.name), view=32)
        running = not any(e["event"] == "exit" for e in h.read_record(self.record))
        runner.join()
        r = result["r"]
        self.assertIsNone(r.error, r)
        program = self.dest + self.main
        command = f'"{program}" /hwnd={r["handle"]} /from='
        self.assertTrue(r["log"].endswith(f"Config: {command}\r\nEnd"), r)
        self.assertTrue(started, h.read_record(self.record))
        self.assertEqual([(e["exe"], e["args"]) for e in self.starts()], [(program, f"/hwnd={r['handle']} /from=")])
        # The command runs in the installer's own folder, not the destination.
        self.assertEqual(self.starts()[0]["cwd"].rstrip("\\"), h.win_path(self.work))
        if running:
            self.assertEqual(during, {})
        self.assertEqual(self.p.reg_query(i.uninstall_key(self.name), "DisplayVersion", view=32), "1.0.0")

        samples = [int(s) for s in r["progress.samples"].split(",") if s]
        # The last sample may see the full bar set just before the done page shows.
        climbing = [s for s in samples if 5000 < s < 10000]
        self.assertEqual(r["progress.end"], "page", r)
        # The wizard answered all along the wait: the samples climb in steps of 300 to 9200.
        self.assertEqual(samples, sorted(samples))
        self.assertEqual(max(climbing), 9200, samples)
        self.assertTrue(all((s - 5000) % 300 == 0 for s in climbing), samples)
        self.assertGreaterEqual(len(set(climbing)), 5, samples)
        self.assertGreaterEqual(samples.count(9200), 10, samples)
        # The climb's pace is judged by the sampler's own steps above, not by a clock:
        # after a late tick Wine delivers the missed ones back to back (seen at load 46:
        # four steps in 21 ms), so a floor in milliseconds fails on a busy machine. A bar
        # set in one jump shows fewer than five steps.
        self.assertEqual(r["progress"], "10000")

    def test_without_config_args_no_line_no_run_and_the_bar_jumps(self):
        setup = self.build()
        r = self.p.run_driver(setup, i.to_destination(self.dest) + [
            f"click:{i.IDC_DESKTOP_SHORTCUT}", f"click:{i.IDOK}", f"wait-hidden:{i.IDOK}", "sample-progress:20000",
            f"wait-visible:{i.IDC_LAUNCH}", "log", "progress"] + i.finish())
        self.assertIsNone(r.error, r)
        self.assertNotIn("Config:", r["log"])
        self.assertEqual(self.starts(), [])
        samples = [int(s) for s in r["progress.samples"].split(",") if s]
        self.assertFalse([s for s in samples if 5000 < s < 10000], samples)
        self.assertEqual(r["progress"], "10000")
        self.assertEqual(self.p.reg_query(i.uninstall_key(self.name), "DisplayVersion", view=32), "1.0.0")

    def test_format_that_would_read_other_arguments_is_not_run_and_says_so(self):
        # The builder refuses such formats; a package from another builder can still carry
        # one: a string conversion first (it would read the window handle as a text), a
        # character, two integers.
        for changed in ("/from=%s /hwnd=%u", "/from=%c /hwnd=%s", "/from=%u /hwnd=%d"):
            with self.subTest(changed):
                self.product.clean()
                setup = self.build(config_args="/from=%u /hwnd=%s")
                inst = h.Installer(setup)

                def mutate(block):
                    old = "/from=%u /hwnd=%s".encode("utf-16-le")
                    at = block.index(old)
                    block[at:at + len(old)] = changed.encode("utf-16-le")
                inst.reencode(mutate)
                inst.save(setup)
                r = self.p.run_driver(setup, i.fresh_install(self.dest, desktop=False) + ["log"] + i.finish())
                self.assertIsNone(r.error, r)
                self.assertNotIn("Config:", r["log"])
                self.assertTrue(r["log"].endswith(
                    "Config not run: its arguments' format reads values other than the two it gets\r\nEnd"), r)
                self.assertEqual(self.starts(), [])
                self.assertEqual(self.p.reg_query(i.uninstall_key(self.name), "UninstallString", view=32),
                                 f'"{self.dest + self.main}"')

    def test_command_that_does_not_fit_its_buffer_is_not_run(self):
        # 268 units hold the quoted program, a space and the formatted arguments.
        program = f'"{self.dest + self.main}" '
        fits = "/x=%u " + "f" * (267 - len(program) - len("/x=") - 10 - 1)
        too_long = "/x=%u " + "t" * (268 - len(program) - len("/x=") - 1)
        exact = "e" * (267 - len(program))  # 267 units and the terminator: the buffer exactly
        for args, runs in ((fits, True), (exact, True), (exact + "e", False), (too_long, False)):
            with self.subTest(runs=runs):
                self.product.clean()
                self.record.unlink(missing_ok=True)
                setup = self.build(config_args=args, run_ms=0)
                r = self.p.run_driver(setup, i.fresh_install(self.dest, desktop=False) + ["handle", "log"] +
                                      i.finish())
                self.assertIsNone(r.error, r)
                self.assertEqual("Config:" in r["log"], runs, r)
                self.assertEqual("Config not run: the command does not fit\r\n" in r["log"], not runs, r)
                self.assertEqual(len(self.starts()), 1 if runs else 0)
                if args == exact:
                    self.assertIn("Config: " + program + exact + "\r\n", r["log"])
                self.assertTrue(r["log"].endswith("End"), r)

    def test_update_is_found_and_passes_the_previous_version(self):
        first = self.build(config_args=CONFIG, run_ms=0)
        r = self.p.run_driver(first, i.fresh_install(self.dest, desktop=False) + i.finish())
        self.assertIsNone(r.error, r)
        update = self.build(version="2.0.0", config_args=CONFIG, run_ms=0)
        r = self.p.run_driver(update, ["wait-dialog", "handle", f"text:{i.IDOK}", f"checked:{i.IDC_ACCEPT}",
                                       f"visible:{i.IDC_PATH}", f"wait-enabled:{i.IDOK}", f"click:{i.IDOK}",
                                       f"wait-hidden:{i.IDOK}", f"wait-visible:{i.IDC_LAUNCH}", "log"] + i.finish())
        self.assertIsNone(r.error, r)
        self.assertEqual(r[f"text.{i.IDOK}"], i.ui_text(update, "install"))
        self.assertEqual((r[f"checked.{i.IDC_ACCEPT}"], r[f"visible.{i.IDC_PATH}"]), ("1", "0"))
        fresh, again = [e["args"] for e in self.starts()]
        self.assertRegex(fresh, r"^/hwnd=\d+ /from=$")
        self.assertEqual(again, f"/hwnd={r['handle']} /from=1.0.0")
        self.assertIn(f'Config: "{self.dest + self.main}" /hwnd={r["handle"]} /from=1.0.0\r\n', r["log"])
        self.assertEqual(self.p.reg_query(i.uninstall_key(self.name), "DisplayVersion", view=32), "2.0.0")
        self.assertEqual(self.p.reg_query(i.uninstall_key(self.name), "DisplayName", view=32), f"{self.name} 2.0.0")


class ConfigurationCommandX64(ConfigurationCommand, i.E2ECase):
    host = "x64"


class ConfigurationCommandX86(ConfigurationCommand, i.E2ECase):
    host = "x86"


if __name__ == "__main__":
    h.run_tests()
