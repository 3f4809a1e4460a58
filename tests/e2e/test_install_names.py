"""Names and license text in other languages. Built in UTF-8 (the default code page), they
install and show the same whatever the machine's ANSI code page: Cyrillic under
LC_ALL=ja_JP.UTF-8 (Wine's ANSI code page is then 932), Japanese under the prefix's default
(1252). The files must land under their own names, the license page must show the text
as written."""

import harness as h
import install_helpers as i
from install_helpers import E2ECase

CASES = [
    # (what, the user's locale (None: the prefix's default), names, license text)
    ("Cyrillic under 932", "ja_JP.UTF-8", ["Документы\\Отчёт за год.txt", "Привет.txt", "ЁЖИК\\ёжик.dat"],
     "Лицензионное соглашение.\r\nИспользуйте на здоровье: «так» — и только так."),
    # 表 and ソ end in a 0x5C byte in 932: in UTF-8 nothing can be taken for a backslash.
    ("Japanese under 1252", None, ["資料\\報告書.txt", "表示.txt", "ソフト\\設定.ini"],
     "使用許諾契約書\r\n本ソフトウェアを自由にお使いください。"),
]


class Names(E2ECase):
    work_name = "install-names"
    product_name = "Names"

    def test_names_and_license_in_another_code_page(self):
        for n, (what, locale, names, license) in enumerate(CASES):
            with self.subTest(what):
                payload = {self.main: h.testapp()}
                payload.update({name: f"{n}:{name}".encode("utf-8") for name in names})
                manifest = self.manifest()
                manifest["license"] = {"file": "LICENSE.txt"}
                setup = self.make_installer(f"names{n}.exe", manifest, payload=payload,
                                            files={"LICENSE.txt": license.encode("utf-8")})
                steps = ["wait-dialog", "log"] + i.fresh_install(self.dest)[1:] + i.finish()
                r = self.p.run_driver(setup, steps, env={"LC_ALL": locale} if locale else None)
                self.assertIsNone(r.error, r)
                self.assertEqual(r["log"], license)
                for name in names:
                    path = self.product.file(name)
                    self.assertTrue(path.is_file(), f"{path} is missing; the folder holds "
                                    f"{sorted(str(p) for p in self.product.dest_dir.rglob('*'))}")
                    self.assertEqual(path.read_bytes(), f"{n}:{name}".encode("utf-8"))
                top = sorted(p.name for p in self.product.dest_dir.iterdir())
                self.assertEqual(top, sorted({name.split("\\")[0] for name in names} | {self.main}))
                self.product.clean()


if __name__ == "__main__":
    h.run_tests()
