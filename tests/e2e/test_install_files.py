"""Installing files: what a fresh install writes and logs on each host, the question about
an existing folder, a folder that cannot be created, and the files that cannot be written."""
import os

import harness as h
import install_helpers as i

# One entry per case, in the order the manifest lists them (the catalog keeps it). `hosts`
# names the hosts on which the entry applies.
BOTH = ("x64", "x86")
# Stored once by the builder: the later entry points back at the earlier one's bytes,
# which the install run must not give up once the first copy is written.
SHARED = os.urandom(50000)
ENTRIES = [
    {"name": "alpha.txt", "data": b"alpha\r\n", "mtime": 132537600000000000, "hosts": BOTH},
    {"name": "sub\\deeper\\file.dat", "data": bytes(range(256)) * 3, "mtime": 130000000000000000, "hosts": BOTH},
    {"name": "data\\cache\\", "dir": True, "hosts": BOTH},
    # Cut to "data2\cache" in the block below: only data2 is created.
    {"name": "data2\\cache\\", "dir": True, "hosts": BOTH},
    {"name": "empty.bin", "data": b"", "mtime": 131000000000000000, "hosts": BOTH},
    {"name": "s65536.bin", "data": os.urandom(65536), "mtime": 131100000000000000, "hosts": BOTH},
    {"name": "s65537.bin", "data": os.urandom(65537), "mtime": 131200000000000000, "hosts": BOTH},
    {"name": "arch.bin", "data": b"x86 build", "arch": ["x86"], "mtime": 131300000000000000, "hosts": ("x86",)},
    {"name": "arch.bin", "data": b"x64 build", "arch": ["x64"], "mtime": 131400000000000000, "hosts": ("x64",)},
    {"name": "arch.bin", "data": b"arm64 build", "arch": ["arm64"], "mtime": 131500000000000000, "hosts": ()},
    {"name": "xp_only.bin", "data": b"for XP", "os": ["xp"], "hosts": ()},
    {"name": "win10_x64.bin", "data": b"10 on x64", "os": ["10"], "arch": ["x64"], "mtime": 131600000000000000,
     "hosts": ("x64",)},
    {"name": "shared\\first.bin", "data": SHARED, "hosts": BOTH},
    {"name": "shared\\between.bin", "data": os.urandom(40000), "hosts": BOTH},
    {"name": "shared\\again.bin", "data": SHARED, "hosts": BOTH},
]


def files_manifest(name):
    m = h.basic_manifest(name, main_exe=f"{name}.exe")
    files, tables = {}, []
    for n, e in enumerate(ENTRIES):
        table = {"name": e["name"]}
        if e.get("dir"):
            table["directory_only"] = True
        else:
            files[f"entry{n}"] = e["data"]
            table["source"] = f"entry{n}"
            table["mtime"] = e.get("mtime", 130500000000000000)
        for key in ("arch", "os"):
            if key in e:
                table[key] = e[key]
        tables.append(table)
    m["file"] = tables
    return m, files


def cut_final_backslash(setup, name):
    """Rewrites the directory-only entry `name` (ending with a backslash) without it, as
    a package may hold it though the builder always writes the backslash."""
    inst = h.Installer(setup)

    def mutate(block):
        raw = name.encode("ascii") + b"\0"
        at = block.index(raw)
        block[at + len(raw) - 2] = 0
    inst.reencode(mutate)
    inst.save(setup)


class FreshInstall:
    """A fresh install from the destination page, run once for the tests that read what it
    left; the subclasses pick the host."""
    work_name = "install-files"
    product_name = "MarrowbyFiles"
    once = True

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        manifest, files = files_manifest(cls.name)
        cls.setup = h.build_installer(manifest, cls.work / f"files_{cls.host}.exe", files=files,
                                      payload={cls.main: h.testapp()})
        cut_final_backslash(cls.setup, "data2\\cache\\")
        cls.catalog = h.inspect(cls.setup)["entries"]
        cls.r = cls.p.run_driver(cls.setup, i.fresh_install(cls.dest, desktop=False) + [
            "log", "progress", f"visible:{i.IDC_LAUNCH}", f"checked:{i.IDC_LAUNCH}", f"text:{i.IDC_LAUNCH}",
            f"state:{i.IDC_PROGRESS}"] + i.finish())

    def applicable(self):
        """(catalog entry, test entry) of each entry that applies on this host, in catalog order.
        The catalog holds the main program, then the entries in the manifest's order."""
        main = {"name": f"{self.name}.exe", "data": h.testapp().read_bytes(), "hosts": BOTH}
        names = [e["name"] for e in self.catalog]
        listed = [main] + ENTRIES
        self.assertEqual(names, [e["name"] if e["name"] != "data2\\cache\\" else "data2\\cache" for e in listed])
        return [(entry, e) for entry, e in zip(self.catalog, listed) if self.host in e["hosts"]]

    def test_log_copies_the_applicable_entries_in_catalog_order_then_ends(self):
        self.assertIsNone(self.r.error, self.r)
        expected = "".join(i.copy_line(self.dest + entry["name"]) for entry, _ in self.applicable())
        self.assertEqual(self.r["log"], expected + "Create start menu shortcut\r\nEnd")

    def test_files_hold_their_bytes_and_stored_times(self):
        for entry, e in self.applicable():
            path = self.product.file(entry["name"])
            with self.subTest(entry["name"]):
                if entry["directory_only"]:
                    continue
                self.assertEqual(path.read_bytes(), e["data"])
                self.assertEqual(path.stat().st_mtime_ns, i.filetime_to_ns(entry["last_write_time"]))

    def test_entries_sharing_their_bytes_are_each_written_whole(self):
        entries = {entry["name"]: entry for entry, _ in self.applicable()}
        first, again = entries["shared\\first.bin"], entries["shared\\again.bin"]
        self.assertEqual(first["data_offset"], again["data_offset"])
        for name in ("shared/first.bin", "shared/again.bin"):
            self.assertEqual(self.product.file(name).read_bytes(), SHARED, name)

    def test_one_name_three_architectures_writes_the_hosts_build(self):
        self.assertEqual(self.product.file("arch.bin").read_bytes(), f"{self.host} build".encode())
        self.assertEqual(self.r["log"].count("\\arch.bin\r\n"), 1)
        self.assertEqual(self.product.file("win10_x64.bin").exists(), self.host == "x64")
        self.assertFalse(self.product.file("xp_only.bin").exists())

    def test_directories_nested_and_directory_only(self):
        self.assertTrue(self.product.file("sub\\deeper").is_dir())
        self.assertTrue(self.product.file("data\\cache").is_dir())
        # Without its final backslash the entry's last component is not a directory to make.
        self.assertTrue(self.product.file("data2").is_dir())
        self.assertFalse(self.product.file("data2\\cache").exists())
        self.assertIn(i.copy_line(self.dest + "data\\cache\\"), self.r["log"])
        self.assertIn(i.copy_line(self.dest + "data2\\cache"), self.r["log"])

    def test_sizes_at_the_chunk_boundary(self):
        self.assertEqual(self.product.file("empty.bin").stat().st_size, 0)
        self.assertEqual(self.product.file("s65536.bin").stat().st_size, 65536)
        self.assertEqual(self.product.file("s65537.bin").stat().st_size, 65537)

    def test_done_page_offers_the_launch_and_the_run_exits_with_zero(self):
        self.assertEqual(self.r["progress"], "10000")
        self.assertEqual(self.r[f"visible.{i.IDC_LAUNCH}"], "1")
        self.assertEqual(self.r[f"checked.{i.IDC_LAUNCH}"], "1")
        self.assertEqual(self.r[f"text.{i.IDC_LAUNCH}"], i.ui_text(self.setup, "launch").replace("%s", self.name))
        self.assertEqual(self.r[f"state.{i.IDC_PROGRESS}"], "1")
        self.assertEqual(self.r.exit, "0")


class FreshInstallX64(FreshInstall, i.E2ECase):
    host = "x64"


class FreshInstallX86(FreshInstall, i.E2ECase):
    host = "x86"


class DestinationFolder:
    """The last check of the folder before anything is written; the subclasses pick the host."""
    work_name = "install-folder"
    product_name = "MarrowbyFolder"

    def setUp(self):
        super().setUp()
        self.setup = self.make_installer(f"folder_{self._testMethodName[5:25]}.exe",
                                         payload={self.main: h.testapp(), "readme.txt": b"readme"})

    def test_existing_folder_is_asked_about_no_stays_yes_installs(self):
        self.product.dest_dir.mkdir()
        r = self.p.run_driver(self.setup, i.to_destination(self.dest.rstrip("\\")) + [
            f"click:{i.IDOK}", "wait-msgbox", f"answer:{i.IDNO}", "mark:no", f"visible:{i.IDC_PATH}",
            f"visible:{i.IDOK}", "log",
            f"click:{i.IDOK}", "wait-msgbox", f"answer:{i.IDYES}", f"wait-hidden:{i.IDOK}",
            f"wait-visible:{i.IDC_LAUNCH}", "mark:yes", "log"] + i.finish())
        self.assertIsNone(r.error, r)
        # The question names the folder in its normal form, with the trailing backslash.
        self.assertEqual(r.all("msgbox.text"), [i.ui_text(self.setup, "folder_exists").replace("%s", self.dest)] * 2)
        self.assertEqual(r["msgbox.buttons"], "6,7")
        self.assertEqual(r["msgbox.caption"], self.name)
        self.assertEqual(r["msgbox.owner"], "dialog")
        no = r.section("no")
        self.assertEqual((no[f"visible.{i.IDC_PATH}"], no[f"visible.{i.IDOK}"]), ("1", "1"))
        self.assertEqual(no["log"], "")
        self.assertIn(i.copy_line(self.dest + "readme.txt"), r.section("yes")["log"])
        self.assertEqual(self.product.file("readme.txt").read_bytes(), b"readme")
        self.assertEqual(r.exit, "0")

    def test_no_leaves_the_existing_folder_untouched(self):
        self.product.dest_dir.mkdir()
        r = self.p.run_driver(self.setup, i.to_destination(self.dest) + [
            f"click:{i.IDOK}", "wait-msgbox", f"answer:{i.IDNO}", f"visible:{i.IDC_PATH}", f"click:{i.IDCANCEL}",
            "wait-exit"])
        self.assertIsNone(r.error, r)
        self.assertEqual(list(self.product.dest_dir.iterdir()), [])
        self.assertIsNone(self.product.uninstall_values())
        self.assertEqual(r.exit, "0")

    def test_missing_levels_are_made_outermost_first(self):
        # Typed by the user (C:\Games\App), or the package's default with a vendor level.
        typed = self.dest + "missing\\deeper\\"
        default = self.dest + "Vendor\\Product\\"
        cases = [("typed", self.setup, typed), ("default", self.make_installer(
            "folder_vendor_default.exe", self.manifest(default_dir=default.rstrip("\\")),
            payload={self.main: h.testapp(), "readme.txt": b"readme"}), default)]
        for label, setup, dest in cases:
            with self.subTest(label):
                self.product.clean()
                r = self.p.run_driver(setup, i.fresh_install(dest if label == "typed" else None, desktop=False) +
                                      ["log"] + i.finish())
                self.assertIsNone(r.error, r)
                self.assertNotIn("msgbox.text", r)
                self.assertIn(i.copy_line(dest + self.main), r["log"])
                self.assertTrue(r["log"].endswith("End"), r)
                self.assertEqual(self.p.unix_path(dest + "readme.txt").read_bytes(), b"readme")
                self.assertEqual(r.exit, "0")

    def test_level_that_cannot_be_made_is_named_with_the_systems_reason(self):
        # The first levels are made; the next has a name no folder may have.
        made = self.dest + "made"
        refused = made + "\\bad|name"
        r = self.p.run_driver(self.setup, i.to_destination(refused + "\\App") + [
            "title", f"click:{i.IDOK}", "wait-msgbox", f"answer:{i.IDOK}", f"visible:{i.IDC_PATH}",
            f"visible:{i.IDOK}", f"enabled:{i.IDOK}", "log", f"click:{i.IDCANCEL}", "wait-exit"])
        self.assertIsNone(r.error, r)
        folder, blank, reason = r["msgbox.text"].partition("\r\n\r\n")
        self.assertEqual((folder, blank), (refused, "\r\n\r\n"), r)
        # The system's own words for the error, not a bare code.
        self.assertRegex(reason, r"[A-Za-z]{4}", r)
        self.assertEqual(r["msgbox.caption"], r["title"])
        self.assertEqual(r["msgbox.owner"], "dialog")
        self.assertEqual(r["msgbox.buttons"], "1")
        # The click ends on the page it came from, with nothing written.
        self.assertEqual((r[f"visible.{i.IDC_PATH}"], r[f"visible.{i.IDOK}"], r[f"enabled.{i.IDOK}"]), ("1", "1", "1"))
        self.assertEqual(r["log"], "")
        # The levels it made (the product's folder and "made") are taken away again.
        self.assertFalse(self.product.dest_dir.exists())
        self.assertIsNone(self.product.uninstall_values())
        self.assertEqual(r.exit, "0")

    def test_folder_with_no_level_to_make_is_refused_on_its_page(self):
        # A drive-relative path would land in whatever folder is current on the drive; a
        # missing drive's root and a missing share's have no level to make, so the folder
        # check alone cannot tell that they are not there.
        cases = [("C:MarrowbyRelative", "MarrowbyRelative"), ("Q:\\", None),
                 ("\\\\marrowbynohost\\noshare", None)]
        for typed, made in cases:
            with self.subTest(typed):
                r = self.p.run_driver(self.setup, i.to_destination(typed) + [
                    f"click:{i.IDOK}", "wait-msgbox", f"answer:{i.IDOK}", f"visible:{i.IDC_PATH}", "log",
                    f"click:{i.IDCANCEL}", "wait-exit"])
                self.assertIsNone(r.error, r)
                folder, blank, reason = r["msgbox.text"].partition("\r\n\r\n")
                self.assertEqual((folder, blank), (typed.rstrip("\\") + "\\", "\r\n\r\n"), r)
                self.assertRegex(reason, r"[A-Za-z]{4}", r)
                self.assertEqual((r[f"visible.{i.IDC_PATH}"], r["log"]), ("1", ""), r)
                if made:
                    self.assertFalse(self.p.unix_path("C:\\" + made).exists())
                self.assertEqual(r.exit, "0")

    def test_missing_folder_with_its_parent_is_created(self):
        r = self.p.run_driver(self.setup, i.fresh_install(self.dest, desktop=False) + ["log"] + i.finish())
        self.assertIsNone(r.error, r)
        self.assertNotIn("msgbox.text", r)
        self.assertTrue(r["log"].endswith("End"), r)
        self.assertTrue(self.product.file("readme.txt").is_file())


class DestinationFolderX64(DestinationFolder, i.E2ECase):
    host = "x64"


class DestinationFolderX86(DestinationFolder, i.E2ECase):
    host = "x86"


if __name__ == "__main__":
    h.run_tests()
