"""Start-up gates under Wine: an intact package passes, a damaged one and an unsupported
Windows version are refused with one message box and exit code 1."""
# ctest: TIMEOUT 1800
# (a hang guard: with every core busy its cases took over 900 s; on two cores about 200)
import lzma
import os
import random
import shutil
import subprocess
from concurrent.futures import ThreadPoolExecutor
from pathlib import Path

import harness as h
from install_helpers import IDCANCEL, IDOK, E2ECase, uninstall_key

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


def damaged_sample(work):
    """About a dozen damaged copies of the corpus' good-full installer, picked with a fixed
    seed from the kinds of damage the native sweep (tests/unit/corruption_sweep_test.cpp)
    finds refused: a byte of the trailer's checksum, sizes or magic; a truncation that cuts
    into the trailer or the region; a change inside the region after which liblzma no longer
    decodes the original block, nor a block of the same size and byte sum. [(path, what)]"""
    [(source, _)] = h.corpus("good-full")
    original = h.Installer(source)
    block = bytes(original.decode())
    start, end = original.region_at, original.trailer_at
    fields = [f for f in h.format_struct("PackageTrailer") if f[0] != "reserved"]  # reserved is not read
    rng = random.Random(0x5EED0007)
    cases = []

    def add(data, what):
        path = work / f"sweep_{len(cases):02d}.exe"
        path.write_bytes(data)
        cases.append((path, what))

    for _ in range(4):
        name, offset, width = rng.choice(fields)
        at = end + offset + rng.randrange(width)
        data = bytearray(original.data)
        data[at] ^= rng.randrange(1, 256)
        add(data, f"trailer {name} byte {at - end - offset} = {data[at]:#04x}")
    for _ in range(4):
        length = rng.randrange(start, end + original.trailer.size)
        add(original.data[:length], f"truncated to {length} bytes")
    while len(cases) < 12:
        at, change = rng.randrange(start, end), rng.randrange(1, 256)
        data = bytearray(original.data)
        data[at] ^= change
        try:
            decoded = bytes(lzma.LZMADecompressor(format=lzma.FORMAT_RAW, filters=_filters(data[start:start + 5]))
                            .decompress(bytes(data[start + 5:end]), max_length=len(block)))
        except (lzma.LZMAError, ValueError):
            decoded = None
        if decoded is not None and len(decoded) == len(block) and sum(decoded) == sum(block):
            continue  # harmless, or damage no byte sum can see
        add(data, f"region byte {at - start} ^ {change:#04x}")
    return cases


def _filters(props):
    d = props[0]
    if d >= h.format_constant("LZMA_PROPS_LIMIT"):
        raise ValueError("properties byte out of range")
    return [{"id": lzma.FILTER_LZMA1, "lc": d % 9, "lp": (d // 9) % 5, "pb": d // 45,
             "dict_size": max(int.from_bytes(props[1:5], "little"), 4096)}]


class DamagedSample(StartupCase):
    def test_swept_damage_refused_and_nothing_written(self):
        work = h.workdir("startup-sweep")
        cases = damaged_sample(work)
        product = h.inspect(h.corpus("good-full")[0][0])["settings"]["name"]
        traces = [rf"C:\Program Files\{product}", rf"C:\Program Files (x86)\{product}"]

        def written():
            folders = [t for t in traces if self.p.unix_path(t).exists()]
            keys = [view for view in (32, 64) if self.p.reg_query(uninstall_key(product), view=view) is not None]
            return folders, keys

        self.assertEqual(written(), ([], []), "left over from elsewhere: the check below would mean nothing")
        check_each(self, cases, lambda path: self.assertRefuses(path, DAMAGED))
        self.assertEqual(written(), ([], []))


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

    def test_a_signature_appended_by_marrowby_sign_still_loads(self):
        # Two signatures (the second nested in the first) make a larger certificate table;
        # the stub still finds its package in front of it.
        work = h.workdir("startup-signed-twice")
        key, cert = work / "key.pem", work / "cert.pem"
        subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", str(key), "-out",
                        str(cert), "-days", "1", "-subj", "/CN=Marrowby Test Signing"],
                       check=True, capture_output=True, timeout=120)
        setup = build(work, "SignedTwice")
        for extra in ([], ["--append"]):
            proc = subprocess.run([str(h.marrowby()), "sign", str(setup), "--in-place", "-q", "--cert", str(cert),
                                   "--key", str(key), *extra], capture_output=True, text=True, timeout=120)
            self.assertEqual(proc.returncode, 0, proc.stderr)
        report = subprocess.run([str(h.marrowby()), "verify", str(setup), "--require-signature", "--json"],
                                capture_output=True, text=True, timeout=120)
        self.assertEqual(report.returncode, 0, report.stdout + report.stderr)
        self.assertIn('"package_in_front_of_certificate_table": true', report.stdout)
        self.assertEqual(report.stdout.count('"digest_matches": true'), 2)
        self.assertPasses(setup)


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


def slow_installer(work, name, damaged=False):
    """An installer whose package takes a while to decode: the basic product's block with
    96 MB of random bytes behind its last file (the catalog never reads them), compressed
    fast; optionally with a wrong checksum, so that the long load ends in the refusal."""
    setup = build(work, name)
    inst = h.Installer(setup)
    block = inst.decode() + os.urandom(96 << 20)
    props = bytes([3 + 9 * (0 + 5 * 2)]) + (1 << 20).to_bytes(4, "little")
    filters = [{"id": lzma.FILTER_LZMA1, "preset": 0, "lc": 3, "lp": 0, "pb": 2, "dict_size": 1 << 20}]
    region = props + lzma.compress(bytes(block), format=lzma.FORMAT_RAW, filters=filters)
    inst.replace_package(region, len(block), (sum(block) + (1 if damaged else 0)) & 0xFFFFFFFF)
    return inst.save(work / f"startup_{name.lower()}_slow.exe")


class DecodeWindow(StartupCase):
    def test_slow_load_shows_its_progress_until_the_wizard(self):
        # Loading a large package showed nothing at all for seconds.
        work = h.workdir("startup-decode-window")
        setup = slow_installer(work, "DecodeSlow")
        r = self.p.run_driver(setup, ["wait-decode-window", "wait-dialog", "decode-window", f"click:{IDCANCEL}"])
        self.assertIsNone(r.error, r)
        self.assertEqual(r["decode.title"], setup.name)  # nothing of the package is known yet
        # The bar's range is the block's size in 64 KiB units, and one more.
        self.assertEqual(int(r["decode.range"]), (os.path.getsize(setup) and h.Installer(setup).trailer["unpackedSize"] >> 16) + 1)
        self.assertEqual(r["decode.open"], "0")  # closed before the wizard opened
        self.assertEqual(r.exit, "0")

    def test_slow_damaged_load_leaves_no_window_behind(self):
        work = h.workdir("startup-decode-damaged")
        setup = slow_installer(work, "DecodeDamaged", damaged=True)
        r = self.p.run_driver(setup, ["wait-decode-window"] + REFUSAL_STEPS)
        self.assertIsNone(r.error, r)
        self.assertEqual(r["decode.title"], setup.name)
        self.assertEqual(r["msgbox.text"], DAMAGED)
        kinds = [v for k, v in r.pairs if k.startswith("windows.") and k.endswith(".kind")]
        self.assertEqual(kinds, ["msgbox"] + ["other"] * (len(kinds) - 1), r)
        self.assertEqual(r.exit, "1")

    def test_fast_load_shows_none(self):
        work = h.workdir("startup-decode-fast")
        r = self.p.run_driver(build(work, "DecodeFast"), ["watch-decode", f"?click:{IDCANCEL}"])
        self.assertIsNone(r.error, r)
        self.assertEqual(r["decode.seen"], "0")


if __name__ == "__main__":
    h.run_tests()
