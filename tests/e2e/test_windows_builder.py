"""marrowby.exe, the builder for Windows, run under Wine in the x64 prefix beside the Linux
builder: with SOURCE_DATE_EPOCH both turn the example product into the same bytes, from a
folder with a non-ASCII name; they read installers back alike; preview refuses on Windows."""
import json
import os
import re
import shutil
import subprocess
import unittest
from pathlib import Path

import harness as h

EPOCH = "1700000000"
# A folder name outside every ANSI code page, so that only a wide command line and
# UTF-16 paths reach it; and a product file named likewise.
FOLDER = "Ünïcødé 例 Ωμέγα"
WIDE_FILE = "données/日本語 Файл.txt"


def windows_builder():
    return h._env_path("MARROWBY_WINDOWS_BIN")


def lay_out_example(folder):
    """The example product as scripts/example lays it out, plus one file with a wide name."""
    shutil.copytree(h.source_dir() / "examples" / "hello", folder)
    payload = folder / "payload"
    (payload / "tests").mkdir(parents=True)
    shutil.copyfile(h.testapp(), payload / "Hello.exe")
    (payload / "Hello.pdb").write_text("debug symbols: not for the installer")
    (payload / "tests" / "smoke.txt").write_text("a test: not for the installer")
    wide = payload / WIDE_FILE
    wide.parent.mkdir()
    wide.write_text("named in three scripts")
    return folder / "marrowby.toml"


def linux(*args, env=None):
    return subprocess.run([str(h.marrowby()), *map(str, args)], capture_output=True, timeout=300,
                          env={**os.environ, **(env or {})})


def windows(prefix, *args, env=None):
    # The stub and the translations come from beside marrowby.exe, not from the Linux
    # build's variables.
    clean = {"MARROWBY_STUB": "", "MARROWBY_LANGUAGES": ""}
    return prefix.wine(windows_builder(), *args, timeout=300, env={**clean, **(env or {})})


def tree(folder):
    """{relative path: (bytes, modification time in 100 ns steps)} of every file below folder."""
    out = {}
    for path in sorted(Path(folder).rglob("*")):
        if path.is_file():
            out[path.relative_to(folder).as_posix()] = (path.read_bytes(), path.stat().st_mtime_ns // 100)
    return out


class WindowsBuilder(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.p = h.prefix("win64")
        cls.work = h.workdir("windows-builder")
        cls.manifest = lay_out_example(cls.work / FOLDER)

    def test_both_builders_write_the_same_installer(self):
        env = {"SOURCE_DATE_EPOCH": EPOCH}
        ours, theirs = self.work / "linux" / "HelloSetup.exe", self.work / "windows" / "HelloSetup.exe"
        ours.parent.mkdir()
        theirs.parent.mkdir()
        built = linux("build", self.manifest, "-o", ours, env=env)
        self.assertEqual(built.returncode, 0, built.stderr.decode())
        r = windows(self.p, "build", h.win_path(self.manifest), "-o", h.win_path(theirs), env=env)
        err = r.stderr.decode("utf-8")
        self.assertEqual(r.returncode, 0, err)
        self.assertEqual(theirs.read_bytes(), ours.read_bytes())
        # Redirected, the progress is a line per tenth; the summary names the output as given.
        self.assertIn("(100%)\n", err.replace("\r\n", "\n"))
        self.assertNotIn("\r", err.replace("\r\n", ""))
        self.assertIn("wrote " + h.win_path(theirs), r.stdout.decode("utf-8"))
        # Nothing but the installer is left in its folder.
        self.assertEqual([f.name for f in theirs.parent.iterdir()], ["HelloSetup.exe"])

    def test_inspect_verify_extract_and_languages_agree(self):
        setup = self.work / "read" / "HelloSetup.exe"
        setup.parent.mkdir()
        built = linux("build", self.manifest, "-o", setup, "-q", env={"SOURCE_DATE_EPOCH": EPOCH})
        self.assertEqual(built.returncode, 0, built.stderr.decode())

        r = windows(self.p, "verify", h.win_path(setup))
        self.assertEqual(r.returncode, 0, r.stderr.decode())
        self.assertTrue(r.stdout.decode().rstrip().endswith(": intact"), r.stdout)

        ours = json.loads(linux("inspect", "--json", setup).stdout)
        r = windows(self.p, "inspect", "--json", h.win_path(setup))
        self.assertEqual(r.returncode, 0, r.stderr.decode())
        theirs = json.loads(r.stdout)
        self.assertEqual(theirs.pop("file"), h.win_path(setup))
        ours.pop("file")
        self.assertEqual(theirs, ours)
        self.assertIn(WIDE_FILE.replace("/", "\\"), [e["name"] for e in theirs["entries"]])

        out_linux, out_windows = self.work / "x-linux", self.work / f"x-windows {FOLDER}"
        self.assertEqual(linux("extract", setup, "-o", out_linux, "-q").returncode, 0)
        r = windows(self.p, "extract", h.win_path(setup), "-o", h.win_path(out_windows))
        self.assertEqual(r.returncode, 0, r.stderr.decode())
        self.assertIn("6 files written", r.stdout.decode())  # with the builtin remover and its data
        extracted = tree(out_windows)
        self.assertEqual(extracted, tree(out_linux))
        self.assertIn(WIDE_FILE, extracted)

        ours = linux("languages").stdout.decode().splitlines()
        r = windows(self.p, "languages")
        theirs = r.stdout.decode("utf-8").splitlines()
        self.assertEqual(r.returncode, 0, r.stderr.decode())
        self.assertEqual(theirs[:-1], ours[:-1])  # the last line names the folder they came from
        self.assertEqual(len(theirs), 34)  # the heading, 32 languages, where they came from
        self.assertIn("\u65e5\u672c\u8a9e", r.stdout.decode("utf-8"))

    def test_windows_paths_in_the_manifest_and_on_the_command_line(self):
        """Drive letters, backslashes and the \\?\ prefix, in the manifest and on the
        command line: the same installer as the Linux builder makes with Linux paths."""
        folder = self.manifest.parent
        body = "\n".join(line for line in self.manifest.read_text(encoding="utf-8").splitlines()
                         if not line.startswith(("source = ", "file = ")))
        def manifest(tree, readme, license_file):
            return (body.replace("[files]", f"[files]\nsource = '{tree}'")
                    .replace('name = "README.txt"', f"name = 'README.txt'\nsource = '{readme}'")
                    .replace("[license]", f"[license]\nfile = '{license_file}'"))
        win = h.win_path(folder)
        paths = self.work / "paths"
        paths.mkdir()
        (paths / "windows.toml").write_text(
            manifest("\\\\?\\" + win + "\\payload", win + "\\README.txt", "..\\" + FOLDER + "\\LICENSE.txt"),
            encoding="utf-8")
        (paths / "linux.toml").write_text(
            manifest(f"{folder}/payload", f"{folder}/README.txt", f"../{FOLDER}/LICENSE.txt"), encoding="utf-8")
        env = {"SOURCE_DATE_EPOCH": EPOCH}
        ours, theirs = paths / "linux" / "setup.exe", paths / "windows" / "setup.exe"
        ours.parent.mkdir()
        theirs.parent.mkdir()
        built = linux("build", paths / "linux.toml", "-o", ours, "-q", env=env)
        self.assertEqual(built.returncode, 0, built.stderr.decode())
        r = windows(self.p, "build", h.win_path(paths / "windows.toml"), "-o", "\\\\?\\" + h.win_path(theirs), "-q",
                    env=env)
        self.assertEqual(r.returncode, 0, r.stderr.decode("utf-8"))
        self.assertEqual(theirs.read_bytes(), ours.read_bytes())
        listing = linux("inspect", theirs).stdout.decode("utf-8")
        self.assertIn('"README.txt"', listing)
        self.assertIn('"Hello.exe"', listing)

    def test_a_batch_signer_gets_the_installer_as_one_word(self):
        # cmd.exe's own metacharacters in the signer's folder, in the output's folder and in
        # the installer's name (which the copy to sign keeps): none splits the word or runs a
        # command (a&ver& ran ver). The stand-in records its words and fails.
        folder = self.work / "batch" / "R&D"
        folder.mkdir(parents=True)
        seen = folder / "seen.txt"
        signer = folder / "sign.cmd"
        signer.write_text('@echo off\r\n>>"%~dp0seen.txt" echo [%1] [%2]\r\nexit /b 3\r\n')
        command = ["--sign-command", f'"{h.win_path(signer)}" {{}}']
        # Without the builtin remover, which would be signed first (below).
        plain = self.manifest.with_name("no-remover.toml")
        plain.write_text(re.sub(r"\n\[uninstall\]\nbuiltin = true\nmain_args = .*\n", "\n",
                                self.manifest.read_text()))
        self.assertNotIn("[uninstall]", plain.read_text())
        for name in ("setup.exe", "a&ver&.exe", "x (1) ^!.exe"):
            with self.subTest(name=name):
                seen.unlink(missing_ok=True)
                r = windows(self.p, "build", h.win_path(plain), "-o", h.win_path(folder / name), "-q", *command)
                err = r.stderr.decode("utf-8", "replace")
                self.assertEqual(r.returncode, 1, err)
                self.assertIn("exited with status 3", err)
                self.assertRegex(seen.read_text().strip(),
                                 r'^\["[A-Z]:\\.*\\marrowby-scratch\.\d+\\' + re.escape(name) + r'"\] \[\]$')
                self.assertEqual(sorted(p.name for p in folder.iterdir()), ["seen.txt", "sign.cmd"])
        # The builtin remover goes to the signer first, under its own name, and its
        # failure fails the build naming it.
        seen.unlink()
        r = windows(self.p, "build", h.win_path(self.manifest), "-o", h.win_path(folder / "setup.exe"), "-q", *command)
        err = r.stderr.decode("utf-8", "replace")
        self.assertEqual(r.returncode, 1, err)
        self.assertIn("marrowby: the builtin remover uninstall.exe: --sign-command: ", err)
        self.assertIn("exited with status 3", err)
        self.assertRegex(seen.read_text().strip(), r'^\["[A-Z]:\\.*\\marrowby-scratch\.\d+\\uninstall\.exe"\] \[\]$')
        self.assertEqual(sorted(p.name for p in folder.iterdir()), ["seen.txt", "sign.cmd"])
        # What cmd.exe cannot quote is refused before the signer runs, saying what to do.
        seen.unlink()
        r = windows(self.p, "build", h.win_path(plain), "-o", h.win_path(folder / "100%.exe"), "-q", *command)
        err = r.stderr.decode("utf-8", "replace")
        self.assertEqual(r.returncode, 1, err)
        self.assertIn("cmd.exe cannot quote", err)
        self.assertIn("powershell -NoProfile -File", err)
        self.assertFalse(seen.exists())

    def test_preview_says_where_it_runs(self):
        r = windows(self.p, "preview", "setup.exe", "-o", "pictures")
        self.assertEqual(r.returncode, 1)
        self.assertEqual(r.stderr.decode().strip(),
                         "marrowby: preview needs Linux with Wine and Xvfb; run it on a Linux machine")

    def test_failures_and_usage_exit_as_on_linux(self):
        missing = self.work / "no such manifest.toml"
        r = windows(self.p, "build", h.win_path(missing), "-o", h.win_path(self.work / "x.exe"))
        self.assertEqual(r.returncode, 1)
        self.assertIn("cannot open the manifest " + h.win_path(missing), r.stderr.decode())
        r = windows(self.p, "biuld")
        self.assertEqual(r.returncode, 2)
        self.assertIn('did you mean "build"?', r.stderr.decode())


if __name__ == "__main__":
    h.run_tests()
