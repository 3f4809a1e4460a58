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
        lines = proc.stdout.splitlines()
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
