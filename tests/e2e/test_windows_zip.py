"""The Windows release archive: unpacked into a folder of its own, its marrowby.exe, under
Wine, finds the stub and the translations beside it and builds the example it ships into
the installer the Linux builder makes of it; the archive holds the manual, the package
configuration and the licence of everything marrowby.exe links in."""
import os
import shutil
import subprocess
import unittest
import zipfile
from pathlib import Path

import harness as h

EPOCH = "1700000000"
LICENSES_GCC = "gcc-runtime-libstdc++-libgcc.txt"
LICENSES = {"marrowby.txt", LICENSES_GCC, "mingw-w64-winpthreads.txt", "liblzma.txt",
            "tomlplusplus.txt", "cli11.txt"}


class WindowsZip(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.p = h.prefix("win64")
        cls.work = h.workdir("windows-zip")
        archive = h._env_path("MARROWBY_WINDOWS_ZIP")
        with zipfile.ZipFile(archive) as z:
            cls.names = z.namelist()
            z.extractall(cls.work)
        cls.root = cls.work / archive.stem

    def test_it_holds_the_builder_its_data_the_manual_and_the_licences(self):
        root = self.root.name
        self.assertTrue(all(n.startswith(root + "/") for n in self.names), self.names)
        for name in ("marrowby.exe", "stub.exe", "uninstall.exe", "languages/de.toml", "README.md", "MANIFEST.md",
                     "examples/hello/marrowby.toml", "cmake/MarrowbyConfig.cmake",
                     "cmake/MarrowbyConfigVersion.cmake"):
            self.assertIn(f"{root}/{name}", self.names)
        self.assertEqual({Path(n).name for n in self.names if n.startswith(f"{root}/licenses/")}, LICENSES)
        self.assertIn("GCC RUNTIME LIBRARY EXCEPTION", (self.root / "licenses" / LICENSES_GCC).read_text())
        self.assertEqual((self.root / "stub.exe").read_bytes(), h.stub().read_bytes())

    def test_its_builder_builds_the_example_it_ships(self):
        example = self.work / "example"
        shutil.copytree(self.root / "examples" / "hello", example)
        (example / "payload").mkdir()
        shutil.copyfile(h.testapp(), example / "payload" / "Hello.exe")
        ours = self.work / "linux" / "HelloSetup.exe"  # the same name: it goes into the version block
        ours.parent.mkdir()
        env = {"SOURCE_DATE_EPOCH": EPOCH}
        built = subprocess.run([str(h.marrowby()), "build", str(example / "marrowby.toml"), "-o", str(ours), "-q"],
                               capture_output=True, timeout=300, env={**os.environ, **env})
        self.assertEqual(built.returncode, 0, built.stderr)
        theirs = self.work / "HelloSetup.exe"
        r = self.p.wine(self.root / "marrowby.exe", "build", h.win_path(example / "marrowby.toml"), "-o",
                        h.win_path(theirs), timeout=300,
                        env={**env, "MARROWBY_STUB": "", "MARROWBY_LANGUAGES": ""})
        self.assertEqual(r.returncode, 0, r.stderr.decode())
        self.assertIn("32 languages", r.stdout.decode())
        self.assertEqual(theirs.read_bytes(), ours.read_bytes())
        r = self.p.wine(self.root / "marrowby.exe", "verify", h.win_path(theirs), timeout=120,
                        env={"MARROWBY_STUB": ""})
        self.assertEqual(r.returncode, 0, r.stderr.decode())
        self.assertNotIn("not compared", r.stderr.decode())  # it found the stub beside it to compare with

if __name__ == "__main__":
    h.run_tests()
