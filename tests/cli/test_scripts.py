"""The README's main command (scripts/example) and CI's job (.ci/run), each run from a
copy of the repository's scripts whose heavy parts (set-up, CMake, the Wine preview) are
stand-ins, so that what is tested is the scripts' own flow."""
import os
import shutil
import stat
import subprocess
import tempfile
import unittest
from pathlib import Path

SOURCE = Path(os.environ["MARROWBY_SOURCE"])
BUILDER = Path(os.environ["MARROWBY_BIN"])
BUILD = Path(os.environ["MARROWBY_BUILD_DIR"])
TESTAPP = Path(os.environ["MARROWBY_TESTAPP"])


def script(path, text):
    path.parent.mkdir(parents=True, exist_ok=True)
    path.write_text("#!/usr/bin/env bash\n" + text)
    path.chmod(path.stat().st_mode | stat.S_IXUSR)


class Example(unittest.TestCase):
    def setUp(self):
        self.root = Path(tempfile.mkdtemp(prefix="marrowby-example-"))
        self.addCleanup(shutil.rmtree, self.root, ignore_errors=True)
        (self.root / "scripts").mkdir()
        shutil.copy2(SOURCE / "scripts" / "example", self.root / "scripts" / "example")
        shutil.copytree(SOURCE / "examples" / "hello", self.root / "examples" / "hello")
        script(self.root / "scripts" / "setup", "exit 0\n")
        script(self.root / "scripts" / "screenshots", 'mkdir -p "$1"\n')
        bin_dir = self.root / "bin"
        script(bin_dir / "cmake", "exit 0\n")
        self.build = self.root / "build"
        (self.build / "target" / "win32" / "hello").mkdir(parents=True)
        shutil.copyfile(TESTAPP, self.build / "target" / "win32" / "hello" / "Hello.exe")
        for name in ("stub.exe", "uninstall.exe", "languages"):
            (self.build / name).symlink_to(BUILD / name)
        # The builder, but for inspect: an output far larger than a pipe holds, as a
        # reader that stops early meets it whatever the installer's size.
        script(self.build / "marrowby", f'if [ "$1" = inspect ]; then\n'
               f'  "{BUILDER}" "$@" || exit\n  yes "an inspect line" | head -n 200000\n'
               f'  exit 0\nfi\nexec "{BUILDER}" "$@"\n')
        self.env = {**os.environ, "PATH": f"{bin_dir}:{os.environ['PATH']}", "BUILD_DIR": str(self.build)}

    def test_the_main_command_builds_the_installer_and_shows_the_head_of_inspect(self):
        proc = subprocess.run([str(self.root / "scripts" / "example")], env=self.env, capture_output=True,
                              text=True, timeout=300)
        self.assertEqual(proc.returncode, 0, proc.stdout + proc.stderr)
        self.assertTrue((self.build / "example" / "HelloSetup.exe").is_file())
        # The whole output is kept, and its head is shown.
        kept = (self.build / "example" / "inspect.txt").read_text().splitlines()
        self.assertEqual(kept.count("an inspect line"), 200000)
        self.assertIn("\n".join(kept[:20]) + "\ninstaller: ", proc.stdout)
        self.assertIn(f"installer: {self.build}/example/HelloSetup.exe", proc.stdout)


class CiJob(unittest.TestCase):
    """.ci/run runs both README commands, the tests first, and fails when either fails."""

    def run_job(self, test_status, example_status):
        root = Path(tempfile.mkdtemp(prefix="marrowby-ci-"))
        self.addCleanup(shutil.rmtree, root, ignore_errors=True)
        (root / ".ci").mkdir()
        shutil.copy2(SOURCE / ".ci" / "run", root / ".ci" / "run")
        calls = root / "calls.txt"
        for name, status in (("test", test_status), ("example", example_status)):
            script(root / "scripts" / name, f'echo {name} >> "{calls}"\nexit {status}\n')
        proc = subprocess.run([str(root / ".ci" / "run")], capture_output=True, text=True, timeout=60)
        return proc.returncode, calls.read_text().split()

    def test_both_commands_run_and_either_failure_fails_the_job(self):
        cases = [  # (scripts/test, scripts/example, the job's status)
            (0, 0, 0), (1, 0, 1), (0, 141, 141), (1, 2, 2)]
        for test_status, example_status, job_status in cases:
            with self.subTest(test=test_status, example=example_status):
                status, calls = self.run_job(test_status, example_status)
                self.assertEqual(calls, ["test", "example"])
                self.assertEqual(status, job_status)


if __name__ == "__main__":
    unittest.main(verbosity=2)
