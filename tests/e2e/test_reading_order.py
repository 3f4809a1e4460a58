"""Right to left: for a Hebrew or an Arabic language the wizard is mirrored (the dialog and
its controls laid out right to left, the labels read right to left) but for the product's
icon, the path field and the text view, which is aligned right; an English wizard is not."""
import unittest

import harness as h
import install_helpers as i

WS_EX_LAYOUTRTL = 0x00400000
WS_EX_RTLREADING = 0x00002000
ES_RIGHT = 0x0002
IDC_ICON = h.control_id("IDC_ICON")

# The tests' own few texts in each language; the slots left out are English.
CASES = {
    "hebrew": (0x040D, {"next": "הבא >", "cancel": "ביטול",
                        "folder_exists": "התיקייה %s כבר קיימת. להתקין בה בכל זאת?"}, True),
    "arabic": (0x0401, {"next": "التالي >", "cancel": "إلغاء",
                        "folder_exists": "المجلد %s موجود بالفعل. هل تريد التثبيت فيه على أي حال؟"}, True),
    "english": (0x0409, {}, False),
}


def mirrored(value):
    return bool(int(value, 16) & WS_EX_LAYOUTRTL)


class ReadingOrder(i.E2ECase):
    work_name = "reading-order"
    product_name = "MarrowbyRtl"

    def check(self, name):
        langid, strings, rtl = CASES[name]
        self.product.dest_dir.mkdir()  # the folder question comes up
        m = self.manifest()
        m["language"] = [{"langid": langid, "name": name, "strings": strings}]
        setup = self.make_installer(f"{name}.exe", m)
        r = self.p.run_driver(setup, ["wait-dialog", "dump"] + i.to_destination(self.dest.rstrip("\\"))[1:] + [
            f"click:{i.IDOK}", "wait-msgbox", f"answer:{i.IDNO}", f"click:{i.IDCANCEL}", "wait-exit"])
        self.assertIsNone(r.error, r)
        controls = {int(c["id"]): c for c in r.controls()}
        self.assertEqual(mirrored(r["dump.dialog_exstyle"]), rtl, r)
        # The labels are mirrored and read right to left.
        for control in (i.IDOK, i.IDCANCEL, i.IDC_ACCEPT, i.IDC_TITLE, i.IDC_SUBTITLE, i.IDC_BROWSE):
            exstyle = int(controls[control]["exstyle"], 16)
            self.assertEqual(bool(exstyle & WS_EX_LAYOUTRTL), rtl, (control, controls[control]))
            self.assertEqual(bool(exstyle & WS_EX_RTLREADING), rtl, (control, controls[control]))
        # A path reads left to right everywhere; the icon is the product's, not turned round;
        # the text view is aligned right instead of mirrored.
        for control in (i.IDC_PATH, IDC_ICON, i.IDC_TEXT_VIEW):
            self.assertFalse(mirrored(controls[control]["exstyle"]), (control, controls[control]))
        self.assertEqual(bool(int(controls[i.IDC_TEXT_VIEW]["style"], 16) & ES_RIGHT), rtl, controls[i.IDC_TEXT_VIEW])
        # The frame around it and the progress bar are mirrored with the dialog.
        self.assertEqual(mirrored(controls[i.IDC_TEXT_FRAME]["exstyle"]), rtl, controls[i.IDC_TEXT_FRAME])
        # The prompt speaks the language. Its MB_RTLREADING | MB_RIGHT leave no trace that
        # Wine 8 shows (the driver prints the box's styles: neither mirrored nor SS_RIGHT).
        if strings:
            self.assertEqual(r["msgbox.text"], strings["folder_exists"].replace("%s", self.dest))

    def test_hebrew(self):
        self.check("hebrew")

    def test_arabic(self):
        self.check("arabic")

    def test_english_is_not_mirrored(self):
        self.check("english")

if __name__ == "__main__":
    h.run_tests()
