"""An earlier installation in the uninstall list makes the run an update: the wizard opens
pre-accepted on the license page with IDOK reading S_INSTALL and the earlier folder. Only
a string DisplayVersion of at most 31 units in the registry view the package selects
counts as an earlier installation."""

import harness as h
from install_helpers import IDC_ACCEPT, IDC_PATH, IDC_TITLE, IDCANCEL, IDOK, E2ECase

UNINSTALL = r"HKLM\SOFTWARE\Microsoft\Windows\CurrentVersion\Uninstall"
CURRENT_VERSION = r"HKLM\SOFTWARE\Microsoft\Windows\CurrentVersion"
STRINGS = {"next": "Next >", "install": "Update now"}
STEPS = ["wait-dialog", f"checked:{IDC_ACCEPT}", f"text:{IDOK}", f"enabled:{IDOK}", f"text:{IDC_PATH}",
         f"visible:{IDC_PATH}", f"text:{IDC_TITLE}"]


class Update(E2ECase):
    work_name = "wizard-update"

    def seed(self, prefix, name, view, **values):
        key = UNINSTALL + "\\" + name
        self.addCleanup(prefix.reg_delete, key, view=view)
        for value, data in values.items():
            kind, data = data if isinstance(data, tuple) else ("REG_SZ", data)
            prefix.reg_add(key, value, data, kind=kind, view=view)

    def installer(self, name, registry_64bit=False):
        manifest = h.basic_manifest(name)
        manifest["package"]["registry_64bit"] = registry_64bit
        manifest["language"][0]["strings"] = STRINGS
        return self.make_installer(f"{name.lower()}.exe", manifest)

    def assertUpdate(self, r, folder):
        self.assertIsNone(r.error, r)
        self.assertEqual((r[f"checked.{IDC_ACCEPT}"], r[f"text.{IDOK}"], r[f"enabled.{IDOK}"]),
                         ("1", "Update now", "1"))
        self.assertEqual(r[f"text.{IDC_PATH}"], folder)
        self.assertEqual(r[f"visible.{IDC_PATH}"], "0")  # the destination page is never shown
        self.assertEqual(r[f"text.{IDC_TITLE}"], "License Agreement")

    def assertFresh(self, r, prefix, name, view):
        self.assertIsNone(r.error, r)
        self.assertEqual((r[f"checked.{IDC_ACCEPT}"], r[f"text.{IDOK}"], r[f"enabled.{IDOK}"]), ("0", "Next >", "0"))
        proposal = prefix.reg_query(CURRENT_VERSION, "ProgramFilesDir", view=view) + "\\" + name
        self.assertEqual(r[f"text.{IDC_PATH}"], proposal)

    def test_earlier_installation_found_only_in_the_selected_view(self):
        cases = [
            # prefix, package's 64-bit view, the view it reads, the view it must not read
            ("win64", False, 32, 64),
            ("win64", True, 64, 32),
            ("win32", False, None, None),
        ]
        for prefix_name, registry_64bit, view, other in cases:
            with self.subTest(prefix=prefix_name, registry_64bit=registry_64bit):
                prefix = h.prefix(prefix_name)
                name = f"WizUpd{prefix_name}{int(registry_64bit)}"
                setup = self.installer(name, registry_64bit)
                folder = f"C:\\Earlier\\{name}\\"
                if other:
                    # Only in the other view: this package has never been installed.
                    self.seed(prefix, name, other, DisplayVersion="0.9", InstallLocation=folder)
                    r = prefix.run_driver(setup, STEPS + [f"click:{IDCANCEL}"])
                    self.assertFresh(r, prefix, name, view)
                self.seed(prefix, name, view, DisplayVersion="0.9", InstallLocation=folder)
                # Clearing the box disables IDOK, ticking it again enables it untested.
                r = prefix.run_driver(setup, STEPS + [f"click:{IDC_ACCEPT}", f"wait-disabled:{IDOK}", "mark:cleared",
                                                      f"visible:{IDC_PATH}", f"click:{IDC_ACCEPT}",
                                                      f"wait-enabled:{IDOK}", f"click:{IDCANCEL}"])
                self.assertUpdate(r, folder)
                self.assertEqual(r.section("cleared")[f"visible.{IDC_PATH}"], "0")  # still the license page
                self.assertEqual(r.exit, "0")

    def test_display_version_decides(self):
        prefix = self.p
        cases = [
            # what DisplayVersion is, how it is stored, update?
            ("31 units", "9" * 31, True),
            ("32 units: does not fit 64 bytes with its terminator", "9" * 32, False),
            ("40 units", "9" * 40, False),
            ("missing", None, False),
            ("a number, not a string", ("REG_DWORD", "1"), False),
        ]
        for i, (what, version, update) in enumerate(cases):
            with self.subTest(what):
                name = f"WizUpdVersion{i}"
                folder = f"C:\\Earlier\\{name}\\"
                values = {"InstallLocation": folder}
                if version is not None:
                    values["DisplayVersion"] = version
                self.seed(prefix, name, 32, **values)
                r = prefix.run_driver(self.installer(name), STEPS + [f"click:{IDCANCEL}"])
                if update:
                    self.assertUpdate(r, folder)
                else:
                    self.assertFresh(r, prefix, name, 32)

    def test_update_without_install_location_starts_disabled(self):
        prefix = self.p
        name = "WizUpdNoLocation"
        self.seed(prefix, name, 32, DisplayVersion="2.0")
        steps = ["wait-dialog", f"checked:{IDC_ACCEPT}", f"text:{IDOK}", f"enabled:{IDOK}", f"text:{IDC_PATH}",
                 f"click:{IDC_ACCEPT}", f"wait-disabled:{IDOK}", f"click:{IDC_ACCEPT}", f"wait-enabled:{IDOK}",
                 "mark:again", f"enabled:{IDOK}", f"click:{IDCANCEL}"]
        r = prefix.run_driver(self.installer(name), steps)
        self.assertIsNone(r.error, r)
        self.assertEqual((r[f"checked.{IDC_ACCEPT}"], r[f"text.{IDOK}"], r[f"text.{IDC_PATH}"]),
                         ("1", "Update now", ""))
        self.assertEqual(r[f"enabled.{IDOK}"], "1")  # the last reading, after clearing and ticking
        self.assertEqual(r.all(f"enabled.{IDOK}")[0], "0")
        self.assertEqual(r.exit, "0")


if __name__ == "__main__":
    h.run_tests()
