"""marrowby preview: a PNG of every wizard page for each language of an installer, taken
under Wine and Xvfb in a scratch prefix and on a display that the preview makes itself
(not the harness's), and its refusals."""
# ctest: TIMEOUT 900
# ctest: RESOURCE_LOCK disk_heavy
import hashlib
import os
import subprocess
import unittest

import harness as h


def preview(setup, out, *args, env=None):
    return subprocess.run([str(h.marrowby()), "preview", str(setup), "-o", str(out), *args], capture_output=True,
                          text=True, timeout=600, env=env)


def manifest(name, languages, license=True):
    m = h.basic_manifest(name)
    m["package"] = {"languages": languages}
    del m["language"]
    if license:
        m["license"] = {"file": "LICENSE.txt"}
    return m


LICENSE = {"LICENSE.txt": "The terms.\n\nUse it as you like.\n"}


def payload(name):
    """The main program and a thousand small files: an install long enough for the installing
    page to be held on the first try on a busy machine too, where stopping the installer
    waits for the scheduler and a lone program can be installed between two slices."""
    return {name + ".exe": h.testapp(), **h.many_files(1000, 10)}


class Preview(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.work = h.workdir("preview")
        cls.setup = cls.work / "three.exe"
        h.build_installer(manifest("PreviewThree", ["en", "de", "ja"]), cls.setup, payload=payload("PreviewThree"),
                          files=LICENSE)

    def pictures(self, folder):
        """{page: (width, height, sha256)} of a language's PNGs, each checked to be one."""
        out = {}
        for png in sorted(folder.iterdir()):
            self.assertRegex(png.name, r"^wizard-[a-z]+\.png$")
            data = png.read_bytes()
            out[png.name[7:-4]] = (*h.png_size(data), hashlib.sha256(data).hexdigest())
        return out

    def test_every_page_of_every_language(self):
        out = self.work / "all"
        proc = preview(self.setup, out)
        self.assertEqual(proc.returncode, 0, proc.stdout + proc.stderr)
        self.assertEqual(sorted(p.name for p in out.iterdir()), ["de", "en", "ja"])
        shots = {lang: self.pictures(out / lang) for lang in ("en", "de", "ja")}
        for lang, pages in shots.items():
            with self.subTest(lang=lang):
                self.assertEqual(sorted(pages), sorted(h.WIZARD_PAGES))
                # One window on every page: the dialog's own size, not the screen's.
                sizes = {(w, hgt) for w, hgt, _ in pages.values()}
                self.assertEqual(len(sizes), 1, pages)
                width, height = sizes.pop()
                self.assertTrue(400 < width < 1024 and 250 < height < 768, (width, height))
                # Five pages, not one picture five times: the installing page is not the done page.
                self.assertEqual(len({d for _, _, d in pages.values()}), len(h.WIZARD_PAGES), pages)
        for page in h.WIZARD_PAGES:
            with self.subTest(page=page):
                self.assertEqual(len({shots[lang][page][2] for lang in shots}), 3, page)
        self.assertIn("LC_ALL=ja_JP.UTF-8", proc.stdout)
        self.assertNotIn("too fast", proc.stdout + proc.stderr)

    def test_one_language(self):
        out = self.work / "de"
        proc = preview(self.setup, out, "--lang", "de")
        self.assertEqual(proc.returncode, 0, proc.stdout + proc.stderr)
        self.assertEqual([p.name for p in out.iterdir()], ["de"])
        self.assertEqual(sorted(self.pictures(out / "de")), sorted(h.WIZARD_PAGES))

    def test_no_license_and_a_language_without_a_locale(self):
        # Afrikaans: no locale of the table shows it, so it is skipped, by name.
        m = manifest("PreviewPlain", ["en"], license=False)
        m["language"] = [{"langid": 0x0436, "name": "Afrikaans"}]
        setup = h.build_installer(m, self.work / "plain.exe", payload=payload("PreviewPlain"))
        out = self.work / "plain"
        proc = preview(setup, out)
        # A language skipped makes the preview incomplete: exit 1, the others' pages saved.
        self.assertEqual(proc.returncode, 1, proc.stdout + proc.stderr)
        self.assertIn("0x0436", proc.stderr)
        self.assertIn("skipped", proc.stderr)
        self.assertEqual([p.name for p in out.iterdir()], ["en"])
        # The wizard shows the license page, its text view empty, and so does the preview.
        self.assertEqual(sorted(self.pictures(out / "en")), sorted(h.WIZARD_PAGES))

    def test_registry_64bit(self):
        # Each language's runs forget the installation in the view it was registered in:
        # the failed page's run is a fresh install again.
        m = manifest("PreviewWide", ["en"], license=False)
        m["package"]["registry_64bit"] = True
        setup = h.build_installer(m, self.work / "wide.exe", payload=payload("PreviewWide"))
        out = self.work / "wide"
        proc = preview(setup, out)
        self.assertEqual(proc.returncode, 0, proc.stdout + proc.stderr)
        self.assertEqual(sorted(self.pictures(out / "en")), sorted(h.WIZARD_PAGES))

    def test_locales_the_host_lacks(self):
        # A `locale` that lists English and Swedish only: German is skipped, naming the
        # locale to generate. Swedish is listed but missing: under it Wine cannot write a
        # name outside ASCII, the install fails, and the run stops at the done page with
        # what the wizard showed.
        if "sv_se.utf8" in subprocess.run(["locale", "-a"], capture_output=True, text=True).stdout.lower():
            self.skipTest("this host has sv_SE.UTF-8")
        bare = self.work / "locale-bin"
        bare.mkdir(exist_ok=True)
        fake = bare / "locale"
        fake.write_text("#!/bin/sh\nprintf 'C\\nPOSIX\\nen_US.utf8\\nsv_SE.utf8\\n'\n")
        fake.chmod(0o755)
        m = manifest("PreviewLocales", ["en", "de"], license=False)
        m["language"] = [{"langid": 0x041D, "name": "Svenska"}]
        setup = h.build_installer(m, self.work / "locales.exe",
                                  payload={"PreviewLocales.exe": h.testapp(), "Grüße.txt": "hej"})
        out = self.work / "locales"
        proc = preview(setup, out, env=dict(os.environ, PATH=f"{bare}:{os.environ['PATH']}"))
        self.assertEqual(proc.returncode, 1, proc.stdout + proc.stderr)
        self.assertIn("de (0x0407) is skipped: this host has no locale de_DE.UTF-8", proc.stderr)
        self.assertIn("localedef -i de_DE -f UTF-8 de_DE.UTF-8", proc.stderr)
        # (A failure that quick may already end the installing page's run.)
        self.assertRegex(proc.stderr, r'\bsv: the (installing|done) page was not reached in time: the wizard showed '
                                      r'"[^"]+", its log ending "[^"]+Gr\u00fc\u00dfe\.txt[^"]*"')
        self.assertNotIn("wait-visible", proc.stderr)
        # Swedish is a built-in language: its folder has the tag.
        self.assertEqual(sorted(p.name for p in out.iterdir()), ["en", "sv"])
        self.assertEqual(sorted(self.pictures(out / "en")), sorted(h.WIZARD_PAGES))
        # It ended at once: no failed page was tried.
        shown = self.pictures(out / "sv")
        self.assertIn("destination", shown)
        self.assertNotIn("done", shown)
        self.assertNotIn("failed", shown)

    def test_refusals(self):
        # Without Wine on PATH, and with a fontconfig that finds no font (an fc-list that
        # prints nothing): the messages say what to install.
        bare = self.work / "bare-bin"
        bare.mkdir(exist_ok=True)
        fc_list = bare / "fc-list"
        fc_list.write_text("#!/bin/sh\nexit 0\n")
        fc_list.chmod(0o755)
        no_wine = dict(os.environ, PATH=str(bare))
        cases = [
            # args, env, exit status, what stderr must say
            (["--lang", "xx"], None, 2, ["--lang xx", "LANGID"]),
            (["--lang", "0x0C0A"], None, 1, ["no language 0x0C0A", "en (0x0409), de (0x0407), ja (0x0411)"]),
            ([], no_wine, 1, ["wine is not installed", "apt-get install wine wine32:i386 xvfb",
                              "dpkg --add-architecture i386", "fonts-noto-cjk", "ja pages"]),
        ]
        for args, env, status, says in cases:
            with self.subTest(args=args, no_wine=env is not None):
                out = self.work / "refused"
                proc = preview(self.setup, out, *args, env=env)
                self.assertEqual(proc.returncode, status, proc.stdout + proc.stderr)
                for text in says:
                    self.assertIn(text, proc.stderr)
                self.assertFalse(out.exists())
        # Thai, Hebrew and Arabic are not in the CJK package, nor in Wine's fonts. A host
        # with Noto's Thai font alone (an fc-list that finds a family for the bare language
        # and nothing more) still draws boxes: Noto Sans Thai has no Latin letters.
        noto_only = self.work / "noto-bin"
        noto_only.mkdir(exist_ok=True)
        (noto_only / "fc-list").write_text('#!/bin/sh\ncase "$1" in :lang=th) echo "Noto Sans Thai";; esac\n')
        (noto_only / "fc-list").chmod(0o755)
        # And one with the fonts the pages need: fonts-tlwg-loma-ttf, fonts-noto-core.
        fonts_in = self.work / "fonts-bin"
        fonts_in.mkdir(exist_ok=True)
        (fonts_in / "fc-list").write_text(
            '#!/bin/sh\ncase "$1" in :lang=th:charset=41|:lang=he|:lang=ar) echo "A family";; esac\n')
        (fonts_in / "fc-list").chmod(0o755)
        scripts = h.build_installer(manifest("PreviewScripts", ["en", "th", "he", "ar"], license=False),
                                    self.work / "scripts.exe", payload={"PreviewScripts.exe": h.testapp()})
        thai = ("no font for th was found (fc-list :lang=th:charset=41): the th pages need a Thai font with Latin "
                "letters; on Debian: apt-get install fonts-tlwg-loma-ttf")
        hebrew = ("no font for he was found (fc-list :lang=he): the he pages need a Hebrew font; on Debian: apt-get "
                  "install fonts-noto-core")
        arabic = ("no font for ar was found (fc-list :lang=ar): the ar pages need an Arabic font; on Debian: apt-get "
                  "install fonts-noto-core")
        for bin_dir, warned in ((bare, [thai, hebrew, arabic]), (noto_only, [thai, hebrew, arabic]), (fonts_in, [])):
            with self.subTest(fc_list=bin_dir.name):
                proc = preview(scripts, self.work / "refused", env=dict(os.environ, PATH=str(bin_dir)))
                # Refused for want of Wine all the same: the warnings come before.
                self.assertEqual(proc.returncode, 1, proc.stdout + proc.stderr)
                self.assertIn("wine is not installed", proc.stderr)
                for text in warned:
                    self.assertIn(text, proc.stderr)
                self.assertEqual(proc.stderr.count("no font for"), len(warned), proc.stderr)
                self.assertNotIn("CJK", proc.stderr)


if __name__ == "__main__":
    h.run_tests()
