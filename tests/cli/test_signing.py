"""Signing the ways publishers sign: a key in a PKCS#11 token (SoftHSM2, a real PKCS#11
module, with a token made in a scratch folder), a command of the publisher's own
(--sign-command, here local scripts), and signing a built installer again (sign). What
verify and inspect read back from the signature is checked against what was signed."""
import json
import os
import shutil
import subprocess
import tempfile
import time
import unittest
from pathlib import Path

from test_cli import Cli, TimestampAuthority, run

SOFTHSM = next((p for p in ("/usr/lib/softhsm/libsofthsm2.so", "/usr/lib/x86_64-linux-gnu/softhsm/libsofthsm2.so")
                if Path(p).exists()), None)
HAVE_SIGNING = bool(shutil.which("osslsigncode") and shutil.which("openssl"))
HAVE_TOKEN = HAVE_SIGNING and bool(SOFTHSM and shutil.which("softhsm2-util") and shutil.which("pkcs11-tool"))
PIN = "472913"


def openssl(*args, cwd):
    subprocess.run(["openssl", *map(str, args)], check=True, capture_output=True, timeout=120, cwd=cwd)


def make_ca(folder):
    """A root CA and an intermediate under it, as public code-signing CAs have."""
    openssl("req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", "root.key", "-out", "root.pem", "-days", "30",
            "-subj", "/CN=Marrowby Test Root", "-addext", "basicConstraints=critical,CA:TRUE", "-addext",
            "keyUsage=critical,keyCertSign", cwd=folder)
    (folder / "ca.ext").write_text("basicConstraints=critical,CA:TRUE\nkeyUsage=critical,keyCertSign\n")
    openssl("req", "-newkey", "rsa:2048", "-nodes", "-keyout", "inter.key", "-out", "inter.csr", "-subj",
            "/O=Marrowby Test/CN=Marrowby Test Intermediate", cwd=folder)
    openssl("x509", "-req", "-in", "inter.csr", "-CA", "root.pem", "-CAkey", "root.key", "-CAcreateserial", "-days",
            "30", "-extfile", "ca.ext", "-out", "inter.pem", cwd=folder)
    (folder / "signer.ext").write_text("extendedKeyUsage=codeSigning\nkeyUsage=critical,digitalSignature\n")


def osslsigncode_verify(path, ca, *extra):
    return subprocess.run(["osslsigncode", "verify", "-in", path, "-CAfile", ca, *map(str, extra)],
                          capture_output=True, text=True, timeout=120)


def setup_files(folder):
    return sorted(p.name for p in Path(folder).iterdir() if "setup" in p.name or p.name.startswith(".marrowby"))


@unittest.skipUnless(HAVE_TOKEN, "needs osslsigncode, openssl, softhsm2 and opensc")
class Token(Cli):
    """A key generated inside a SoftHSM2 token, its certificate issued by a test CA's
    intermediate; osslsigncode signs through OpenSSL's PKCS#11 engine."""

    @classmethod
    def setUpClass(cls):
        cls.hsm = Path(tempfile.mkdtemp(prefix="marrowby-token-"))
        (cls.hsm / "tokens").mkdir()
        cls.conf = cls.hsm / "softhsm2.conf"
        cls.conf.write_text(f"directories.tokendir = {cls.hsm / 'tokens'}\nobjectstore.backend = file\n"
                            "log.level = ERROR\n")
        cls.env = {"SOFTHSM2_CONF": str(cls.conf), "TOKEN_PIN": PIN}
        environ = {**os.environ, **cls.env}

        def tool(*args):
            subprocess.run(list(map(str, args)), check=True, capture_output=True, timeout=120, env=environ,
                           cwd=cls.hsm)

        tool("softhsm2-util", "--init-token", "--free", "--label", "marrowby", "--so-pin", "12345678", "--pin", PIN)
        p11 = ["pkcs11-tool", "--module", SOFTHSM, "--token-label", "marrowby"]
        tool(*p11, "--login", "--pin", PIN, "--keypairgen", "--key-type", "rsa:2048", "--id", "01", "--label",
             "publisher")
        tool(*p11, "--read-object", "--type", "pubkey", "--id", "01", "-o", "pub.der")
        make_ca(cls.hsm)
        openssl("pkey", "-pubin", "-inform", "DER", "-in", "pub.der", "-out", "pub.pem", cwd=cls.hsm)
        openssl("x509", "-new", "-force_pubkey", "pub.pem", "-subj", "/O=Example Ltd/CN=Example Token Publisher",
                "-CA", "inter.pem", "-CAkey", "inter.key", "-days", "30", "-extfile", "signer.ext", "-out",
                "signer.pem", cwd=cls.hsm)
        openssl("x509", "-in", "signer.pem", "-outform", "DER", "-out", "signer.der", cwd=cls.hsm)
        tool(*p11, "--login", "--pin", PIN, "--write-object", "signer.der", "--type", "cert", "--id", "01", "--label",
             "publisher")
        (cls.hsm / "chain.pem").write_text((cls.hsm / "signer.pem").read_text() + (cls.hsm / "inter.pem").read_text())

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.hsm, ignore_errors=True)

    KEY = "pkcs11:token=marrowby;object=publisher;type=private"
    CERT = "pkcs11:token=marrowby;object=publisher;type=cert"

    def token_args(self, key=KEY, cert=CERT, module=None):
        return ["--sign", "--pkcs11-module", module or SOFTHSM, "--key", key, "--cert", cert]

    def test_a_token_key_signs_and_the_test_ca_verifies_it(self):
        # A stand-in osslsigncode in front of the real one logs its command line: the PIN
        # must never be on it, where ps would show it.
        spy = self.dir / "spy"
        spy.mkdir()
        log = self.dir / "argv.log"
        real = shutil.which("osslsigncode", path=self.env.get("PATH"))
        (spy / "osslsigncode").write_text(f"#!/bin/sh\necho \"$@\" >> {log}\nexec {real} \"$@\"\n")
        (spy / "osslsigncode").chmod(0o755)
        env = {**self.env, "PATH": f"{spy}:{self.env.get('PATH', os.environ['PATH'])}", "SOURCE_DATE_EPOCH": "1600000000"}
        ways = {
            "certificate in the token, intermediate from --chain": [*self.token_args(), "--chain",
                                                                    self.hsm / "inter.pem"],
            "certificate and chain from a file": self.token_args(cert=self.hsm / "chain.pem"),
        }
        outputs = []
        for n, (way, args) in enumerate(ways.items()):
            with self.subTest(way=way):
                out = self.dir / f"out{n}" / "setup.exe"
                out.parent.mkdir()
                proc = run("build", self.manifest, "-o", out, "-q", *args, "--password-env", "TOKEN_PIN", env=env)
                self.assertEqual(proc.returncode, 0, proc)
                self.assertNotIn(PIN, proc.stdout + proc.stderr)
                check = osslsigncode_verify(out, self.hsm / "root.pem")
                self.assertEqual(check.returncode, 0, check.stdout + check.stderr)
                self.assertIn("Signature verification: ok", check.stdout)
                outputs.append(out.read_bytes())
                report = json.loads(run("inspect", out, "--json").stdout)["signature"]
                [signature] = report["signatures"]
                self.assertEqual((signature["subject"], signature["issuer"], signature["digest_algorithm"],
                                  signature["digest_matches"], signature["timestamp"]),
                                 ("O=Example Ltd, CN=Example Token Publisher",
                                  "O=Marrowby Test, CN=Marrowby Test Intermediate", "sha256", True, None))
                self.assertTrue(report["package_in_front_of_certificate_table"])
        self.assertIn("-pkcs11module", log.read_text())
        self.assertNotIn(PIN, log.read_text())
        # RSA PKCS#1 v1.5 in the token is deterministic: one time, one signature.
        self.assertEqual(outputs[0], outputs[1])
        # Without the intermediate the signature does not reach the root: --chain did add it.
        bare = self.dir / "bare.exe"
        self.assertEqual(run("build", self.manifest, "-o", bare, "-q", *self.token_args(), "--password-env",
                             "TOKEN_PIN", env=self.env).returncode, 0)
        self.assertNotEqual(osslsigncode_verify(bare, self.hsm / "root.pem").returncode, 0)

    def test_token_failures_name_the_option_and_leave_no_installer(self):
        cases = [
            # what is wrong, arguments, environment, what stderr says
            ("wrong PIN", self.token_args(), {"TOKEN_PIN": "000000"},
             "the token refused the PIN from --password-env TOKEN_PIN"),
            ("no such module", self.token_args(module=self.dir / "missing.so"), {},
             f"--pkcs11-module {self.dir / 'missing.so'}: no such file"),
            ("not a module", self.token_args(module=self.manifest), {},
             f"--pkcs11-module {self.manifest}: this is no PKCS#11 library"),
            ("a key URI that names nothing", self.token_args(key="pkcs11:token=marrowby;object=nothing;type=private"),
             {}, "--key pkcs11:token=marrowby;object=nothing;type=private: the token holds no private key"),
            ("a certificate URI that names nothing",
             self.token_args(cert="pkcs11:token=marrowby;object=nothing;type=cert"), {},
             "--cert pkcs11:token=marrowby;object=nothing;type=cert: the token holds no certificate"),
            ("no PKCS#11 engine", self.token_args(), {"OPENSSL_ENGINES": str(self.dir / "no-engines")},
             "--pkcs11-module needs OpenSSL's PKCS#11 engine, which osslsigncode cannot load"),
            ("a URI with the PIN in it", self.token_args(key=self.KEY + "?pin-value=" + PIN), {},
             "--key: the URI carries the PIN (pin-value)"),
            ("a token key without its module", ["--sign", "--key", self.KEY, "--cert", self.CERT], {},
             "a key in a token needs --pkcs11-module PATH"),
        ]
        for what, args, env, message in cases:
            with self.subTest(what):
                proc = run("build", self.manifest, "-o", "setup.exe", *args, "--password-env", "TOKEN_PIN",
                           env={**self.env, **env}, cwd=self.dir)
                self.assertFailed(proc, 1, message)
                self.assertNotIn(PIN, proc.stderr)
                self.assertEqual(setup_files(self.dir), [])


# Debian 12's own osslsigncode, where scripts/setup unpacked it beside a newer installed one.
OSSLSIGNCODE_25 = Path(os.environ.get("MARROWBY_OSSLSIGNCODE_25", "/nonexistent"))


@unittest.skipUnless(HAVE_TOKEN and OSSLSIGNCODE_25.is_file(), "needs osslsigncode 2.5 unpacked by scripts/setup")
class TokenWithOsslsigncode25(Token):
    """The same, signing with osslsigncode 2.5, which a fresh Debian 12 machine has."""

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.env = {**cls.env, "PATH": f"{OSSLSIGNCODE_25.parent}:{os.environ['PATH']}"}

    def test_the_signer_is_osslsigncode_2_5(self):
        proc = subprocess.run(["osslsigncode", "--version"], capture_output=True, text=True,
                              env={**os.environ, **self.env})
        self.assertTrue(proc.stdout.startswith("osslsigncode 2.5"), proc.stdout)


SIGN_SCRIPT = """#!/bin/sh
# Signs $1 in place with a test certificate, as a signing service's client would.
set -e
osslsigncode sign -pkcs12 "{p12}" -pass s3cret -h sha256 {time} -in "$1" -out "$1.signed" >/dev/null
mv "$1.signed" "$1"
echo "$1" > "{seen}"
{after}
"""


@unittest.skipUnless(HAVE_SIGNING, "needs osslsigncode and openssl")
class Signed(Cli):
    """A PKCS#12 file made here (with a test CA) and scripts that sign with it."""

    def setUp(self):
        super().setUp()
        make_ca(self.dir)
        openssl("req", "-newkey", "rsa:2048", "-nodes", "-keyout", "signer.key", "-out", "signer.csr", "-subj",
                "/CN=Example Service Publisher", cwd=self.dir)
        openssl("x509", "-req", "-in", "signer.csr", "-CA", "inter.pem", "-CAkey", "inter.key", "-CAcreateserial",
                "-days", "30", "-extfile", "signer.ext", "-out", "signer.pem", cwd=self.dir)
        self.p12 = self.dir / "signer.p12"
        openssl("pkcs12", "-export", "-in", "signer.pem", "-inkey", "signer.key", "-certfile", "inter.pem", "-out",
                self.p12, "-passout", "pass:s3cret", cwd=self.dir)
        self.password = self.write("password.txt", "s3cret")
        self.scripts = self.dir / "my scripts"  # a blank in the path: the command quotes it
        self.scripts.mkdir()

    def script(self, name, after="", time_=""):
        path = self.scripts / name
        path.write_text(SIGN_SCRIPT.format(p12=self.p12, seen=self.dir / "seen.txt", after=after, time=time_))
        path.chmod(0o755)
        return f'"{path}" {{}}'

    def signed_build(self, out, *extra, env=None):
        out.parent.mkdir(parents=True, exist_ok=True)
        return run("build", self.manifest, "-o", out, "-q", *extra, env=env)

    def test_a_sign_command_signs_a_copy_that_is_checked(self):
        out = self.dir / "out" / "setup.exe"
        proc = self.signed_build(out, "--sign-command", self.script("sign.sh"))
        self.assertEqual(proc.returncode, 0, proc)
        seen = Path((self.dir / "seen.txt").read_text().strip())
        self.assertEqual(seen.name, "setup.exe")  # the tool sees the installer's own name
        self.assertFalse(seen.parent.exists())  # and its private folder is gone
        self.assertEqual(sorted(p.name for p in out.parent.iterdir()), ["setup.exe"])
        check = osslsigncode_verify(out, self.dir / "root.pem")
        self.assertEqual(check.returncode, 0, check.stdout + check.stderr)
        verify = run("verify", out, "--require-signature")
        self.assertEqual(verify.returncode, 0, verify)
        self.assertIn("signer    CN=Example Service Publisher", verify.stdout)
        self.assertIn("issuer    O=Marrowby Test, CN=Marrowby Test Intermediate", verify.stdout)
        self.assertIn("package in front of the certificate table: yes", verify.stdout)

    def test_a_sign_command_that_fails_or_changes_more_leaves_nothing(self):
        self.script("sign.sh")
        # The package changes before it is signed: the digest matches, the bytes do not.
        rewrite = self.scripts / "rewrites.sh"
        rewrite.write_text("#!/bin/sh\nset -e\npython3 -c \"import sys; f = open(sys.argv[1], 'r+b'); f.seek(-300, 2); "
                           "b = f.read(1); f.seek(-300, 2); f.write(bytes([b[0] ^ 1]))\" \"$1\"\n"
                           f"exec \"{self.scripts / 'sign.sh'}\" \"$1\"\n")
        rewrite.chmod(0o755)
        cases = [
            # the command, what stderr says
            (self.script("fails.sh", after="echo 'the service said no' >&2; exit 3"),
             ["--sign-command: ", "exited with status 3", "the service said no"]),
            (self.script("appends.sh", after="printf x >> \"$1\""),
             ["--sign-command left 1 bytes behind the certificate table"]),
            (f'"{rewrite}" {{}}', ["--sign-command changed the installer's byte at offset"]),
            ("true {}", ["--sign-command left no Authenticode signature"]),
            ("python3 -c 'import time; time.sleep(30)' {}", ["ran longer than --sign-timeout (1 s) and was stopped"]),
            ("no-such-signer {}", ["--sign-command: no-such-signer is not installed"]),
        ]
        for command, messages in cases:
            with self.subTest(command=command):
                start = time.monotonic()
                proc = run("build", self.manifest, "-o", "setup.exe", "--sign-command", command, "--sign-timeout",
                           "1", cwd=self.dir)
                self.assertFailed(proc, 1, *messages)
                self.assertLess(time.monotonic() - start, 25)  # the sleeper was stopped, not waited for
                self.assertEqual(setup_files(self.dir), [])

    def test_sign_command_refusals(self):
        cases = [
            (["--sign-command", "signer sign"], 1, "needs {} as a word of its own"),
            (["--sign", "--pkcs12", "signer.p12", "--sign-command", "signer {}"], 1,
             "give either --sign (osslsigncode with a key) or --sign-command"),
            (["--sign-command", "signer {}", "--pkcs12", "signer.p12"], 1, "--sign-command signs by itself"),
            (["--pkcs12", "signer.p12"], 2, "need --sign"),  # a command-line error
            (["--sign-command", "signer {}", "--sign-timeout", "0"], 2, "--sign-timeout"),
        ]
        for args, code, message in cases:
            with self.subTest(args=args):
                proc = run("build", self.manifest, "-o", "setup.exe", *args, cwd=self.dir)
                self.assertFailed(proc, code, message)
                self.assertEqual(setup_files(self.dir), [])

    def test_signing_a_built_installer_replaces_its_signature(self):
        unsigned = self.dir / "setup.exe"
        key = ["--pkcs12", self.p12, "--password-file", self.password]
        epoch = {"SOURCE_DATE_EPOCH": "1600000000"}
        self.assertEqual(self.build("-q", env=epoch).returncode, 0)
        original = unsigned.read_bytes()

        first = self.dir / "first.exe"
        proc = run("sign", unsigned, "-o", first, *key, env=epoch)
        self.assertEqual(proc.returncode, 0, proc)
        self.assertIn(f"signed {first}", proc.stdout)
        self.assertEqual(unsigned.read_bytes(), original)  # -o leaves the input alone
        # Signing the signed one again gives the same bytes: the old signature is replaced.
        again = self.dir / "again.exe"
        self.assertEqual(run("sign", first, "-o", again, *key, env=epoch).returncode, 0)
        self.assertEqual(again.read_bytes(), first.read_bytes())
        # The same as build --sign would have made, and the same in place.
        built = self.dir / "built" / "setup.exe"
        self.assertEqual(self.signed_build(built, "--sign", *key, env=epoch).returncode, 0)
        self.assertEqual(built.read_bytes(), first.read_bytes())
        in_place = self.dir / "in-place.exe"
        shutil.copy(first, in_place)
        self.assertEqual(run("sign", in_place, "--in-place", "-q", *key, env=epoch).returncode, 0)
        self.assertEqual(in_place.read_bytes(), first.read_bytes())
        # A command signs the same way, and what it made replaces the old signature too.
        by_command = self.dir / "by-command.exe"
        proc = run("sign", first, "-o", by_command, "--sign-command", self.script("sign.sh", time_="-time 1600000000"))
        self.assertEqual(proc.returncode, 0, proc)
        self.assertEqual(by_command.read_bytes(), first.read_bytes())

        # --append keeps the first signature and adds a second one with another digest.
        # (osslsigncode's -nest; the added one is sha256 as well, its own signing time.)
        both = self.dir / "both.exe"
        proc = run("sign", first, "-o", both, "--append", *key, env={"SOURCE_DATE_EPOCH": "1700000000"})
        self.assertEqual(proc.returncode, 0, proc)
        report = json.loads(run("inspect", both, "--json").stdout)["signature"]
        self.assertEqual([s["digest_matches"] for s in report["signatures"]], [True, True])
        self.assertIn("nested signature 1: sha256", run("inspect", both).stdout)
        check = osslsigncode_verify(both, self.dir / "root.pem")
        self.assertEqual(check.returncode, 0, check.stdout + check.stderr)
        self.assertIn("Number of verified signatures: 2", check.stdout)

    def test_sign_refusals(self):
        key = ["--pkcs12", self.p12, "--password-file", self.password]
        self.write("not-an-installer.exe", b"MZ" + bytes(500))
        cases = [
            (["not-an-installer.exe", "-o", "signed-setup.exe", *key], 1, "is no intact Marrowby installer"),
            (["setup.exe", *key], 2, "sign needs -o SIGNED.EXE, or --in-place"),
            (["setup.exe", "-o", "setup.exe", *key], 1, "to replace it, say --in-place"),
            (["setup.exe", "-o", "signed-setup.exe", "--pkcs12", self.p12, "--password-env", "P"], 1,
             "signing failed"),
        ]
        self.assertEqual(self.build("-q").returncode, 0)
        original = (self.dir / "setup.exe").read_bytes()
        for args, code, message in cases:
            with self.subTest(args=args):
                proc = run("sign", *args, env={"P": "wrong"}, cwd=self.dir)
                self.assertFailed(proc, code, message)
                self.assertEqual(setup_files(self.dir), ["setup.exe"])
                self.assertEqual((self.dir / "setup.exe").read_bytes(), original)

    def test_verify_reads_the_signature_and_its_timestamp(self):
        tsa = TimestampAuthority(self.dir)
        self.addCleanup(tsa.close)
        out = self.dir / "stamped" / "setup.exe"
        before = int(time.time())
        proc = self.signed_build(out, "--sign", "--pkcs12", self.p12, "--password-file", self.password, "--timestamp",
                                 tsa.url)
        self.assertEqual(proc.returncode, 0, proc)
        [signature] = json.loads(run("inspect", out, "--json").stdout)["signature"]["signatures"]
        stamp = signature["timestamp"]
        self.assertEqual(stamp["kind"], "RFC 3161")
        self.assertTrue(before - 2 <= stamp["time_unix"] <= time.time() + 2, stamp)
        self.assertEqual(stamp["time"], time.strftime("%Y-%m-%dT%H:%M:%SZ", time.gmtime(stamp["time_unix"])))
        self.assertIn(f"timestamp RFC 3161, {stamp['time']}", run("verify", out).stdout)
        verdict = json.loads(run("verify", out, "--json").stdout)
        self.assertEqual((verdict["intact"], verdict["problems"]), (True, []))
        self.assertEqual(verdict["signature"], json.loads(run("inspect", out, "--json").stdout)["signature"])

        # An unsigned installer fails a gate that requires a signature, and passes without it.
        unsigned = self.dir / "setup.exe"
        self.assertEqual(self.build("-q").returncode, 0)
        self.assertFailed(run("verify", unsigned, "--require-signature"), 1, "the installer is not signed")
        self.assertEqual(run("verify", unsigned).returncode, 0)

        # Damage after signing: a package byte the digest covers, the signature itself.
        signed = out.read_bytes()
        table = json.loads(run("inspect", out, "--json").stdout)["certificate_offset"]
        cases = [
            (table - 100, "the signature: its sha256 digest does not match the file, which was changed after signing"),
            (table + 8, "certificate table: the signature is no DER-encoded PKCS#7 structure"),
        ]
        for at, message in cases:
            with self.subTest(at=at):
                damaged = bytearray(signed)
                damaged[at] ^= 0x01
                path = self.write("damaged.exe", bytes(damaged))
                # The stub runs without a signature: verify warns, and a gate that asks for one fails.
                self.assertIn(f"marrowby: warning: {path}: {message}", run("verify", path).stderr)
                self.assertFailed(run("verify", path, "--require-signature"), 1, message)
                proc = run("verify", path, "--json", "--require-signature")
                self.assertEqual(proc.returncode, 1)
                verdict = json.loads(proc.stdout)
                self.assertFalse(verdict["intact"])
                self.assertTrue(any(message in p for p in verdict["problems"]), verdict["problems"])


    def test_every_damaged_byte_of_the_signature_is_reported_not_crashed_on(self):
        # The signature is read by the builder's own DER reader: each byte of the table
        # flipped in turn must give a reading or a refusal, never a crash or a hang.
        out = self.dir / "signed" / "setup.exe"
        self.assertEqual(self.signed_build(out, "--sign", "--pkcs12", self.p12, "--password-file",
                                           self.password).returncode, 0)
        signed = out.read_bytes()
        table = json.loads(run("inspect", out, "--json").stdout)["certificate_offset"]
        outcomes = set()
        for at in range(table, len(signed), 3):
            damaged = bytearray(signed)
            damaged[at] ^= 0x80
            path = self.write("damaged.exe", bytes(damaged))
            proc = run("inspect", path, "--json")
            self.assertEqual(proc.returncode, 0, (at, proc.stderr))
            report = json.loads(proc.stdout)["signature"]
            outcomes.add("unreadable" if report["error"] else "read")
        self.assertEqual(outcomes, {"unreadable", "read"})  # both paths were taken

    def test_names_read_in_each_string_type(self):
        # OpenSSL's "default" string mask writes Latin-1 as T61String and the rest of the
        # BMP as BMPString; the reader shows each as UTF-8.
        self.write("mask.cnf", "[req]\ndistinguished_name = dn\nstring_mask = default\n[dn]\n")
        openssl("req", "-x509", "-config", "mask.cnf", "-utf8", "-newkey", "rsa:2048", "-nodes", "-keyout", "u.key",
                "-out", "u.pem", "-days", "3", "-subj", "/O=Müller GmbH/CN=例え Publisher/OU=plain", cwd=self.dir)
        out = self.dir / "names" / "setup.exe"
        proc = self.signed_build(out, "--sign", "--cert", self.dir / "u.pem", "--key", self.dir / "u.key")
        self.assertEqual(proc.returncode, 0, proc)
        [signature] = json.loads(run("inspect", out, "--json").stdout)["signature"]["signatures"]
        self.assertEqual((signature["subject"], signature["issuer"]), ("O=Müller GmbH, CN=例え Publisher, OU=plain",) * 2)

if __name__ == "__main__":
    unittest.main(verbosity=2)
