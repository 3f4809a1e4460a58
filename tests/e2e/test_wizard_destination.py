"""The wizard's destination page on a fresh install: the proposed folder for each registry
view, the package's own default folder, the way there and back, the path rules that enable
IDOK, and the folder browser."""

import harness as h
from install_helpers import (IDC_ACCEPT, IDC_BACK, IDC_BROWSE, IDC_DESKTOP_SHORTCUT, IDC_PATH, IDC_SUBTITLE,
                             IDC_TEXT_FRAME, IDC_TEXT_VIEW, IDC_TITLE, IDCANCEL, IDOK, E2ECase)

# The folder browser's controls as Wine numbers them: the prompt and the edit box.
BROWSER_PROMPT, BROWSER_EDIT = 14146, 14149

CURRENT_VERSION = r"HKLM\SOFTWARE\Microsoft\Windows\CurrentVersion"

STRINGS = {
    "dest_title": "Destination",
    "dest_subtitle": "Where should %s go?",
    "license_title": "License",
    "next": "Next",
    "browse_prompt": "Pick a folder for the product:",
}


def program_files(prefix, view):
    return prefix.reg_query(CURRENT_VERSION, "ProgramFilesDir", view=view)


class Destination(E2ECase):
    work_name = "wizard-dest"

    def installer(self, name, **product):
        registry_64bit = product.pop("registry_64bit", False)
        manifest = h.basic_manifest(f"WizDest{name}", **product)
        manifest["package"]["registry_64bit"] = registry_64bit
        manifest["language"][0]["strings"] = STRINGS
        return self.make_installer(f"wizdest_{name.lower()}.exe", manifest)

    def test_proposal_follows_the_registry_view(self):
        cases = [
            # prefix, the package's view, the Program Files folder it must propose
            ("win64", False, 32, r"C:\Program Files (x86)"),
            ("win64", True, 64, r"C:\Program Files"),
            ("win32", False, None, r"C:\Program Files"),
            ("win32", True, None, r"C:\Program Files"),  # one view only on a 32-bit system
        ]
        for prefix_name, registry_64bit, view, folder in cases:
            with self.subTest(prefix=prefix_name, registry_64bit=registry_64bit):
                prefix = h.prefix(prefix_name)
                self.assertEqual(program_files(prefix, view), folder)
                name = f"View{prefix_name}{int(registry_64bit)}"
                setup = self.installer(name, registry_64bit=registry_64bit)
                r = prefix.run_driver(setup, ["wait-dialog", f"text:{IDC_PATH}", f"click:{IDCANCEL}"])
                self.assertIsNone(r.error, r)
                self.assertEqual(r[f"text.{IDC_PATH}"], folder + "\\WizDest" + name)
                self.assertEqual(r.exit, "0")

    def test_a_default_dir_without_a_drive_lies_below_program_files_of_the_view(self):
        # A vendor level for a 64-bit product: %ProgramFiles% would give the x86 folder,
        # %ProgramW6432% nothing on 32-bit Windows.
        cases = [
            # prefix, the package's view, the Program Files folder the folder lies below
            ("win64", False, r"C:\Program Files (x86)"),
            ("win64", True, r"C:\Program Files"),
            ("win32", False, r"C:\Program Files"),
            ("win32", True, r"C:\Program Files"),
        ]
        for prefix_name, registry_64bit, folder in cases:
            with self.subTest(prefix=prefix_name, registry_64bit=registry_64bit):
                prefix = h.prefix(prefix_name)
                name = f"Vendor{prefix_name}{int(registry_64bit)}"
                setup = self.installer(name, registry_64bit=registry_64bit, default_dir=r"Acme Tools\Product")
                r = prefix.run_driver(setup, ["wait-dialog", f"text:{IDC_PATH}", f"click:{IDC_ACCEPT}",
                                              f"wait-visible:{IDC_PATH}", "settle", f"enabled:{IDOK}",
                                              f"click:{IDCANCEL}"])
                self.assertIsNone(r.error, r)
                self.assertEqual(r[f"text.{IDC_PATH}"], folder + r"\Acme Tools\Product")
                self.assertEqual(r[f"enabled.{IDOK}"], "1")
                self.assertEqual(r.exit, "0")

    def test_accept_shows_the_page_back_returns(self):
        setup = self.installer("Flow")
        steps = ["wait-dialog", "mark:license", "dump",
                 f"click:{IDC_ACCEPT}", f"wait-visible:{IDC_PATH}", "mark:destination", "dump",
                 f"click:{IDC_BACK}", f"wait-hidden:{IDC_PATH}", "mark:back", "dump", f"click:{IDCANCEL}"]
        r = self.p.run_driver(setup, steps)
        self.assertIsNone(r.error, r)

        def state(section):
            return {int(c["id"]): c for c in r.section(section).controls()}

        license, destination, back = state("license"), state("destination"), state("back")
        shown_on_license = [IDC_ACCEPT, IDC_TEXT_VIEW, IDC_TEXT_FRAME]
        shown_on_destination = [IDC_BACK, IDC_PATH, IDC_DESKTOP_SHORTCUT, IDC_BROWSE]
        for page, shown, hidden in ((license, shown_on_license, shown_on_destination),
                                    (destination, shown_on_destination, shown_on_license),
                                    (back, shown_on_license, shown_on_destination)):
            self.assertEqual([page[c]["visible"] for c in shown], ["1"] * len(shown))
            self.assertEqual([page[c]["visible"] for c in hidden], ["0"] * len(hidden))
        self.assertEqual(destination[IDC_TITLE]["text"], "Destination")
        self.assertEqual(destination[IDC_SUBTITLE]["text"], "Where should WizDestFlow go?")
        self.assertEqual(destination[IDOK]["text"], "Next")
        self.assertEqual(destination[IDOK]["enabled"], "1")  # the proposal passes the test
        self.assertEqual(back[IDC_TITLE]["text"], "License")
        self.assertEqual((back[IDC_ACCEPT]["checked"], back[IDOK]["enabled"]), ("0", "0"))
        self.assertEqual(license[IDOK]["enabled"], "0")
        self.assertEqual(r.exit, "0")

    def test_path_rules_enable_idok(self):
        too_long = "C:\\" + "a" * 256  # 259 units: the normal form would need 261
        longest = "C:\\" + "a" * 255   # 258 units and the backslash fill the buffer
        cases = [
            ("C:", True),
            ("  C:\\Apps  ", True),
            ("C:\\Apps\\", True),
            ("C", False),                # a drive letter alone
            ("\\\\", False),             # two backslashes alone
            ("Apps\\Product", False),    # relative
            ("1:", True),                # only the form is tested
            ("\\\\server\\share", True),
            ("", False),
            ("    ", False),
            (too_long, False),
            (longest, True),
        ]
        setup = self.installer("Rules")
        steps = ["wait-dialog", f"click:{IDC_ACCEPT}", f"wait-visible:{IDC_PATH}"]
        for i, (text, _) in enumerate(cases):
            steps += [f"mark:{i}", f"settext:{IDC_PATH}:{text}", f"enabled:{IDOK}"]
        # With the license not accepted no path enables IDOK, also while the field is hidden.
        steps += [f"click:{IDC_BACK}", f"wait-hidden:{IDC_PATH}", "mark:unaccepted", f"settext:{IDC_PATH}:C:\\Apps",
                  f"enabled:{IDOK}", f"click:{IDCANCEL}"]
        r = self.p.run_driver(setup, steps)
        self.assertIsNone(r.error, r)
        for i, (text, enabled) in enumerate(cases):
            self.assertEqual(r.section(str(i))[f"enabled.{IDOK}"], "1" if enabled else "0", repr(text))
        self.assertEqual(r.section("unaccepted")[f"enabled.{IDOK}"], "0")
        self.assertEqual(r.exit, "0")

    def test_default_dir_is_expanded_and_gets_no_product_name(self):
        setup = self.installer("Default", default_dir=r"%SystemDrive%\Tools\Default Place")
        r = self.p.run_driver(setup, ["wait-dialog", f"text:{IDC_PATH}", f"click:{IDC_ACCEPT}",
                                      f"wait-visible:{IDC_PATH}", "settle", f"enabled:{IDOK}", f"click:{IDCANCEL}"])
        self.assertIsNone(r.error, r)
        self.assertEqual(r[f"text.{IDC_PATH}"], r"C:\Tools\Default Place")
        self.assertEqual(r[f"enabled.{IDOK}"], "1")

    def test_default_dir_expanding_past_the_buffer_is_refused(self):
        # The expansion is longer than 260 units: the field stays empty rather than cut.
        setup = self.installer("DefaultLong", default_dir="%WINDIR%\\" + "d" * 250)
        r = self.p.run_driver(setup, ["wait-dialog", f"text:{IDC_PATH}", f"click:{IDC_ACCEPT}",
                                      f"wait-visible:{IDC_PATH}", "settle", f"enabled:{IDOK}", f"click:{IDCANCEL}"])
        self.assertIsNone(r.error, r)
        self.assertEqual(r[f"text.{IDC_PATH}"], "")
        self.assertEqual(r[f"enabled.{IDOK}"], "0")

    def test_browser_opens_on_program_files_and_cancel_keeps_the_path(self):
        for registry_64bit, shown in ((False, "Program Files (x86)"), (True, "Program Files")):
            with self.subTest(registry_64bit=registry_64bit):
                name = f"Browse{int(registry_64bit)}"
                prefix = self.p
                folder = program_files(prefix, 64 if registry_64bit else 32)
                setup = self.installer(name, registry_64bit=registry_64bit)
                steps = ["wait-dialog", f"click:{IDC_ACCEPT}", f"wait-visible:{IDC_PATH}",
                         rf"settext:{IDC_PATH}:D:\Typed\Elsewhere",
                         # The browser opens on Program Files whatever the field holds.
                         f"click:{IDC_BROWSE}", "wait-owned", f"owned-text:{BROWSER_PROMPT}",
                         f"owned-text:{BROWSER_EDIT}",
                         f"owned-answer:{IDCANCEL}", "mark:cancelled", f"text:{IDC_PATH}", f"enabled:{IDOK}",
                         # Taking the folder it opened on appends the product name.
                         f"click:{IDC_BROWSE}", "wait-owned", f"owned-answer:{IDOK}", "mark:taken", f"text:{IDC_PATH}",
                         f"click:{IDCANCEL}"]
                r = prefix.run_driver(setup, steps)
                self.assertIsNone(r.error, r)
                self.assertEqual(r[f"owned.text.{BROWSER_PROMPT}"], "Pick a folder for the product:")
                self.assertEqual(r[f"owned.text.{BROWSER_EDIT}"], shown)
                self.assertEqual(r.section("cancelled")[f"text.{IDC_PATH}"], r"D:\Typed\Elsewhere")
                self.assertEqual(r.section("cancelled")[f"enabled.{IDOK}"], "1")
                self.assertEqual(r.section("taken")[f"text.{IDC_PATH}"], folder + "\\WizDest" + name)
                self.assertEqual(r.exit, "0")


if __name__ == "__main__":
    h.run_tests()
