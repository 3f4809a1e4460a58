"""The README's pictures: scripts/screenshots builds the example installer and saves its
wizard pages through marrowby preview (which runs on a display and prefix of its own)."""
# ctest: TIMEOUT 900
# ctest: RESOURCE_LOCK disk_heavy
import hashlib
import os
import struct
import subprocess
import unittest
from pathlib import Path

import harness as h

ROOT = Path(__file__).resolve().parents[2]
PAGES = ("license", "destination", "installing", "done", "failed")
PNG_SIGNATURE = b"\x89PNG\r\n\x1a\n"


def png_size(data):
    """Width and height from the PNG's IHDR chunk, the first after the signature."""
    assert data[:8] == PNG_SIGNATURE and data[12:16] == b"IHDR", data[:16]
    return struct.unpack(">II", data[16:24])


class Screenshots(unittest.TestCase):
    def test_every_page_is_saved_as_a_picture_of_the_wizard(self):
        out = h.workdir("screenshots-out")
        env = dict(os.environ, BUILD_DIR=str(h.marrowby().parent))
        proc = subprocess.run([str(ROOT / "scripts" / "screenshots"), str(out)], env=env, capture_output=True,
                              text=True, timeout=800)
        self.assertEqual(proc.returncode, 0, proc.stdout + proc.stderr)
        names = [f"wizard-{p}.png" for p in PAGES] + ["wizard-destination-ja.png"]
        self.assertEqual(sorted(p.name for p in out.iterdir()), sorted(names))
        data = {name: (out / name).read_bytes() for name in names}
        sizes = {name: png_size(d) for name, d in data.items() if "-ja" not in name}
        # One window, cropped alike on every page: the dialog, not the whole screen. (The
        # Japanese dialog has a size of its own: its font sets the dialog units.)
        self.assertEqual(len(set(sizes.values())), 1, sizes)
        width, height = sizes["wizard-license.png"]
        self.assertTrue(400 < width < 1024 and 250 < height < 768, sizes)
        # Six different pictures, not one picture six times.
        self.assertEqual(len({hashlib.sha256(d).digest() for d in data.values()}), len(names))


if __name__ == "__main__":
    h.run_tests()
