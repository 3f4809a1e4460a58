"""What the builder refuses or warns about because the installer could not install it or
would do something else than the manifest says, and messages that must name the real
fault. Each case builds the small product of test_cli with one change."""
import os
import subprocess
import unittest

from test_cli import ENV, MANIFEST, MARROWBY, Cli, run

BUILT = "wrote "  # the summary line of a build that went through


class Names(Cli):
    def test_an_entry_name_above_256_units_is_refused(self):
        # 200 + 1 + 56 = 257 units: no folder, not even C:\, leaves room for it.
        long_name = "a" * 200 + "/" + "b" * 56
        self.write(f"payload/{long_name}", b"x")
        self.assertFailed(self.build(), 1, "files.source: ", "is 257 UTF-16 units long; at most 256",
                          "a" * 200 + "\\" + "b" * 56)
        (self.dir / "payload" / long_name).unlink()
        self.write(f"payload/{long_name[:-1]}", b"x")  # 256: it builds
        proc = self.build()
        self.assertEqual(proc.returncode, 0, proc)

    def test_an_entry_that_does_not_fit_under_the_default_folder_is_warned_about(self):
        # The wizard proposes C:\Program Files (x86)\Hello\ (29 units): 230 units fit behind it.
        cases = [
            # default_dir, name length, warned
            (None, 230, None),
            (None, 231, r"C:\Program Files (x86)\Hello\ (29 units)"),
            (r"%ProgramFiles%\Acme\Hello", 226, r"C:\Program Files (x86)\Acme\Hello\ (34 units)"),
            (r"%SystemDrive%\Hello", 245, None),
        ]
        for default_dir, length, warned in cases:
            with self.subTest(default_dir=default_dir, length=length):
                manifest = MANIFEST
                if default_dir:
                    manifest = manifest.replace('publisher = "Example Ltd"',
                                                f"publisher = \"Example Ltd\"\ndefault_dir = '{default_dir}'")
                self.write("marrowby.toml", manifest)
                name = "n" * 200 + "/" + "m" * (length - 201)
                path = self.write(f"payload/{name}", b"x")
                proc = self.build("-q")
                path.unlink()
                path.parent.rmdir()
                self.assertEqual(proc.returncode, 0, proc)
                if warned:
                    self.assertIn(f"files.source: \"{name.replace('/', chr(92))}\" is {length} UTF-16 units long",
                                  proc.stderr)
                    self.assertIn(warned, proc.stderr)
                else:
                    self.assertEqual(proc.stderr, "")


class Settings(Cli):
    def with_product(self, extra, package=""):
        text = MANIFEST.replace('publisher = "Example Ltd"', 'publisher = "Example Ltd"\n' + extra)
        if package:
            text = text.replace("[package]\n", "[package]\n" + package + "\n")
        self.write("marrowby.toml", text)

    def test_default_dir_forms(self):
        # A folder without a drive lies below Program Files; what the wizard could not
        # show or expand is refused, with the form to write instead.
        cases = [
            # default_dir, refused with, or None when it builds
            (r"Acme\Hello", None),
            ("Acme\\Hello\\", None),
            (r"C:\Apps\Hello", None),
            (r"%ProgramFiles%\Hello", None),
            (r"\\server\share\Hello", None),
            (r"%NOT_KNOWN%\Hello", None),
            ("C:/Apps/Hello", "holds a forward slash; Windows paths take backslashes"),
            (r"Acme\%USERNAME%", "is a folder below Program Files, where no variable is expanded"),
            (r"Acme\..\Hello", "component (a folder below Program Files)"),
            (r"\Hello", "starts with a backslash"),
            ("C:Hello", "is not a full path"),
        ]
        for default_dir, refused in cases:
            with self.subTest(default_dir=default_dir):
                self.with_product(f"default_dir = '{default_dir}'")
                proc = self.build("-q")
                if refused:
                    self.assertFailed(proc, 1, "marrowby.toml:5:15: product.default_dir: ", refused)
                else:
                    self.assertEqual(proc.returncode, 0, proc)
                    self.assertEqual(proc.stderr, "")

    def test_program_files_folders_that_miss_on_some_hosts_are_warned_about(self):
        cases = [
            # default_dir, registry_64bit, warned
            (r"%ProgramFiles%\Hello", True, "%ProgramFiles% is the 32-bit Program Files folder"),
            (r"%ProgramFiles%\Hello", False, None),
            (r"%ProgramW6432%\Acme\Hello", True, "%ProgramW6432% exists only on 64-bit Windows"),
            (r"%ProgramW6432%\Acme\Hello", False, "%ProgramW6432% exists only on 64-bit Windows"),
            (r"Acme\Hello", True, None),
        ]
        for default_dir, registry_64bit, warned in cases:
            with self.subTest(default_dir=default_dir, registry_64bit=registry_64bit):
                self.with_product(f"default_dir = '{default_dir}'", "registry_64bit = true" if registry_64bit else "")
                proc = self.build("-q")
                self.assertEqual(proc.returncode, 0, proc)
                if warned:
                    self.assertIn("product.default_dir: " + warned, proc.stderr)
                    self.assertIn(r"default_dir = 'Vendor\Product'", proc.stderr)
                else:
                    self.assertEqual(proc.stderr, "")

    def test_an_entry_that_does_not_fit_below_a_vendor_folder_is_warned_about(self):
        # C:\Program Files\Acme\Hello\ (28 units) with the 64-bit view: 231 units fit.
        self.with_product(r"default_dir = 'Acme\Hello'", "registry_64bit = true")
        self.write("payload/" + "n" * 200 + "/" + "m" * 32, b"x")
        proc = self.build("-q")
        self.assertEqual(proc.returncode, 0, proc)
        self.assertIn(r"under the default folder C:\Program Files\Acme\Hello\ (28 units)", proc.stderr)

    def test_an_empty_license_file_is_refused(self):
        self.write("LICENSE.txt", b"")
        self.write("marrowby.toml", MANIFEST + '\n[license]\nfile = "LICENSE.txt"\n')
        self.assertFailed(self.build(), 1, "license.file: ", "is empty")

    def test_source_date_epoch_past_what_a_file_time_holds_is_refused(self):
        proc = self.build("-q", env={"SOURCE_DATE_EPOCH": "910692730085"})
        self.assertEqual(proc.returncode, 0, proc)
        self.assertFailed(self.build(env={"SOURCE_DATE_EPOCH": "910692730086"}), 1,
                          "SOURCE_DATE_EPOCH: 910692730086 is past the last second a file time holds, 910692730085")

    def test_a_signing_option_without_sign_is_a_command_line_error(self):
        for args in (["--pkcs12", "cert.p12"], ["--cert", "c.pem", "--key", "k.pem"], ["--password-env", "PW"],
                     ["--password-file", "pw.txt"], ["--timestamp", "http://127.0.0.1:9/"]):
            with self.subTest(args=args):
                self.assertFailed(self.build(*args), 2, "the signing options (--pkcs12, --cert, --key, ...) need --sign")
                self.assertFalse((self.dir / "setup.exe").exists())


class Messages(Cli):
    def test_messages_name_the_real_fault(self):
        tree_names = ["payload/a:b", "payload/c?d", "payload/con"]
        cases = [
            # what, manifest text or None (unchanged), files to add, build args, exit code, says, must not say
            ("a folder for the manifest", None, [], ["payload"], 1,
             ["is a folder; name the manifest in it"], []),
            ("an include that matches nothing", MANIFEST.replace('exclude =', 'include = ["*.nothing"]\nexclude ='),
             [], [], 1, ["files.include[0]: matches no file below", "so the package installs no files"],
             ["give [files] source"]),
            ("an exclude of files outside the include",
             MANIFEST.replace('exclude = ["*.pdb", "tests/"]', 'include = ["Hello.exe"]\nexclude = ["*.pdb"]'),
             [], [], 0, [], ["matches no file"]),
            ("an unknown option", None, [], ["--level", "fast"], 2, ["unknown option --level"], ["not expected"]),
            ("a shortened option", None, [], ["--out", "x.exe"], 2,
             ["unknown option --out; did you mean --output? (see marrowby build --help)"], []),
            ("a tab from a double-quoted path",
             MANIFEST.replace('publisher = "Example Ltd"', 'publisher = "Example Ltd"\nmain_exe = "bin\\tool.exe"'),
             [], [], 1, ["marrowby.toml:5:12: product.main_exe: holds a tab (\\t)", "single quotes ('bin\\tool.exe')"],
             ["does not allow"]),
            ("an escape the parser refuses",
             MANIFEST.replace('publisher = "Example Ltd"',
                              'publisher = "Example Ltd"\ndefault_dir = "%ProgramFiles%\\Vendor"'),
             [], [], 1, ["marrowby.toml:5:", "escape sequence", "single quotes ('%ProgramFiles%\\Vendor'"], []),
            ("a newline and a backspace in a double-quoted folder",
             MANIFEST.replace('publisher = "Example Ltd"', 'publisher = "Example Ltd"\ndefault_dir = "C:\\new\\bin"'),
             [], [], 1, ["marrowby.toml:5:15: product.default_dir: holds a backspace", "('C:\\new\\bin')"], []),
            ("a forward slash in main_exe",
             MANIFEST.replace('publisher = "Example Ltd"', 'publisher = "Example Ltd"\nmain_exe = "bin/Hello.exe"'),
             [], [], 1, ["holds a forward slash"], ["is installed by no entry"]),
            ("three bad tree names", None, tree_names, [], 1, ['"a:b"', '"c?d"', '"con"'], []),
        ]
        for what, text, files, args, code, says, never in cases:
            with self.subTest(what):
                self.write("marrowby.toml", text or MANIFEST)
                for f in files:
                    self.write(f, b"x")
                manifest = self.dir / args[0] if args and not args[0].startswith("-") else self.manifest
                extra = args[1:] if args and not args[0].startswith("-") else args
                proc = run("build", manifest, "-o", self.dir / "setup.exe", *extra)
                for f in files:
                    (self.dir / f).unlink()
                self.assertEqual(proc.returncode, code, proc)
                for piece in says:
                    self.assertIn(piece, proc.stderr)
                for piece in never:
                    self.assertNotIn(piece, proc.stderr)
                if code == 1:
                    self.assertEqual(len(proc.stderr.strip().splitlines()), max(1, len(files)), proc.stderr)

    def test_verify_on_a_program_with_data_of_its_own_says_it_is_no_installer(self):
        # A program not stripped ends with its symbol table, behind the sections.
        stub = open(os.environ["MARROWBY_STUB_BUILT"], "rb").read()
        program = self.write("program.exe", stub + b".file\0\0\0" + os.urandom(4000))
        for command in ("verify", "inspect"):
            with self.subTest(command=command):
                proc = run(command, program)
                self.assertEqual(proc.returncode, 1, proc)
                self.assertIn("not an installer", proc.stderr)
                self.assertNotIn("truncated", proc.stderr)


if __name__ == "__main__":
    unittest.main(verbosity=2)
