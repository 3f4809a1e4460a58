"""The end-to-end infrastructure itself: the packaged test program keeps its contract, the
driver sees what it must, and the harness's Windows versions reach the program."""
import os
import shutil
import tempfile
import types
import unittest
from pathlib import Path

import harness as h
from install_helpers import E2ECase

# The test program's window, with the class and title the tests of the install run use.
CLOSE_LPARAM = 0x400
WM_CLOSE = 0x0010
WM_SETUP_CLOSE = 0x8066


class TestProgram(E2ECase):
    """The packaged test program, run directly in the x64 prefix."""
    work_name = "harness"

    def setUp(self):
        super().setUp()
        self.exe = self.work / "harness_app.exe"
        shutil.copyfile(h.testapp(), self.exe)
        self.record = self.work / "harness_app.exe.log"

    def tearDown(self):
        self.p.kill(self.exe.name)

    def driver(self, *args):
        return self.p.driver(*args, timeout=60)

    def started(self):
        return h.wait_until(lambda: [e for e in h.read_record(self.record) if e["event"] == "start"])

    def test_run_with_arguments_records_them_and_ends(self):
        h.write_mode(self.work, marker="marker.txt")
        proc = self.p.wine(self.exe, "/config", "42", timeout=60)
        self.assertEqual(proc.returncode, 0)
        events = h.read_record(self.record)
        self.assertEqual([e["event"] for e in events], ["start", "exit"])
        self.assertEqual(events[0]["args"], "/config 42")
        self.assertEqual(events[0]["exe"], h.win_path(self.exe))
        self.assertTrue((self.work / "marker.txt").read_text().startswith("start pid="))

    def test_window_and_mutex_while_running_close_recorded(self):
        h.write_mode(self.work, title="Harness App", mutex="HarnessAppMutex")
        proc = self.p.start(self.exe)
        self.assertTrue(self.started())
        self.assertTrue(h.wait_until(lambda: self.driver("--window", "MarrowbyTestApp", "Harness App")["window"] == "1"))
        self.assertEqual(self.driver("--mutex", "HarnessAppMutex")["mutex"], "1")

        sent = self.driver("--send", "MarrowbyTestApp", "Harness App", str(WM_SETUP_CLOSE), "0", "0")
        self.assertEqual(sent["sent"], "1")
        sent = self.driver("--send", "MarrowbyTestApp", "Harness App", str(WM_CLOSE), "0", str(CLOSE_LPARAM))
        self.assertEqual(sent["sent"], "1")
        proc.wait(timeout=30)
        events = [e["event"] for e in h.read_record(self.record)]
        self.assertEqual(events, ["start", "setup-close", "close", "exit"])
        self.assertEqual(h.read_record(self.record)[2]["lparam"], "0x400")
        self.assertEqual(self.driver("--mutex", "HarnessAppMutex")["mutex"], "0")
        self.assertEqual(self.driver("--window", "MarrowbyTestApp", "Harness App")["window"], "0")

    def test_refusing_program_keeps_running(self):
        h.write_mode(self.work, title="Harness Stubborn", refuse_close=1, hold_file="held.dat")
        (self.work / "held.dat").write_bytes(b"x")
        self.p.start(self.exe)
        self.assertTrue(self.started())
        self.assertTrue(h.wait_until(lambda: self.driver("--window", "-", "Harness Stubborn")["window"] == "1"))
        self.driver("--send", "-", "Harness Stubborn", str(WM_CLOSE), "0", str(CLOSE_LPARAM))
        self.assertEqual(self.driver("--window", "-", "Harness Stubborn")["window"], "1")
        events = [e["event"] for e in h.read_record(self.record)]
        self.assertEqual(events, ["start", "hold", "close"])
        self.assertEqual(h.read_record(self.record)[1].get("ok"), "")

    def test_run_ms_ends_a_windowed_run(self):
        h.write_mode(self.work, run_ms=300, mutex="")
        proc = self.p.wine(self.exe, timeout=60)
        self.assertEqual(proc.returncode, 0)
        self.assertEqual([e["event"] for e in h.read_record(self.record)], ["start", "exit"])


class WindowsVersions(E2ECase):
    """What a program reports under each of the harness's Windows versions."""
    work_name = "harness-versions"

    EXPECTED = [("xp", "5.1."), ("7", "6.1."), ("8.1", "6.3."), ("10", "10.0." + h.WIN10_BUILD),
                ("11", "10.0." + h.WIN11_BUILD)]

    def test_program_sees_the_version(self):
        prefix, folder = self.p, self.work
        h.write_mode(folder)
        for version, reported in self.EXPECTED:
            with self.subTest(version=version):
                exe = folder / f"harness_v{version.replace('.', '')}.exe"
                shutil.copyfile(h.testapp(), exe)
                with prefix.windows_version(exe.name, version):
                    prefix.wine(exe, "/probe", timeout=60)
                start = h.read_record(str(exe) + ".log")[0]
                self.assertTrue(start["os"].startswith(reported), start)
        # Without a version of its own a program sees the prefixes' default, Windows 10.
        exe = folder / "harness_default.exe"
        shutil.copyfile(h.testapp(), exe)
        prefix.wine(exe, "/probe", timeout=60)
        self.assertEqual(h.read_record(str(exe) + ".log")[0]["os"], "10.0." + h.WIN10_BUILD)


class Driver(E2ECase):
    def test_resources_of_the_test_program(self):
        res = self.p.dump_resources(h.testapp())
        self.assertEqual(res["icongroup.count"], "2")
        self.assertEqual([res["icon.0.width"], res["icon.1.width"]], ["32", "16"])
        self.assertEqual(res["icon.0.dib.bitcount"], "32")
        self.assertIn("MarrowbyTestApp", res["manifest"])
        self.assertEqual(res["version.StringFileInfo.040904B0.ProductName"], "Marrowby Test App")
        self.assertEqual(res["version.fileversion"], "1.0.0.0")

    def test_failed_step_kills_the_program(self):
        r = self.p.run_driver(h.stub(), ["wait-dialog"], timeout_ms=2000)
        self.assertEqual(r.error, "wait-dialog: no wizard dialog")
        self.assertEqual(r.exit, "killed")
        self.assertEqual(r.returncode, 2)

    def test_malformed_steps_fail_before_they_act(self):
        cases = [
            # step, the error
            ("click", "click: needs 1 argument(s)"),
            ("settext:8", "settext:8: needs 2 argument(s)"),
            ("send:22", "send:22: needs 2 argument(s)"),
            ("clik:2", "clik:2: unknown step"),
        ]
        for step, error in cases:
            with self.subTest(step=step):
                r = self.p.run_driver(h.stub(), [step], timeout_ms=2000)
                self.assertEqual(r.error, error)
                self.assertEqual(r.exit, "killed")


class PackageFormat(unittest.TestCase):
    def test_layout_comes_from_the_format_header(self):
        self.assertEqual(h.format_constant("TRAILER_MAGIC"), 0xEFAB574D)
        fields = [(f, o) for f, o, _ in h.format_struct("PackageTrailer")]
        self.assertEqual(fields, [("checksum", 0), ("unpackedSize", 4), ("packedSize", 8), ("reserved", 12),
                                  ("magic", 16)])
        self.assertEqual(sum(w for _, _, w in h.format_struct("FileEntry")), h.format_constant("FILE_ENTRY_SIZE"))


class SharedWineFiles(unittest.TestCase):
    def test_identical_large_files_become_one_and_the_earlier_stays(self):
        with tempfile.TemporaryDirectory() as tmp:
            big, lib, other = os.urandom(65536), os.urandom(65536), os.urandom(65536)
            files = {  # name: contents in the first, second and third prefix
                "system32/same.dll": (big, big, big),
                "syswow64/same.dll": (None, big, None),
                "system32/differs.dll": (lib, other, lib),
                "system32/small.dll": (b"s" * 100, b"s" * 100, b"s" * 100),
            }
            prefixes = [types.SimpleNamespace(drive_c=Path(tmp) / str(n) / "drive_c") for n in range(3)]
            for name, contents in files.items():
                for p, data in zip(prefixes, contents):
                    if data is not None:
                        path = p.drive_c / "windows" / name
                        path.parent.mkdir(parents=True, exist_ok=True)
                        path.write_bytes(data)
            first_inode = (prefixes[0].drive_c / "windows/system32/same.dll").stat().st_ino
            saved = h.share_wine_files(prefixes)

            def inode(n, name):
                return (prefixes[n].drive_c / "windows" / name).stat().st_ino

            self.assertEqual(saved, 65536 * 4)  # three more copies of same.dll, one of differs.dll
            self.assertEqual({inode(0, "system32/same.dll"), inode(1, "system32/same.dll"),
                              inode(1, "syswow64/same.dll"), inode(2, "system32/same.dll")}, {first_inode})
            self.assertEqual(inode(0, "system32/differs.dll"), inode(2, "system32/differs.dll"))
            self.assertNotEqual(inode(0, "system32/differs.dll"), inode(1, "system32/differs.dll"))
            self.assertEqual(len({inode(n, "system32/small.dll") for n in range(3)}), 3)
            for name, contents in files.items():
                for p, data in zip(prefixes, contents):
                    if data is not None:
                        self.assertEqual((p.drive_c / "windows" / name).read_bytes(), data, (p, name))

    def test_the_prefixes_of_this_run_share_their_x86_files(self):
        x86 = h.host("x86").drive_c / "windows" / "system32" / "kernel32.dll"
        x64 = h.host("x64").drive_c / "windows"
        self.assertTrue(os.path.samefile(x86, x64 / "syswow64" / "kernel32.dll"))
        self.assertFalse(os.path.samefile(x86, x64 / "system32" / "kernel32.dll"))


if __name__ == "__main__":
    h.run_tests()
