"""marrowby winget: the manifest of the example validates against the published schema of
each version it can declare, says what the installer is and does, and what the builder
cannot vouch for is refused or left out."""
import hashlib
import json
import os
import shutil
import unittest
from pathlib import Path

import jsonschema
import yaml

from test_cli import Cli, run

SOURCE = Path(os.environ["MARROWBY_SOURCE"])
SCHEMAS = Path(os.environ.get("MARROWBY_WINGET_SCHEMAS", SOURCE / "tests/fixtures/winget-schemas"))
URL = "https://downloads.example.com/HelloSetup.exe"
REQUIRED = ["--url", URL, "--license", "MIT", "--short-description", "Says hello."]


def load(folder):
    """Each YAML file of the folder by its ManifestType."""
    docs = {}
    for path in sorted(Path(folder).glob("*.yaml")):
        doc = yaml.safe_load(path.read_text(encoding="utf-8"))
        docs[doc["ManifestType"]] = (path.name, doc)
    return docs


def validate(test, docs):
    """Against the schema of the version each file declares."""
    for kind, (name, doc) in docs.items():
        version = doc["ManifestVersion"]
        schema = json.loads((SCHEMAS / f"v{version}" / f"manifest.{kind}.{version}.json").read_text())
        validator = jsonschema.validators.validator_for(schema)(schema)
        errors = [f"{'/'.join(map(str, e.path))}: {e.message}" for e in validator.iter_errors(doc)]
        test.assertEqual(errors, [], name)


class Winget(Cli):
    def unattended(self, manifest):
        self.write("marrowby.toml", manifest + "\n[install]\nunattended = true\n")
        proc = self.build("-q")
        self.assertEqual(proc.returncode, 0, proc)
        return self.dir / "setup.exe"

    def winget(self, setup, *extra, out="winget"):
        return run("winget", setup, *REQUIRED, *extra, "-o", self.dir / out)

    def test_the_example_validates_against_both_schemas(self):
        example = self.dir / "hello"
        shutil.copytree(SOURCE / "examples/hello", example)
        (example / "payload").mkdir()
        (example / "payload/Hello.exe").write_bytes(b"MZ hello")
        setup = self.dir / "HelloSetup.exe"
        proc = run("build", example / "marrowby.toml", "-o", setup, "-q")
        self.assertEqual(proc.returncode, 0, proc)
        for version in ("1.10.0", "1.28.0", None):
            with self.subTest(version=version):
                out = f"winget-{version}"
                proc = self.winget(setup, *(["--manifest-version", version] if version else []), out=out)
                self.assertEqual((proc.returncode, proc.stderr), (0, ""), proc)
                docs = load(self.dir / out)
                self.assertEqual(set(docs), {"version", "defaultLocale", "installer"})
                validate(self, docs)
                self.assertEqual({d["ManifestVersion"] for _, d in docs.values()}, {version or "1.10.0"})
                ident = "TheMarrowbyDevelopers.Hello"
                self.assertEqual(sorted(name for name, _ in docs.values()),
                                 [f"{ident}.installer.yaml", f"{ident}.locale.en-US.yaml", f"{ident}.yaml"])
                self.assertEqual(proc.stdout.splitlines(),
                                 [str(self.dir / out / name) for name in
                                  (f"{ident}.yaml", f"{ident}.locale.en-US.yaml", f"{ident}.installer.yaml")])
        installer = docs["installer"][1]
        self.assertEqual(installer["Installers"][0]["InstallerSha256"], hashlib.sha256(setup.read_bytes()).hexdigest().upper())
        self.assertEqual(docs["defaultLocale"][1]["Publisher"], "The Marrowby Developers")

    def test_the_installer_node_says_what_the_installer_does(self):
        setup = self.unattended('[product]\nname = "Hello App"\nversion = "1.10"\npublisher = "Example Ltd"\n'
                                'main_exe = "Hello.exe"\n[files]\nsource = "payload"\nexclude = ["*.pdb", "tests/"]\n')
        self.assertEqual(self.winget(setup, "--id", "Example.HelloApp", "--locale", "de-DE").returncode, 0)
        docs = load(self.dir / "winget")
        validate(self, docs)
        installer = docs["installer"][1]
        # Every scalar a string: 1.10 is not the number 1.1.
        self.assertEqual(installer["PackageVersion"], "1.10")
        self.assertEqual(docs["version"][1]["DefaultLocale"], "de-DE")
        self.assertEqual(docs["defaultLocale"][1]["PackageName"], "Hello App")
        self.assertEqual((installer["InstallerType"], installer["Scope"], installer["ElevationRequirement"]),
                         ("exe", "machine", "elevatesSelf"))
        self.assertEqual(installer["InstallerSwitches"], {"Silent": "/S", "SilentWithProgress": "/P",
                                                          "InstallLocation": '/D="<INSTALLPATH>"',
                                                          "Log": '/LOG="<LOGPATH>"'})
        # The installer's own codes (runtime/exit_codes.h) where winget has a response.
        self.assertEqual({c["InstallerReturnCode"]: c["ReturnResponse"] for c in installer["ExpectedReturnCodes"]},
                         {170: "packageInUse", 1620: "contactSupport", 1633: "systemNotSupported",
                          1639: "invalidParameter"})
        # The uninstall key as the installer writes it: named after the product, the title shown.
        self.assertEqual(installer["ProductCode"], "Hello App")
        self.assertEqual(installer["AppsAndFeaturesEntries"], [{"DisplayName": "Hello App 1.10",
                                                                "Publisher": "Example Ltd",
                                                                "DisplayVersion": "1.10",
                                                                "ProductCode": "Hello App"}])
        self.assertEqual([(i["Architecture"], i["InstallerUrl"]) for i in installer["Installers"]],
                         [("x86", URL), ("x64", URL), ("arm64", URL)])

    def test_a_node_for_each_architecture_the_main_program_is_installed_on(self):
        self.write("x64/Hello.exe", b"MZ x64")
        self.write("arm64/Hello.exe", b"MZ arm64")
        cases = [('arch = ["x64"]', ["x64"]), ('arch = ["x64", "arm64"]', ["x64", "arm64"]),
                 ('os = ["xp", "7"]', None)]  # installed on no Windows that winget runs on
        for arch, nodes in cases:
            with self.subTest(arch=arch):
                setup = self.unattended('[product]\nname = "Hello"\nversion = "1"\npublisher = "Example Ltd"\n'
                                        f'[[file]]\nname = "Hello.exe"\nsource = "x64/Hello.exe"\n{arch}\n'
                                        '[[file]]\nname = "README.txt"\nsource = "payload/Hello.pdb"\n')
                proc = self.winget(setup, out=arch)
                if nodes is None:
                    self.assertFailed(proc, 1, "installs its main program on no architecture of Windows 10")
                    continue
                self.assertEqual(proc.returncode, 0, proc)
                docs = load(self.dir / arch)
                validate(self, docs)
                self.assertEqual([i["Architecture"] for i in docs["installer"][1]["Installers"]], nodes)

    def test_a_product_code_only_for_an_ascii_name(self):
        setup = self.unattended('[product]\nname = "Caf\u00e9"\nversion = "2.0"\npublisher = "Example Ltd"\n'
                                'main_exe = "Hello.exe"\n[files]\nsource = "payload"\n')
        # A text YAML would read otherwise unquoted or unescaped: quotes, a backslash, a colon, a tab,
        # the line breaks of YAML 1.1.
        description = 'Says "hi": C:\\Caf\u00e9\tand # more\u2028line\u0085next'
        proc = run("winget", setup, "--url", URL, "--license", "MIT", "--short-description", description, "--id",
                   "Example.Cafe", "-o", self.dir / "winget")
        self.assertEqual(proc.returncode, 0, proc)
        self.assertIn('marrowby: warning: ProductCode left out: the product name "Caf\u00e9" is not ASCII',
                      proc.stderr)
        docs = load(self.dir / "winget")
        validate(self, docs)
        self.assertEqual(docs["defaultLocale"][1]["ShortDescription"], description)
        installer = docs["installer"][1]
        self.assertNotIn("ProductCode", installer)
        self.assertEqual(installer["AppsAndFeaturesEntries"],
                         [{"DisplayName": "Caf\u00e9 2.0", "Publisher": "Example Ltd", "DisplayVersion": "2.0"}])

    def test_refusals_name_what_winget_would_refuse(self):
        plain = self.dir / "plain.exe"
        self.assertEqual(run("build", self.manifest, "-o", plain, "-q").returncode, 0)
        setup = self.unattended(
            '[product]\nname = "Hello"\nversion = "1.0"\npublisher = "Example Ltd"\n[files]\nsource = "payload"\n')
        self.write("marrowby.toml", '[product]\nname = "Hello"\nversion = "1.0:beta"\npublisher = "Example Ltd"\n'
                   '[files]\nsource = "payload"\n[install]\nunattended = true\n')
        colon = self.dir / "colon.exe"
        self.assertEqual(run("build", self.manifest, "-o", colon, "-q").returncode, 0)
        cases = [
            ([plain], "does not read the unattended switches winget starts it with"),
            ([colon], 'the package\'s version "1.0:beta" holds a character winget refuses'),
            ([setup, "--url", "http://example.com/setup.exe"], "is not an https address"),
            ([setup, "--url", "ftp://example.com/setup.exe"], "is not an https address"),
            ([setup, "--url", "https://"], "is not an https address"),
            ([setup, "--id", "Hello"], 'the identifier "Hello" is not Publisher.Product'),
            ([setup, "--id", "Example.Hello World"], "holds a character winget refuses"),
            ([setup, "--id", "Example." + "x" * 33], "1 to 32 characters"),
            ([setup, "--id", "a.b.c.d.e.f.g.h.i"], "2 to 8 parts"),
            ([setup, "--locale", "english"], "is no locale tag"),
            ([setup, "--license", "GP"], '--license "GP" is 2 characters long; winget takes 3 to 512'),
        ]
        for args, message in cases:
            with self.subTest(args=args[1:]):
                # The required options, with the case's own in their place.
                options = {**dict(zip(REQUIRED[::2], REQUIRED[1::2])), **dict(zip(args[1::2], args[2::2]))}
                proc = run("winget", args[0], *[x for pair in options.items() for x in pair], "-o",
                           self.dir / "refused")
                self.assertFailed(proc, 1, message)
                self.assertFalse((self.dir / "refused").exists())
        proc = run("winget", setup, *REQUIRED, "--manifest-version", "1.9.0", "-o", self.dir / "refused")
        self.assertEqual(proc.returncode, 2, proc)


if __name__ == "__main__":
    unittest.main()
