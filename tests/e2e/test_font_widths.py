"""The builder's width tables against Wine: the checked-in tables are the ones
font-metrics.exe measures now, and the builder's estimate of every built-in text
(marrowby languages --fit) is what Wine measures for the whole text: its width on one
line, and the lines the static control's word wrap makes of it.

With MARROWBY_WRITE_FONT_WIDTHS=1 the first test writes the tables instead
(scripts/font-widths)."""
# ctest: TIMEOUT 600
import collections
import os
import subprocess
import unittest

import font_widths
import harness as h

TABLES = h.source_dir() / "tools" / "marrowby" / "manifest" / "font_widths.inc"


class FontWidths(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.prefix = h.prefix("win64")

    def test_the_tables_are_the_ones_wine_measures(self):
        made = font_widths.generate(self.prefix)
        if os.environ.get("MARROWBY_WRITE_FONT_WIDTHS") == "1":
            TABLES.write_text(made, encoding="utf-8")
            return
        # A change of Wine or of the fonts the machine has changes the tables: scripts/font-widths.
        self.assertEqual(TABLES.read_text(encoding="utf-8"), made,
                         "the width tables are out of date; run scripts/font-widths and look at the change")

    def fit_rows(self):
        proc = subprocess.run([str(h.marrowby()), "languages", "--fit", "--stub", str(h.stub())],
                              capture_output=True, text=True, timeout=120)
        lines = proc.stdout.split("\n")  # not splitlines(): a text's line break is U+2028
        self.assertEqual(lines[0].split("\t")[:3], ["tag", "locale", "slot"], proc.stdout + proc.stderr)
        rows = [dict(zip(lines[0].split("\t"), line.split("\t"))) for line in lines[1:] if "\t" in line]
        self.assertTrue(any(r["tag"] == "en" for r in rows), proc.stdout)
        return rows

    def measure(self, locale, requests):
        """font-metrics measure in a locale: [(extent, lines)] for [(font, width, text)]."""
        text = "".join(f"{font} {width} {t}\n" for font, width, t in requests)
        proc = subprocess.run(["wine", str(font_widths.font_metrics()), "measure"], input=text.encode("utf-8"),
                              capture_output=True, env={**self.prefix.env(), "LC_ALL": locale + ".UTF-8"},
                              timeout=600)  # a hang guard: a clean clone's first run at load 15 took over 120 s
        self.assertEqual(proc.returncode, 0, proc.stderr.decode(errors="replace"))
        numbers = [int(n) for n in proc.stdout.split()]
        self.assertEqual(len(numbers), 2 * len(requests))
        return list(zip(numbers[::2], numbers[1::2]))

    def missing(self, locale, requests):
        """font-metrics missing in a locale: [(characters without a glyph, face)] for [(font, text)]."""
        text = "".join(f"{font} {t}\n" for font, t in requests)
        proc = subprocess.run(["wine", str(font_widths.font_metrics()), "missing"], input=text.encode("utf-8"),
                              capture_output=True, env={**self.prefix.env(), "LC_ALL": locale + ".UTF-8"},
                              timeout=600)
        self.assertEqual(proc.returncode, 0, proc.stderr.decode(errors="replace"))
        lines = proc.stdout.decode("utf-8").replace("\r\n", "\n").splitlines()
        self.assertEqual(len(lines), len(requests))
        return [(int(line.split(" ", 1)[0]), line.split(" ", 1)[1]) for line in lines]

    def test_no_text_comes_out_as_boxes(self):
        # Under Thai the dialog's font had no Latin letters, under Hebrew the text view's:
        # the product name, a path, "<", ">" and an English license came out as boxes.
        # Every font of the wizard draws Latin text, and each font every built-in text it shows.
        # The first group's own texts are left out: it also measures languages that are
        # shown under locales of their own (Vietnamese's titles, under vi_VN, come out in
        # another font than en_US's).
        latin = "Mapmaker 1.0.0 - License Agreement: C:\\Program Files (x86)\\Mapmaker < > ... (c) 2026"
        texts = collections.defaultdict(set)
        for row in self.fit_rows():
            if row["locale"] != font_widths.LOCALES[0]:
                texts[row["locale"]].add((row["font"], row["text"]))
        self.assertEqual(sorted(texts), sorted(font_widths.LOCALES[1:]))
        for locale in font_widths.LOCALES:
            requests = [(font, latin) for font in ("dialog", "title", "view")] + sorted(texts[locale])
            for (font, text), (missing, face) in zip(requests, self.missing(locale, requests)):
                with self.subTest(locale=locale, font=font, text=text):
                    self.assertEqual(missing, 0, face)

    def test_every_estimate_is_what_wine_measures(self):
        by_locale = collections.defaultdict(list)
        for row in self.fit_rows():
            by_locale[row["locale"]].append(row)
        for locale, rows in by_locale.items():
            requests = []
            for r in rows:
                if r["lines"] == "1":
                    requests.append((r["font"], 0, r["text"]))
                else:  # wrapped at the room, and at the narrowest width the estimate allows
                    requests += [(r["font"], int(r["room"]), r["text"]), (r["font"], int(r["needs"]), r["text"])]
            measured = iter(self.measure(locale, requests))
            for r in rows:
                with self.subTest(locale=locale, tag=r["tag"], slot=r["slot"]):
                    if r["lines"] == "1":
                        extent, _ = next(measured)
                        self.assertLessEqual(abs(int(r["needs"]) - extent), max(1, extent // 50), (r, extent))
                    else:
                        (_, at_room), (_, at_need) = next(measured), next(measured)
                        self.assertEqual(int(r["wraps"]), at_room, r)
                        self.assertLessEqual(at_need, int(r["lines"]), r)


if __name__ == "__main__":
    h.run_tests()
