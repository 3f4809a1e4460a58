"""The screenshot script of the README's main job: it saves every wizard page as a PNG of
the wizard's window. It runs on a display and prefix of its own (under the build folder),
so the other tests' windows cannot get into its pictures."""
# ctest: TIMEOUT 900
import hashlib
import os
import subprocess
import unittest
from pathlib import Path

import harness as h

ROOT = Path(__file__).resolve().parents[2]
PAGES = ("license", "destination", "installing", "done", "failed")
PNG_SIGNATURE = b"\x89PNG\r\n\x1a\n"


class Screenshots(unittest.TestCase):
    def test_every_page_is_saved_as_a_picture_of_the_wizard(self):
        out = h.workdir("screenshots-out")
        env = dict(os.environ, BUILD_DIR=str(h.marrowby().parent))
        proc = subprocess.run([str(ROOT / "scripts" / "screenshots"), str(out)], env=env, capture_output=True,
                              text=True, timeout=800)
        self.assertEqual(proc.returncode, 0, proc.stdout + proc.stderr)
        self.assertNotIn("not reached", proc.stdout)
        self.assertEqual(sorted(p.name for p in out.iterdir()), sorted(f"wizard-{p}.png" for p in PAGES))
        sizes, digests = {}, {}
        for page in PAGES:
            png = out / f"wizard-{page}.png"
            data = png.read_bytes()
            self.assertEqual(data[:8], PNG_SIGNATURE, page)
            size = subprocess.run(["identify", "-format", "%w %h", str(png)], capture_output=True, text=True,
                                  check=True).stdout.split()
            sizes[page] = tuple(map(int, size))
            digests[page] = hashlib.sha256(data).hexdigest()
        # One window, cropped alike on every page: the dialog, not the whole screen.
        self.assertEqual(len(set(sizes.values())), 1, sizes)
        width, height = sizes["license"]
        self.assertTrue(400 < width < 1024 and 250 < height < 768, sizes)
        # Five different pages, not one picture five times.
        self.assertEqual(len(set(digests.values())), len(PAGES), digests)


if __name__ == "__main__":
    unittest.main(verbosity=2)
