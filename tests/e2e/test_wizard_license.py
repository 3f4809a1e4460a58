"""The wizard's license page: texts from the package, the license in the text view (small,
at the scratch buffer's edge and beyond it, none), leaving with Cancel or Escape, and the
rich edit library taken from the system folder only."""
import shutil

import harness as h
from install_helpers import (IDC_ACCEPT, IDC_BACK, IDC_BROWSE, IDC_DESKTOP_SHORTCUT, IDC_PATH, IDC_SUBTITLE,
                             IDC_TEXT_FRAME, IDC_TEXT_VIEW, IDC_TITLE, IDCANCEL, IDOK, E2ECase)


STRINGS = {
    "window_title": "%s Installer",
    "license_title": "Terms of use",
    "license_subtitle": "Read the terms of %s with care (100%% of them).",
    "accept": "I agree",
    "next": "Onward",
    "cancel": "Stop",
    "back": "Go back",
    "browse": "Pick...",
    "desktop_shortcut": "Icon on the desktop",
    "dest_title": "Where to",
}


def license_text(size):
    """ASCII text of exactly size bytes, numbered lines so that a cut or a shuffle shows."""
    lines, total, n = [], 0, 0
    while total < size:
        line = f"{n:06d} The licensee may use this product as often as they like.\r\n"
        lines.append(line)
        total += len(line)
        n += 1
    return "".join(lines)[:size]


class LicensePage(E2ECase):
    work_name = "wizard-license"

    def installer(self, name, license=None, strings=STRINGS):
        manifest = h.basic_manifest(f"WizLic{name}")
        manifest["language"][0]["strings"] = strings
        files = {}
        if license is not None:
            manifest["license"] = {"file": "LICENSE.txt"}
            files["LICENSE.txt"] = license if isinstance(license, bytes) else license.encode("ascii")
        return self.make_installer(f"wizlic_{name.lower()}.exe", manifest, files=files)

    def test_texts_captions_and_a_small_license(self):
        text = "Short terms.\r\nSecond line."
        setup = self.installer("Small", text)
        steps = ["wait-dialog", "title", "log", "dump", f"click:{IDCANCEL}"]
        r = self.p.run_driver(setup, steps)
        self.assertIsNone(r.error, r)
        self.assertEqual(r["title"], "WizLicSmall 1.0.0 Installer")
        self.assertEqual(r["log"], text)
        controls = {int(c["id"]): c for c in r.controls()}
        self.assertEqual(controls[IDC_TITLE]["text"], "Terms of use")
        self.assertEqual(controls[IDC_SUBTITLE]["text"], "Read the terms of WizLicSmall with care (100% of them).")
        # The captions set when the dialog opens, the button labels and the page's controls.
        expected = {
            IDC_ACCEPT: ("I agree", 1, 1, 0),
            IDOK: ("Onward", 1, 0, 0),
            IDCANCEL: ("Stop", 1, 1, 0),
            IDC_BACK: ("Go back", 0, 1, 0),
            IDC_BROWSE: ("Pick...", 0, 1, 0),
            IDC_DESKTOP_SHORTCUT: ("Icon on the desktop", 0, 1, 1),  # checked on every run
            IDC_PATH: (None, 0, 1, None),
            IDC_TEXT_FRAME: (None, 1, 1, None),
        }
        for cid, (caption, visible, enabled, checked) in expected.items():
            c = controls[cid]
            if caption is not None:
                self.assertEqual(c["text"], caption, cid)
            self.assertEqual((int(c["visible"]), int(c["enabled"])), (visible, enabled), cid)
            if checked is not None:
                self.assertEqual(int(c["checked"]), checked, cid)
        view = controls[IDC_TEXT_VIEW]
        self.assertIn(view["class"].lower(), ("richedit50w", "richedit20w"))
        # The rich edit drops WS_VSCROLL (0x00200000) while the text needs no scrolling.
        self.assertEqual(int(view["style"], 16) | 0x00200000, 0x50210844)
        self.assertEqual(r.exit, "0")

    def test_utf8_and_utf16_licenses_are_shown_in_their_characters_without_a_mark(self):
        # The page shows the text in the package's code page (1252 here); the builder
        # converts, and drops the byte-order mark that would show as "ï»¿" or "ÿþ".
        text = "Café crème – naïve terms.\r\n"
        for name, raw in [("Utf8", text.encode("utf-8")), ("Utf8Bom", b"\xef\xbb\xbf" + text.encode("utf-8")),
                          ("Utf16", b"\xff\xfe" + text.encode("utf-16-le"))]:
            with self.subTest(encoding=name):
                setup = self.installer(name, raw)
                r = h.prefix("win64").run_driver(setup, ["wait-dialog", "log", f"click:{IDCANCEL}"])
                self.assertIsNone(r.error, r)
                self.assertEqual(r["log"], text)

    def test_license_at_and_past_the_scratch_buffer_shown_whole(self):
        # Below 65,536 bytes the text goes through the scratch buffer, from there on through
        # a block of its own; both must arrive whole, with nothing left over from before.
        for size in (65535, 65536, 70001):
            with self.subTest(size=size):
                text = license_text(size)
                setup = self.installer(f"Big{size}", text)
                r = self.p.run_driver(setup, ["wait-dialog", "log", "dump", f"click:{IDCANCEL}"])
                self.assertIsNone(r.error, r)
                view = [c for c in r.controls() if c["id"] == str(IDC_TEXT_VIEW)][0]
                self.assertEqual(view["style"], "0x50210844")  # with its scroll bar now
                self.assertEqual(len(r["log"]), size)
                self.assertEqual(r["log"], text)
                self.assertEqual(r.exit, "0")

    def test_no_license_leaves_the_view_empty_and_accept_still_moves_on(self):
        setup = self.installer("None", None)
        self.assertIsNone(h.inspect(setup)["header"]["license_index"])
        steps = ["wait-dialog", "log", f"visible:{IDC_TEXT_VIEW}", f"click:{IDC_ACCEPT}", f"wait-visible:{IDC_PATH}",
                 f"text:{IDC_TITLE}", f"click:{IDCANCEL}"]
        r = self.p.run_driver(setup, steps)
        self.assertIsNone(r.error, r)
        self.assertEqual(r["log"], "")
        self.assertEqual(r[f"visible.{IDC_TEXT_VIEW}"], "1")
        self.assertEqual(r[f"text.{IDC_TITLE}"], "Where to")
        self.assertEqual(r.exit, "0")

    def test_rich_edit_fallback_and_none_at_all(self):
        # Without msftedit the view is riched20's window, with the same style; without either
        # the wizard runs with no text view at all and the license can still be accepted.
        setup = self.installer("Fallback", "Terms, the older way.")
        overrides = h.WINE_ENV["WINEDLLOVERRIDES"]
        r = self.p.run_driver(setup, ["wait-dialog", "log", "dump", f"click:{IDCANCEL}"],
                              env={"WINEDLLOVERRIDES": overrides + ";msftedit=d"})
        self.assertIsNone(r.error, r)
        view = [c for c in r.controls() if c["id"] == str(IDC_TEXT_VIEW)][0]
        self.assertEqual(view["class"].lower(), "richedit20w")
        self.assertEqual(int(view["style"], 16) | 0x00200000, 0x50210844)
        self.assertEqual(r["log"], "Terms, the older way.")
        self.assertEqual(r.exit, "0")

        r = self.p.run_driver(setup, ["wait-dialog", "dump", f"click:{IDC_ACCEPT}",
                                      f"wait-visible:{IDC_PATH}", "settle", f"enabled:{IDOK}", f"click:{IDCANCEL}"],
                              env={"WINEDLLOVERRIDES": overrides + ";msftedit,riched20=d"})
        self.assertIsNone(r.error, r)
        self.assertNotIn(str(IDC_TEXT_VIEW), [c["id"] for c in r.controls()])
        self.assertEqual(r[f"enabled.{IDOK}"], "1")
        self.assertEqual(r.exit, "0")

    def test_escape_ends_the_wizard_with_exit_code_0(self):
        setup = self.installer("Escape", "Terms.")
        r = self.p.run_driver(setup, ["wait-dialog", "activate", "key:Escape", "wait-exit"])
        self.assertIsNone(r.error, r)
        self.assertEqual(r.exit, "0")

    def test_planted_rich_edit_libraries_are_not_loaded(self):
        # A downloads folder may hold a DLL named like a system library; the text view's
        # library must come from the system folder, never from beside the installer.
        setup, work = self.installer("Planted", "Terms."), self.work
        planted = h.driver_exe().parents[1] / "planted_dll"
        for name in ("msftedit.dll", "riched20.dll"):
            shutil.copyfile(planted / name, work / name)
        r = self.p.run_driver(setup, ["wait-dialog", "log", f"click:{IDCANCEL}"], cwd=work)
        self.assertIsNone(r.error, r)
        self.assertEqual(r["log"], "Terms.")  # the real rich edit shows the text
        self.assertEqual(sorted(p.name for p in work.glob("*.loaded")), [])
        self.assertEqual(r.exit, "0")

    def test_planted_library_would_be_loaded_by_plain_name(self):
        # The fixture itself works: loaded by plain name from beside a program, it leaves its mark.
        work = self.work
        planted = h.driver_exe().parents[1] / "planted_dll"
        shutil.copyfile(planted / "msftedit.dll", work / "msftedit.dll")
        shutil.copyfile(planted / "planted_loader.exe", work / "loader.exe")
        proc = self.p.wine(work / "loader.exe", "msftedit", timeout=60)
        self.assertEqual(proc.returncode, 0, proc.stdout)
        self.assertTrue((work / "msftedit.dll.loaded").exists())


if __name__ == "__main__":
    h.run_tests()
