"""The README's pictures: scripts/screenshots builds the example installer and saves its
wizard pages through marrowby preview (which runs on a display and prefix of its own)."""
# ctest: TIMEOUT 900
# ctest: RESOURCE_LOCK disk_heavy
import hashlib
import os
import subprocess
import unittest

import harness as h


class Screenshots(unittest.TestCase):
    def test_every_page_is_saved_as_a_picture_of_the_wizard(self):
        out = h.workdir("screenshots-out")
        env = dict(os.environ, BUILD_DIR=str(h.marrowby().parent))
        proc = subprocess.run([str(h.source_dir() / "scripts" / "screenshots"), str(out)], env=env, capture_output=True,
                              text=True, timeout=800)
        self.assertEqual(proc.returncode, 0, proc.stdout + proc.stderr)
        names = [f"wizard-{p}.png" for p in h.WIZARD_PAGES] + ["wizard-destination-ja.png", "remover.png"]
        self.assertEqual(sorted(p.name for p in out.iterdir()), sorted(names))
        data = {name: (out / name).read_bytes() for name in names}
        sizes = {name: h.png_size(d) for name, d in data.items() if name.startswith("wizard-") and "-ja" not in name}
        # One window, cropped alike on every page: the dialog, not the whole screen. (The
        # Japanese dialog has a size of its own: its font sets the dialog units.)
        self.assertEqual(len(set(sizes.values())), 1, sizes)
        width, height = sizes["wizard-license.png"]
        self.assertTrue(400 < width < 1024 and 250 < height < 768, sizes)
        # The remover's window is a dialog of its own, smaller than the wizard.
        remover = h.png_size(data["remover.png"])
        self.assertTrue(300 < remover[0] < width and 150 < remover[1] < height, remover)
        # Seven different pictures, not one picture seven times.
        self.assertEqual(len({hashlib.sha256(d).digest() for d in data.values()}), len(names))


if __name__ == "__main__":
    h.run_tests()
