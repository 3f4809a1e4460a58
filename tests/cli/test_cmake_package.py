"""The CMake package configuration: installed with cmake --install into a scratch prefix,
a small project finds it with find_package(Marrowby) and builds its installer with
marrowby_add_installer, with Ninja and with Makefiles; marrowby verify accepts the output;
the installer is built again when a product file, a file added to the product's folder or
a DEPENDS file changes, and not otherwise."""
import os
import shutil
import subprocess
import tempfile
import time
import unittest
from pathlib import Path

BUILD = Path(os.environ["MARROWBY_BUILD_DIR"])
SOURCE = Path(os.environ["MARROWBY_SOURCE"])
TESTAPP = Path(os.environ["MARROWBY_TESTAPP"])
# The installed builder must find its stub and translations by itself.
ENV = {k: v for k, v in os.environ.items() if k not in ("MARROWBY_STUB", "MARROWBY_LANGUAGES")}

PROJECT = """cmake_minimum_required(VERSION 3.20)
project(hello VERSION 1.0 LANGUAGES NONE)
find_package(Marrowby 0.1 REQUIRED)
# A product file the build makes: the installer depends on it.
add_custom_command(OUTPUT "${CMAKE_CURRENT_BINARY_DIR}/notes.txt"
                   COMMAND "${CMAKE_COMMAND}" -E copy "${CMAKE_CURRENT_SOURCE_DIR}/notes.in" notes.txt
                   DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/notes.in")
configure_file(marrowby.toml.in marrowby.toml @ONLY)
marrowby_add_installer(hello_setup MANIFEST "${CMAKE_CURRENT_BINARY_DIR}/marrowby.toml"
                       OUTPUT installer/HelloSetup.exe DEPENDS "${CMAKE_CURRENT_BINARY_DIR}/notes.txt")
"""

MANIFEST = """[product]
name = "Hello"
version = "1.0.0"
publisher = "Hello Makers"
main_exe = "Hello.exe"

[files]
source = "@CMAKE_CURRENT_SOURCE_DIR@/payload"

[[file]]
name = "notes.txt"
source = "@CMAKE_CURRENT_BINARY_DIR@/notes.txt"
"""


def write_project(folder):
    """The small CMake project: its installer takes payload/ and a file the build makes."""
    (folder / "payload").mkdir(parents=True)
    shutil.copyfile(TESTAPP, folder / "payload" / "Hello.exe")
    (folder / "CMakeLists.txt").write_text(PROJECT)
    (folder / "marrowby.toml.in").write_text(MANIFEST)
    (folder / "notes.in").write_text("first notes")
    return folder


def run(*args, **kw):
    return subprocess.run([str(a) for a in args], capture_output=True, text=True, timeout=300, env=ENV, **kw)


def checked(*args, **kw):
    proc = run(*args, **kw)
    if proc.returncode != 0:
        raise AssertionError(f"{' '.join(map(str, args))} failed ({proc.returncode}):\n{proc.stdout}{proc.stderr}")
    return proc


def touch_later(path):
    """Gives the file the time now, after every output's so far."""
    time.sleep(0.05)
    os.utime(path)


class CMakePackage(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.dir = Path(tempfile.mkdtemp(prefix="marrowby-cmake-"))
        cls.prefix = cls.dir / "prefix"
        checked("cmake", "--install", BUILD, "--prefix", cls.prefix)
        cls.project = write_project(cls.dir / "project")

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.dir, ignore_errors=True)

    def check_generator(self, generator, build_dir):
        checked("cmake", "-S", self.project, "-B", build_dir, "-G", generator, f"-DCMAKE_PREFIX_PATH={self.prefix}")
        setup = build_dir / "installer" / "HelloSetup.exe"

        def build_and_say_if_rebuilt():
            before = setup.stat().st_mtime_ns if setup.exists() else None
            checked("cmake", "--build", build_dir)
            return setup.stat().st_mtime_ns != before

        self.assertTrue(build_and_say_if_rebuilt())
        verified = run(self.prefix / "bin" / "marrowby", "verify", setup)
        self.assertEqual(verified.returncode, 0, verified.stderr)
        self.assertIn("intact", verified.stdout)
        self.assertFalse(build_and_say_if_rebuilt(), "built again with nothing changed")

        touch_later(self.project / "payload" / "Hello.exe")
        self.assertTrue(build_and_say_if_rebuilt(), "not built again when a product file changed")
        self.assertFalse(build_and_say_if_rebuilt())

        (self.project / "payload" / "added.txt").write_text("new")
        touch_later(self.project / "payload")
        self.assertTrue(build_and_say_if_rebuilt(), "not built again when a file was added")
        listing = checked(self.prefix / "bin" / "marrowby", "inspect", setup).stdout
        self.assertIn("added.txt", listing)

        (self.project / "notes.in").write_text("second notes")
        touch_later(self.project / "notes.in")
        self.assertTrue(build_and_say_if_rebuilt(), "not built again when a DEPENDS file changed")
        out = self.dir / f"extracted-{generator.split()[0]}"
        checked(self.prefix / "bin" / "marrowby", "extract", setup, "-o", out, "-q")
        self.assertEqual((out / "notes.txt").read_text(), "second notes")
        (self.project / "payload" / "added.txt").unlink()

    def test_ninja(self):
        self.check_generator("Ninja", self.dir / "build-ninja")

    def test_makefiles(self):
        self.check_generator("Unix Makefiles", self.dir / "build-make")

    def test_a_cross_compiling_project_finds_the_hosts_builder(self):
        # A usual mingw toolchain file: packages and programs only below the target's root.
        # find_package then needs NO_CMAKE_FIND_ROOT_PATH, and the configuration's own
        # search for the builder once failed under PROGRAM ONLY.
        toolchain = self.dir / "mingw-toolchain.cmake"
        toolchain.write_text("set(CMAKE_SYSTEM_NAME Windows)\n"
                             "set(CMAKE_FIND_ROOT_PATH /usr/x86_64-w64-mingw32)\n"
                             "set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM ONLY)\n"
                             "set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)\n"
                             "set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)\n"
                             "set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)\n")
        cross = write_project(self.dir / "cross")
        (cross / "CMakeLists.txt").write_text(
            PROJECT.replace("find_package(Marrowby 0.1 REQUIRED)",
                            "find_package(Marrowby 0.1 REQUIRED NO_CMAKE_FIND_ROOT_PATH)"))
        build_dir = self.dir / "build-cross"
        # The build machine's Ninja is named, as PROGRAM ONLY would not find it either.
        ninja = f"-DCMAKE_MAKE_PROGRAM={shutil.which('ninja')}"
        checked("cmake", "-S", cross, "-B", build_dir, "-G", "Ninja", f"-DCMAKE_TOOLCHAIN_FILE={toolchain}",
                f"-DCMAKE_PREFIX_PATH={self.prefix}", ninja)
        checked("cmake", "--build", build_dir)
        verified = run(self.prefix / "bin" / "marrowby", "verify", build_dir / "installer" / "HelloSetup.exe")
        self.assertEqual(verified.returncode, 0, verified.stderr)
        # Without NO_CMAKE_FIND_ROOT_PATH the configuration is never found: what the
        # README's CMake section says.
        plain = write_project(self.dir / "cross-plain")
        proc = run("cmake", "-S", plain, "-B", self.dir / "build-cross-plain", "-G", "Ninja",
                   f"-DCMAKE_TOOLCHAIN_FILE={toolchain}", f"-DCMAKE_PREFIX_PATH={self.prefix}", ninja)
        self.assertNotEqual(proc.returncode, 0)
        self.assertIn("MarrowbyConfig.cmake", proc.stderr)

    def test_a_call_without_output_is_refused_at_configure_time(self):
        bad = self.dir / "bad"
        bad.mkdir()
        (bad / "CMakeLists.txt").write_text("cmake_minimum_required(VERSION 3.20)\nproject(bad LANGUAGES NONE)\n"
                                            "find_package(Marrowby REQUIRED)\n"
                                            "marrowby_add_installer(x MANIFEST m.toml)\n")
        proc = run("cmake", "-S", bad, "-B", bad / "build", f"-DCMAKE_PREFIX_PATH={self.prefix}")
        self.assertNotEqual(proc.returncode, 0)
        self.assertIn("MANIFEST and OUTPUT are required", proc.stderr)


if __name__ == "__main__":
    unittest.main(verbosity=2)
