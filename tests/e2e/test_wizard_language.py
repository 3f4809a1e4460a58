"""The wizard speaks the package language that best fits the user's default language:
an exact match anywhere, else the first one with the same primary language, else language
0. Wine 8.0 takes the user's language from LC_ALL (LANG alone is not enough when the
host has no such locale installed)."""
import tomllib

import harness as h
from install_helpers import (IDC_ACCEPT, IDC_BROWSE, IDC_DESKTOP_SHORTCUT, IDC_SUBTITLE, IDC_TITLE, IDCANCEL, IDOK,
                             E2ECase)

LANGUAGES = [(0x0409, "English"), (0x0C07, "Deutsch (Österreich)"), (0x0407, "Deutsch")]


def language(langid, name):
    return {"langid": langid, "name": name,
            "strings": {"license_title": f"Title {langid:04X}", "next": f"Next {langid:04X}",
                        "window_title": f"%s [{langid:04X}]"}}


class Language(E2ECase):
    work_name = "wizard-lang"

    def installer(self, name, languages):
        manifest = h.basic_manifest(name)
        manifest["language"] = [language(*l) for l in languages]
        return self.make_installer(f"{name.lower()}.exe", manifest)

    def test_best_matching_language(self):
        three = ("WizLangThree", self.installer("WizLangThree", LANGUAGES))
        two = ("WizLangTwo", self.installer("WizLangTwo", [(0x0409, "English (US)"), (0x0809, "English (UK)")]))
        cases = [
            # user's locale, installer, the language it must show
            ("de_DE.UTF-8", three, 0x0407),  # exact match at 2 beats the primary match at 1
            ("de_CH.UTF-8", three, 0x0C07),  # 0x0807: the first primary-language match
            ("de_AT.UTF-8", three, 0x0C07),  # exact
            ("ja_JP.UTF-8", three, 0x0409),  # nothing shares its primary language: language 0
            ("en_US.UTF-8", two, 0x0809),    # language 0 is never compared, only fallen back to
            ("fr_FR.UTF-8", two, 0x0409),
        ]
        for locale, (product, setup), shown in cases:
            with self.subTest(locale=locale, product=product):
                r = self.p.run_driver(setup, ["wait-dialog", f"text:{IDC_TITLE}", f"text:{IDOK}", "title",
                                              f"click:{IDCANCEL}"], env={"LC_ALL": locale})
                self.assertIsNone(r.error, r)
                self.assertEqual(r[f"text.{IDC_TITLE}"], f"Title {shown:04X}")
                self.assertEqual(r[f"text.{IDOK}"], f"Next {shown:04X}")
                self.assertEqual(r["title"], f"{product} 1.0.0 [{shown:04X}]")
                self.assertEqual(r.exit, "0")

    def test_one_language_is_always_shown(self):
        setup = self.installer("WizLangOne", [(0x0407, "Deutsch")])
        for locale in ("en_US.UTF-8", "de_DE.UTF-8"):
            with self.subTest(locale=locale):
                r = self.p.run_driver(setup, ["wait-dialog", f"text:{IDC_TITLE}", f"click:{IDCANCEL}"],
                                      env={"LC_ALL": locale})
                self.assertIsNone(r.error, r)
                self.assertEqual(r[f"text.{IDC_TITLE}"], "Title 0407")

    def test_built_in_languages_under_their_locale(self):
        # Picked by tag, with no text of the manifest's own: every caption of the license page
        # must be the builder's translation. One locale of each script at least; some reach
        # their language through its primary language (ar_EG, zh_SG), the order the builder
        # gives the sections (a Portuguese LANGID other than Brazil's) or a copy under their
        # own LANGID (zh_HK beside Simplified).
        manifest = h.basic_manifest("WizLangBuiltIn")
        manifest["package"]["languages"] = ["en", "de", "pt-BR", "pt-PT", "ja", "ru", "uk", "el", "th", "he", "ar",
                                            "zh-TW", "zh-CN"]
        del manifest["language"]
        setup = self.make_installer("wizlangbuiltin.exe", manifest)
        product = "WizLangBuiltIn"
        cases = [
            ("de_DE.UTF-8", "de"), ("pt_PT.UTF-8", "pt-PT"), ("pt_BR.UTF-8", "pt-BR"),  # Latin
            ("ru_RU.UTF-8", "ru"), ("uk_UA.UTF-8", "uk"),  # Cyrillic
            ("el_GR.UTF-8", "el"), ("th_TH.UTF-8", "th"), ("he_IL.UTF-8", "he"), ("ar_EG.UTF-8", "ar"),
            ("ja_JP.UTF-8", "ja"), ("zh_TW.UTF-8", "zh-TW"), ("zh_HK.UTF-8", "zh-TW"), ("zh_SG.UTF-8", "zh-CN"),  # Han
        ]
        for locale, tag in cases:
            strings = tomllib.loads((h.source_dir() / "tools" / "marrowby" / "languages" / f"{tag}.toml").read_text(
                encoding="utf-8"))["strings"]
            expected = {
                "title": strings["window_title"].replace("%s", f"{product} 1.0.0"),
                f"text.{IDC_TITLE}": strings["license_title"],
                f"text.{IDC_SUBTITLE}": strings["license_subtitle"].replace("%s", product),
                f"text.{IDC_ACCEPT}": strings["accept"],
                f"text.{IDOK}": strings["next"],
                f"text.{IDCANCEL}": strings["cancel"],
                f"text.{IDC_BROWSE}": strings["browse"],
                f"text.{IDC_DESKTOP_SHORTCUT}": strings["desktop_shortcut"],
            }
            with self.subTest(locale=locale):
                steps = [f"text:{k.split('.')[1]}" for k in expected if k != "title"]
                r = self.p.run_driver(setup, ["wait-dialog", "title", *steps, f"click:{IDCANCEL}"],
                                      env={"LC_ALL": locale})
                self.assertIsNone(r.error, r)
                self.assertEqual({k: r[k] for k in expected}, expected)


if __name__ == "__main__":
    h.run_tests()
