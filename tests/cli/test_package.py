"""The Debian package: CPack makes marrowby_VERSION_amd64.deb with its dependencies
declared; unpacked into a scratch folder (dpkg-deb -x), its builder finds its own stub
and translations there and builds the example installer, and a CMake project finds its
package configuration; lintian finds no errors."""
import json
import os
import re
import shutil
import subprocess
import tempfile
import unittest
from pathlib import Path

BUILD = Path(os.environ["MARROWBY_BUILD_DIR"])
SOURCE = Path(os.environ["MARROWBY_SOURCE"])
TESTAPP = Path(os.environ["MARROWBY_TESTAPP"])
# The unpacked builder must find everything by itself.
ENV = {k: v for k, v in os.environ.items() if k not in ("MARROWBY_STUB", "MARROWBY_LANGUAGES")}


def run(*args, **kw):
    return subprocess.run([str(a) for a in args], capture_output=True, text=True, timeout=300, env=ENV, **kw)


class Package(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.dir = Path(tempfile.mkdtemp(prefix="marrowby-package-"))
        proc = run("cpack", "-G", "DEB", "--config", BUILD / "CPackConfig.cmake", "-B", cls.dir / "cpack")
        if proc.returncode != 0:
            raise RuntimeError(f"cpack failed:\n{proc.stdout}{proc.stderr}")
        version = run(BUILD / "marrowby", "--version").stdout.split()[1]
        cls.deb = cls.dir / "cpack" / f"marrowby_{version}_amd64.deb"
        cls.root = cls.dir / "root"
        proc = run("dpkg-deb", "-x", cls.deb, cls.root)
        if proc.returncode != 0:
            raise RuntimeError(f"dpkg-deb -x failed:\n{proc.stderr}")
        cls.marrowby = cls.root / "usr/bin/marrowby"

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.dir, ignore_errors=True)

    def test_dependencies_are_declared(self):
        depends = run("dpkg-deb", "-f", self.deb, "Depends").stdout
        for library in ("libc6", "libstdc++6", "liblzma5", "libpng16-16", "libtomlplusplus3"):
            self.assertRegex(depends, rf"(^|, ){re.escape(library)}( \(|,|$)", depends)
        # Every shared library the binary needs comes from a package it depends on.
        needed = run("objdump", "-p", self.marrowby).stdout
        for soname in re.findall(r"NEEDED\s+(\S+)", needed):
            owner = run("dpkg", "-S", soname).stdout.split(":")[0]
            self.assertIn(owner, depends, soname)

    def test_the_unpacked_builder_builds_the_example(self):
        example = self.dir / "hello"
        shutil.copytree(SOURCE / "examples/hello", example)
        (example / "payload/tests").mkdir(parents=True)
        shutil.copyfile(TESTAPP, example / "payload/Hello.exe")
        (example / "payload/Hello.pdb").write_text("symbols")  # the example leaves these out
        (example / "payload/tests/smoke.txt").write_text("a test")
        setup = self.dir / "HelloSetup.exe"
        proc = run(self.marrowby, "build", example / "marrowby.toml", "-o", setup)
        self.assertEqual(proc.returncode, 0, proc)
        self.assertTrue(proc.stdout.startswith(f"wrote {setup}"), proc.stdout)
        # verify compares with the stub it found: the package's own.
        proc = run(self.marrowby, "verify", setup)
        self.assertEqual((proc.returncode, proc.stderr), (0, ""), proc)
        self.assertEqual(setup.read_bytes()[:32], (self.root / "usr/share/marrowby/stub.exe").read_bytes()[:32])
        entries = json.loads(run(self.marrowby, "inspect", setup, "--json").stdout)["entries"]
        self.assertEqual([e["name"] for e in entries],
                         ["LICENSE.txt", "Hello.exe", "README.txt", "uninstall.exe", "uninstall.dat"])
        languages = run(self.marrowby, "languages").stdout
        self.assertIn(f"read from {self.root / 'usr/share/marrowby/languages'}", languages)

    def test_a_cmake_project_finds_the_package_and_builds_its_installer(self):
        # The Linux CI recipe of the README, with the package unpacked rather than installed.
        import test_cmake_package
        project = test_cmake_package.write_project(self.dir / "cmake-project")
        build = self.dir / "cmake-build"
        for step in (["cmake", "-S", project, "-B", build, "-G", "Ninja", f"-DCMAKE_PREFIX_PATH={self.root / 'usr'}"],
                     ["cmake", "--build", build]):
            proc = run(*step)
            self.assertEqual(proc.returncode, 0, proc.stdout + proc.stderr)
        proc = run(self.marrowby, "verify", build / "installer" / "HelloSetup.exe")
        self.assertEqual((proc.returncode, proc.stderr), (0, ""), proc)

    def test_lintian_finds_no_errors(self):
        proc = run("lintian", "--fail-on", "error", "--display-level", ">=warning", self.deb)
        self.assertEqual(proc.returncode, 0, proc.stdout + proc.stderr)
        self.assertNotRegex(proc.stdout, r"(?m)^E: ", proc.stdout)


if __name__ == "__main__":
    unittest.main(verbosity=2)
