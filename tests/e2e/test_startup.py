"""Start-up gates under Wine: an intact package passes, a damaged one and an unsupported
Windows version are refused with one message box and exit code 1."""
# ctest: TIMEOUT 900
import os
import shutil
import subprocess
import unittest
from concurrent.futures import ThreadPoolExecutor
from pathlib import Path

import harness as h
from install_helpers import IDCANCEL, IDOK, E2ECase

DAMAGED = "This setup package is damaged!"
UNSUPPORTED = "This operating system is not supported!"

# Intact installers open the wizard (then Cancel ends them) or, before the wizard existed,
# ended by themselves; either way no message box comes first and the exit code is 0.
PASS_STEPS = ["wait-any", f"?click:{IDCANCEL}"]
# A refusal: one message box, no owner, only OK; nothing else of the installer on screen.
REFUSAL_STEPS = ["wait-any", "windows", "time", "sleep:300", f"answer:{IDOK}"]


def build(work, name, **package):
    manifest = h.basic_manifest(f"Startup{name}")
    manifest["package"].update(package)
    return h.build_installer(manifest, work / f"startup_{name.lower()}.exe")


class StartupCase(E2ECase):
    def assertPasses(self, setup, prefix=None):
        r = (prefix or self.p).run_driver(setup, PASS_STEPS)
        self.assertIsNone(r.error, r)
        self.assertIn(r["window"], ("dialog", "exited"), r)
        self.assertEqual(r.exit, "0", r)
        return r

    def assertRefuses(self, setup, text, prefix=None):
        r = (prefix or self.p).run_driver(setup, REFUSAL_STEPS)
        self.assertIsNone(r.error, r)
        self.assertEqual(r["window"], "msgbox", r)
        self.assertEqual(r["msgbox.text"], text)
        self.assertEqual(r["msgbox.caption"], "Error")  # the system's default caption
        self.assertEqual(r["msgbox.buttons"], "1")
        self.assertEqual(r["msgbox.icon"], "1")
        self.assertEqual(r["msgbox.owner"], "none")
        kinds = [v for k, v in r.pairs if k.startswith("windows.") and k.endswith(".kind")]
        self.assertEqual(kinds.count("msgbox"), 1, r)
        self.assertNotIn("dialog", kinds, r)
        self.assertEqual(r.exit, "1", r)
        return r


def check_each(test, files, check):
    """Runs check(path) for each (path, what) of a corpus list, four at a time (a driver run
    watches the windows of its own installer only), and reports each in a subTest."""
    test.assertTrue(files, "no such files in the corpus")
    with ThreadPoolExecutor(max_workers=4) as pool:
        runs = [(path, what, pool.submit(check, path)) for path, what in files]
        for path, what, run in runs:
            with test.subTest(path.name, what=what):
                run.result()


class IntactPackage(StartupCase):
    def test_passes_on_both_hosts(self):
        work = h.workdir("startup-intact")
        setup = build(work, "Intact")
        for arch in ("x64", "x86"):
            with self.subTest(host=arch):
                self.assertPasses(setup, h.host(arch))

    def test_corpus_good_ones_reach_the_wizard(self):
        # The sound packages of tests/corpus: an end marker, a set reserved field, the
        # widest gap, the limits at their edge and the like.
        check_each(self, h.corpus("good-"), lambda path: self.assertEqual(self.assertPasses(path)["window"], "dialog"))


class DamagedPackage(StartupCase):
    def test_corpus_bad_ones_refused(self):
        # Every damaged package of tests/corpus: trailer, LZMA properties, sizes, every
        # limit of the catalog walk.
        check_each(self, h.corpus("bad-"), lambda path: self.assertRefuses(path, DAMAGED))

    def test_bare_stub_refused(self):
        [(bare, _)] = h.corpus("bad-trailer-none")
        for arch in ("x64", "x86"):
            with self.subTest(host=arch):
                self.assertRefuses(bare, DAMAGED, h.host(arch))


class SignedPackage(StartupCase):
    """Signing after building puts a certificate table behind the package."""

    def sign(self, work, setup):
        key, cert, signed = work / "key.pem", work / "cert.pem", work / "startup_signed_after.exe"
        subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", str(key), "-out",
                        str(cert), "-days", "1", "-subj", "/CN=Marrowby Test Signing"],
                       check=True, capture_output=True, timeout=120)
        subprocess.run(["osslsigncode", "sign", "-certs", str(cert), "-key", str(key), "-n", "Marrowby Test",
                        "-in", str(setup), "-out", str(signed)], check=True, capture_output=True, timeout=120)
        return signed

    def test_signed_installer_loads_and_damage_still_shows(self):
        work = h.workdir("startup-signed")
        signed = self.sign(work, build(work, "Signed"))
        inst = h.Installer(signed)
        self.assertLess(inst.end, len(inst.data), "the certificate table follows the package")
        self.assertLessEqual(len(inst.gap), h.format_constant("TRAILER_MAX_GAP"))
        self.assertPasses(signed)

        # The package in front of the certificate is the one read: damaging it is seen.
        inst.flip_checksum()
        self.assertRefuses(inst.save(work / "startup_signed_damaged.exe"), DAMAGED)


class OsGate(StartupCase):
    # Reported version -> the OS class the installer sees (package [package].os names).
    VERSIONS = [("xp", "xp"), ("7", "7"), ("8.1", "8"), ("10", "10"), ("11", "10")]
    OS_NAMES = ["2000", "xp", "vista", "7", "8", "10", "later"]

    def run_as(self, setup, version, name, check):
        exe = shutil.copyfile(setup, Path(setup).parent / name)
        with self.p.windows_version(exe.name, version):
            return check(exe)

    def test_mask_against_each_version(self):
        work = h.workdir("startup-os")
        any_version = build(work, "OsAny", os_mask=0)
        for version, os_class in self.VERSIONS:
            with self.subTest(version=version):
                tag = version.replace(".", "")
                others = [n for n in self.OS_NAMES if n != os_class]
                refused = build(work, f"OsNot{tag}", os=others)
                allowed = build(work, f"OsOnly{tag}", os=[os_class])
                self.run_as(refused, version, f"startup_os_not_{tag}.exe",
                            lambda exe: self.assertRefuses(exe, UNSUPPORTED))
                self.run_as(allowed, version, f"startup_os_only_{tag}.exe", self.assertPasses)
                self.run_as(any_version, version, f"startup_os_any_{tag}.exe", self.assertPasses)

    def test_unsupported_os_target_opened_after_ok(self):
        work = h.workdir("startup-os-target")
        target_dir = work / "target"
        target_dir.mkdir()
        target = shutil.copyfile(h.testapp(), target_dir / "startup_target.exe")
        marker = target_dir / "opened.txt"
        h.write_mode(target_dir, marker=marker.name, no_window=1, run_ms=0, mutex="")

        manifest = h.basic_manifest("StartupOsTarget", unsupported_os_target=h.win_path(target))
        manifest["package"]["os"] = ["xp"]
        with_target = h.build_installer(manifest, work / "startup_os_target.exe")
        without_target = build(work, "OsNoTarget", os=["xp"])

        r = self.run_as(with_target, "10", "startup_os_target_10.exe",
                        lambda exe: self.assertRefuses(exe, UNSUPPORTED))
        self.assertTrue(h.wait_until(marker.exists), "the target was not opened")
        # It opened after the box was answered, not while it stood.
        self.assertGreaterEqual(os.stat(marker).st_mtime * 1000, int(r["time"]) + 250)
        start = h.read_record(marker)[0]
        self.assertEqual(start["args"], "")

        # Without a target the message is all there is.
        self.run_as(without_target, "10", "startup_os_no_target_10.exe",
                    lambda exe: self.assertRefuses(exe, UNSUPPORTED))


if __name__ == "__main__":
    unittest.main(verbosity=2)
