"""Signing the ways publishers sign: a key in a PKCS#11 token (SoftHSM2, a real PKCS#11
module, with a token made in a scratch folder), a command of the publisher's own
(--sign-command, here local scripts), and signing a built installer again (sign). What
verify and inspect read back from the signature is checked against what was signed."""
import json
import os
import shutil
import signal
import socket
import struct
import subprocess
import tempfile
import time
import unittest
from pathlib import Path

from test_cli import ENV, MANIFEST, MARROWBY, Cli, TimestampAuthority, run

SOFTHSM = next((p for p in ("/usr/lib/softhsm/libsofthsm2.so", "/usr/lib/x86_64-linux-gnu/softhsm/libsofthsm2.so")
                if Path(p).exists()), None)
HAVE_SIGNING = bool(shutil.which("osslsigncode") and shutil.which("openssl"))
HAVE_TOKEN = HAVE_SIGNING and bool(SOFTHSM and shutil.which("softhsm2-util") and shutil.which("pkcs11-tool"))
PIN = "472913"
# The same product with the builtin remover, which a signed build signs first.
REMOVER_MANIFEST = MANIFEST + "\n[uninstall]\nbuiltin = true\n"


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


def der_elements(data, at=0, end=None):
    """Every DER element inside data[at:end], depth first: (offset, header length, tag, length)."""
    end = len(data) if end is None else end
    while at + 2 <= end:  # the table's zero padding reads as empty elements
        tag, first = data[at], data[at + 1]
        if first & 0x80:
            n = first & 0x7F
            length, header = int.from_bytes(data[at + 2:at + 2 + n], "big"), 2 + n
        else:
            length, header = first, 2
        yield at, header, tag, length
        if tag & 0x20:
            yield from der_elements(data, at + header, at + header + length)
        at += header + length


def certificate_table(path):
    """The installer's bytes and the offset of its certificate table, which ends the file."""
    data = bytearray(Path(path).read_bytes())
    return data, json.loads(run("inspect", path, "--json").stdout)["certificate_offset"]


def der_length(n):
    return bytes([n]) if n < 0x80 else bytes([0x80 | (n.bit_length() + 7) // 8]) + n.to_bytes((n.bit_length() + 7) // 8, "big")


def der_replace(data, start, end, new, at=0, stop=None):
    """data (DER) with data[start:end] made `new`, the lengths of the elements around it mended."""
    stop = len(data) if stop is None else stop
    pieces, cursor = bytearray(), at
    while cursor < stop:
        tag, first = data[cursor], data[cursor + 1]
        n = first & 0x7F if first & 0x80 else 0
        length = int.from_bytes(data[cursor + 2:cursor + 2 + n], "big") if n else first
        header = 2 + n
        element_end = cursor + header + length
        if cursor == start and element_end == end:
            pieces += new
        elif cursor < start and end <= element_end and tag & 0x20:
            inner = der_replace(data, start, end, new, cursor + header, element_end)
            pieces += bytes([tag]) + der_length(len(inner)) + inner
        else:
            pieces += data[cursor:element_end]
        cursor = element_end
    return bytes(pieces)


def with_table(prefix, pkcs7):
    """The installer bytes `prefix` with a certificate table holding pkcs7, its security entry set."""
    entry = struct.pack("<IHH", 8 + len(pkcs7), 0x0200, 0x0002) + pkcs7
    entry += bytes(-len(entry) % 8)
    out = bytearray(prefix) + entry
    pe = int.from_bytes(out[0x3C:0x40], "little")
    directories = pe + 24 + (96 if out[pe + 24:pe + 26] == b"\x0b\x01" else 112)
    out[directories + 32:directories + 40] = struct.pack("<II", len(prefix), len(entry))
    return out


RFC3161_TOKEN_OID = bytes.fromhex("060a2b0601040182370303 01".replace(" ", ""))


def still_running(word):
    """The processes whose command line has this word."""
    found = []
    for entry in Path("/proc").iterdir():
        try:
            words = (entry / "cmdline").read_bytes().split(b"\0")
        except OSError:
            continue  # not a process, or it ended while we looked
        if any(word.encode() in each for each in words):
            found.append(int(entry.name))
    return found


def setup_files(folder):
    return sorted(p.name for p in Path(folder).iterdir() if "setup" in p.name or p.name.startswith(".marrowby"))


WAITING_SIGNER = """#!/bin/sh
# Stands in for the signer: says what it was given, then waits to be interrupted.
pass=""; input="$1"; prev=""
for a in "$@"; do
    [ "$prev" = "-readpass" ] && pass="$a"
    [ "$prev" = "-in" ] && input="$a"
    prev="$a"
done
{{
    echo "pid $$"
    echo "readpass $pass"
    [ -n "$pass" ] && [ "$(cat "$pass")" = "{secret}" ] && echo "secret-read yes"
    env | grep -q '^{variable}=' && echo "secret-in-environment yes"
    echo "input $input"
}} > "{log}.part"
mv "{log}.part" "{log}"
exec sleep 300
"""


def scratch_folders(tmp):
    return sorted(p.name for p in Path(tmp).iterdir() if p.name.startswith("marrowby-scratch."))


def alive(pid):
    try:
        os.kill(pid, 0)
    except ProcessLookupError:
        return False
    # A zombie is ended, only not yet reaped by its new parent.
    return Path(f"/proc/{pid}/stat").read_text().split(") ")[-1][0] != "Z"


class Interrupts:
    """Signal a build while its signer runs (a waiting stand-in, first in PATH, or the sign
    command): the secret went through a pipe and the environment lacks it, and nothing of
    the signing is left anywhere; after SIGKILL, the next build removes what was left."""

    def interrupt_while_signing(self, args, env, sig, secret, variable, signer="osslsigncode"):
        """What the waiting signer said (a dict), after sig reached marrowby."""
        bin_, tmp = self.dir / "bin", self.dir / "tmp"
        bin_.mkdir(exist_ok=True)
        tmp.mkdir(exist_ok=True)
        log = self.dir / f"signer-{sig.name}.log"
        (bin_ / signer).write_text(WAITING_SIGNER.format(secret=secret, variable=variable, log=log))
        (bin_ / signer).chmod(0o755)
        out = self.dir / "out" / "setup.exe"
        out.parent.mkdir(exist_ok=True)
        environ = {**ENV, **env, "PATH": f"{bin_}:{os.environ['PATH']}", "TMPDIR": str(tmp)}
        proc = subprocess.Popen([str(MARROWBY), "build", str(self.manifest), "-o", str(out), "-q", *map(str, args)],
                                env=environ, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
        deadline = time.monotonic() + 120  # a hang guard; nothing is judged by the time
        while not log.exists() and proc.poll() is None and time.monotonic() < deadline:
            time.sleep(0.05)
        self.assertTrue(log.exists(), proc.poll() is not None and proc.stderr.read())
        said = dict(line.split(" ", 1) for line in log.read_text().splitlines())
        said["pid"] = int(said["pid"])
        self.addCleanup(lambda: alive(said["pid"]) and os.kill(said["pid"], signal.SIGKILL))
        proc.send_signal(sig)
        proc.communicate(timeout=120)
        self.assertEqual(proc.returncode, -sig)
        return said

    def check_interrupts(self, args, env, secret, variable, signer="osslsigncode", second_build=None):
        tmp = self.dir / "tmp"
        for sig in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP, signal.SIGKILL):
            with self.subTest(sig=sig.name):
                said = self.interrupt_while_signing(args, env, sig, secret, variable, signer)
                if variable:
                    self.assertEqual((said["readpass"], "secret-read" in said), ("/dev/fd/3", True), said)
                    self.assertNotIn("secret-in-environment", said)
                scratch = Path(said["input"]).parent
                self.assertEqual(scratch.parent, tmp, "the signer's files are in the system's temporary folder")
                out = self.dir / "out" / "setup.exe"
                if sig != signal.SIGKILL:
                    self.assertEqual(scratch_folders(tmp), [])
                    self.assertEqual(os.listdir(out.parent), [], "the output folder is left as it was")
                    # The signer was stopped too (SIGTERM to its group), not left to run on.
                    deadline = time.monotonic() + 60  # a hang guard
                    while alive(said["pid"]) and time.monotonic() < deadline:
                        time.sleep(0.05)
                    self.assertFalse(alive(said["pid"]))
                    continue
                # Killed: nothing could clean up. The next build does.
                self.assertEqual(scratch_folders(tmp), [scratch.name])
                os.kill(said["pid"], signal.SIGKILL)
                proc = run("build", self.manifest, "-o", out, "-q", *second_build, env={**env, "TMPDIR": str(tmp)})
                self.assertEqual(proc.returncode, 0, proc)
                self.assertEqual(scratch_folders(tmp), [])
                self.assertEqual(os.listdir(out.parent), ["setup.exe"])


class SignedRemover:
    """What a signed build with the builtin remover must hold: uninstall.exe signed by the
    installer's signer, a signature that verifies on its own, and an installer that passes
    the gate."""

    def remover_manifest(self):
        return self.write("remover.toml", REMOVER_MANIFEST)

    def check_signed_remover(self, installer, subject, root):
        """The remover's signature as inspect reports it, after checking it as above."""
        report = json.loads(run("inspect", installer, "--json").stdout)
        remover = report["builtin_remover"]
        self.assertTrue(remover["signed"], remover)
        [signature] = remover["signature"]["signatures"]
        self.assertEqual((signature["subject"], signature["digest_matches"], signature["verified"]),
                         (report["signature"]["signatures"][0]["subject"], True, True))
        self.assertEqual(signature["subject"], subject)
        self.assertNotIn("package_in_front_of_certificate_table", remover["signature"])
        self.assertIn(f"  uninstall.exe signed: yes\n  signature: sha256, digest matches the file\n"
                      f"    signer    {subject}\n", run("inspect", installer).stdout)
        files = installer.parent / "extracted"
        self.assertEqual(run("extract", installer, "-o", files, "-q").returncode, 0)
        check = osslsigncode_verify(files / "uninstall.exe", root)
        self.assertEqual(check.returncode, 0, check.stdout + check.stderr)
        self.assertIn("Signature verification: ok", check.stdout)
        gate = run("verify", installer, "--require-signature")
        self.assertEqual(gate.returncode, 0, gate)
        self.assertNotIn("remover", gate.stderr)
        return signature


@unittest.skipUnless(HAVE_TOKEN, "needs osslsigncode, openssl, softhsm2 and opensc")
class Token(SignedRemover, Interrupts, Cli):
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

    def test_the_builtin_remover_is_signed_in_the_token_too(self):
        # RSA PKCS#1 v1.5 is deterministic: with one signing time, both signatures and so
        # the whole installer come out the same each time.
        manifest = self.remover_manifest()
        env = {**self.env, "SOURCE_DATE_EPOCH": "1600000000"}
        args = [*self.token_args(cert=self.hsm / "chain.pem"), "--password-env", "TOKEN_PIN"]
        outputs = []
        for n in range(2):
            out = self.dir / f"out{n}" / "setup.exe"
            out.parent.mkdir()
            proc = run("build", manifest, "-o", out, "-q", *args, env=env)
            self.assertEqual(proc.returncode, 0, proc)
            self.assertNotIn(PIN, proc.stdout + proc.stderr)
            outputs.append(out.read_bytes())
        self.check_signed_remover(out, "O=Example Ltd, CN=Example Token Publisher", self.hsm / "root.pem")
        self.assertEqual(outputs[0], outputs[1])

    def test_an_interrupt_leaves_no_pin_and_no_part_of_the_installer(self):
        args = [*self.token_args(), "--password-env", "TOKEN_PIN"]
        self.check_interrupts(args, self.env, PIN, "TOKEN_PIN", second_build=args)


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
echo "$1" >> "{seen}"
{after}
"""


@unittest.skipUnless(HAVE_SIGNING, "needs osslsigncode and openssl")
class Signed(SignedRemover, Interrupts, Cli):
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
        sleeper = f"sleeper-{os.getpid()}-{self.dir.name}"  # names this test's sleeper among all processes
        cases = [
            # the command, what stderr says
            (self.script("fails.sh", after="echo 'the service said no' >&2; exit 3"),
             ["--sign-command: ", "exited with status 3", "the service said no"]),
            (self.script("appends.sh", after="printf x >> \"$1\""),
             ["--sign-command left 1 bytes behind the certificate table"]),
            (f'"{rewrite}" {{}}', ["--sign-command changed the installer's byte at offset"]),
            ("true {}", ["--sign-command left no Authenticode signature"]),
            (f"python3 -c 'import time; time.sleep(30)' {sleeper} {{}}",
             ["ran longer than --sign-timeout (1 s) and was stopped"]),
            ("no-such-signer {}", ["--sign-command: no-such-signer is not installed"]),
        ]
        for command, messages in cases:
            with self.subTest(command=command):
                proc = run("build", self.manifest, "-o", "setup.exe", "--sign-command", command, "--sign-timeout",
                           "1", cwd=self.dir)
                self.assertFailed(proc, 1, *messages)
                self.assertEqual(still_running(sleeper), [])  # the sleeper was stopped, not waited for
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

    def test_an_interrupt_leaves_no_password_and_no_part_of_the_installer(self):
        args = ["--sign", "--pkcs12", self.p12, "--password-env", "P12_PASSWORD"]
        self.check_interrupts(args, {"P12_PASSWORD": "s3cret"}, "s3cret", "P12_PASSWORD", second_build=args)

    def test_an_interrupt_leaves_no_part_of_the_installer_a_sign_command_had(self):
        self.check_interrupts(["--sign-command", "my-signer {}"], {}, "", "", signer="my-signer",
                              second_build=["--sign-command", self.script("sign.sh")])

    def test_a_signer_that_writes_much_is_kept_to_its_last_lines(self):
        def failing(megabytes):
            """marrowby's peak memory (KiB) and stderr with a signer that writes that much and fails."""
            script = self.scripts / f"loud-{megabytes}.sh"
            script.write_text(f"#!/bin/sh\nhead -c {megabytes}M /dev/zero | tr '\\0' x\necho\necho 'the last line'\n"
                              "exit 3\n")
            script.chmod(0o755)
            proc = subprocess.Popen([str(MARROWBY), "build", str(self.manifest), "-o", str(self.dir / "setup.exe"),
                                     "-q", "--sign-command", f'"{script}" {{}}'], env=ENV,
                                    stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
            stderr = proc.stderr.read()
            _, status, usage = os.wait4(proc.pid, 0)
            proc.returncode = os.waitstatus_to_exitcode(status)
            self.assertEqual(proc.returncode, 1, stderr)
            self.assertIn("exited with status 3", stderr)
            self.assertTrue(stderr.rstrip().endswith("the last line"), stderr[-200:])
            self.assertLess(len(stderr), 4000)
            return usage.ru_maxrss
        control, loud = failing(0), failing(400)
        # Kept whole, 400 MiB of output would be 400 MiB more at the peak.
        self.assertLess(loud - control, 64 * 1024, (control, loud))

    def test_nothing_a_signer_starts_outlives_the_build(self):
        pids = self.dir / "pids"
        leave = f'sleep 300 & echo $! >> "{pids}"\nsetsid sleep 300 & echo $! >> "{pids}"'
        waits = self.scripts / "waits.sh"
        waits.write_text(f"#!/bin/sh\n{leave}\nexec sleep 300\n")
        waits.chmod(0o755)
        cases = [
            # the command, what else the build is given, its exit status
            ("a normal exit", self.script("leaves.sh", after=leave), [], 0),
            ("a timeout", f'"{waits}" {{}}', ["--sign-timeout", "1"], 1),
        ]
        for what, command, extra, code in cases:
            with self.subTest(after=what):
                pids.unlink(missing_ok=True)
                proc = run("build", self.manifest, "-o", self.dir / "setup.exe", "-q", "--sign-command", command,
                           *extra)
                self.assertEqual(proc.returncode, code, proc)
                started = [int(pid) for pid in pids.read_text().split()]
                self.addCleanup(lambda: [os.kill(pid, signal.SIGKILL) for pid in started if alive(pid)])
                self.assertEqual(len(started), 2)
                # The one in the signer's group and the one that left it with setsid alike.
                self.assertEqual([pid for pid in started if alive(pid)], [])

    def test_osslsigncode_failures_name_the_option_then_show_its_output(self):
        openssl("genrsa", "-out", "other.key", "2048", cwd=self.dir)
        closed = socket.socket()
        closed.bind(("127.0.0.1", 0))
        port = closed.getsockname()[1]
        closed.close()  # nothing listens there: never the network
        signer, other, tsa = self.dir / "signer.pem", self.dir / "other.key", f"http://127.0.0.1:{port}"
        cases = [
            # the key options, the environment, the sentence, a line of osslsigncode's own below it
            (["--pkcs12", self.p12, "--password-env", "P"], {"P": "wrong"},
             f"--pkcs12 {self.p12}: the password from --password-env P does not open it",
             "Wrong password?"),
            (["--pkcs12", self.p12], {}, f"--pkcs12 {self.p12}: it needs a password; give --password-env or "
             "--password-file", "Wrong password?"),
            (["--pkcs12", self.p12, "--password-file", self.password, "--timestamp", tsa], {},
             f"--timestamp {tsa}: the timestamp server cannot be reached; try again, or name another server",
             "RFC 3161 timestamping failed"),
            (["--cert", signer, "--key", other], {},
             f"--key {other} is not the key of the certificate in --cert {signer} (their public keys differ)",
             "consistency of a private key"),
        ]
        for args, env, sentence, raw in cases:
            with self.subTest(sentence=sentence):
                proc = run("build", self.manifest, "-o", "setup.exe", "-q", "--sign", *args, env=env, cwd=self.dir)
                self.assertFailed(proc, 1)
                first, _, rest = proc.stderr.partition("\n")
                self.assertEqual(first, f"marrowby: signing failed (osslsigncode sign): {sentence}:")
                self.assertIn(raw, rest)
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

    def test_the_builtin_remover_is_signed_with_the_installer(self):
        manifest = self.remover_manifest()
        tsa = TimestampAuthority(self.dir)
        self.addCleanup(tsa.close)
        key = ["--sign", "--pkcs12", self.p12, "--password-file", self.password]
        epoch = {"SOURCE_DATE_EPOCH": "1600000000"}
        ways = [
            # the way, its options, whether it timestamps
            ("a PKCS#12 file", key, False),
            ("a PKCS#12 file and a timestamp server", [*key, "--timestamp", tsa.url], True),
            ("a sign command", ["--sign-command", self.script("sign.sh", time_="-time 1600000000")], False),
        ]
        for n, (way, args, stamped) in enumerate(ways):
            with self.subTest(way):
                out = self.dir / f"way{n}" / "setup.exe"
                out.parent.mkdir()
                (self.dir / "seen.txt").unlink(missing_ok=True)
                answered = tsa.answered
                proc = run("build", manifest, "-o", out, "-q", *args, env=epoch)
                self.assertEqual(proc.returncode, 0, proc)
                signature = self.check_signed_remover(out, "CN=Example Service Publisher", self.dir / "root.pem")
                if stamped:
                    self.assertEqual(signature["timestamp"]["kind"], "RFC 3161")
                    self.assertEqual(tsa.answered - answered, 2)  # the remover's and the installer's
                else:
                    self.assertIsNone(signature["timestamp"])
                if args[0] == "--sign-command":
                    # The command saw each by its own name, the remover first.
                    seen = (self.dir / "seen.txt").read_text().split()
                    self.assertEqual([Path(p).name for p in seen], ["uninstall.exe", "setup.exe"])
                    self.assertEqual(sorted(p.name for p in out.parent.iterdir()), ["extracted", "setup.exe"])
                # The same input, key and time give the same bytes (a timestamp is new each time).
                again = self.dir / f"again{n}" / "setup.exe"
                again.parent.mkdir()
                self.assertEqual(run("build", manifest, "-o", again, "-q", *args, env=epoch).returncode, 0)
                self.assertEqual(again.read_bytes() == out.read_bytes(), not stamped)

        # Unsigned, the build leaves the remover as built, and verify asks nothing of it.
        unsigned = self.dir / "unsigned.exe"
        self.assertEqual(run("build", manifest, "-o", unsigned, "-q").returncode, 0)
        remover = json.loads(run("inspect", unsigned, "--json").stdout)["builtin_remover"]
        self.assertEqual((remover["signed"], remover["signature"]), (False, None))
        self.assertIn("  uninstall.exe signed: no\n", run("inspect", unsigned).stdout)
        self.assertEqual(run("verify", unsigned).returncode, 0)
        gate = run("verify", unsigned, "--require-signature")
        self.assertFailed(gate, 1, "the installer is not signed")
        self.assertNotIn("remover", gate.stderr)

    def test_a_remover_that_cannot_be_signed_fails_the_build_naming_it(self):
        manifest = self.remover_manifest()
        refuses = "case \"$1\" in *uninstall.exe) echo 'no key for this one' >&2; exit 4;; esac"
        cases = [
            # the options, the environment, what stderr starts with, what follows
            (["--sign-command", self.script("refuses.sh", after=refuses)], {},
             "marrowby: the builtin remover uninstall.exe: --sign-command: ", "exited with status 4"),
            (["--sign", "--pkcs12", self.p12, "--password-env", "P"], {"P": "wrong"},
             f"marrowby: the builtin remover uninstall.exe: signing failed (osslsigncode sign): --pkcs12 {self.p12}: "
             "the password from --password-env P does not open it:", "Wrong password?"),
        ]
        for args, env, first, then in cases:
            with self.subTest(args=args):
                proc = run("build", manifest, "-o", "setup.exe", "-q", *args, env=env, cwd=self.dir)
                self.assertFailed(proc, 1, then)
                self.assertTrue(proc.stderr.startswith(first), proc.stderr)
                self.assertEqual(setup_files(self.dir), [])

    def test_verify_names_a_remover_entry_that_is_unsigned_or_changed(self):
        manifest = self.remover_manifest()
        built = MARROWBY.parent
        # A stub folder holding the builder's stub beside a remover: the one built (unsigned),
        # or one signed and then changed by a byte that its digest covers.
        signed = self.dir / "signed-remover.exe"
        subprocess.run(["osslsigncode", "sign", "-certs", self.dir / "signer.pem", "-key", self.dir / "signer.key",
                        "-h", "sha256", "-in", built / "uninstall.exe", "-out", signed], check=True, capture_output=True)
        changed = bytearray(signed.read_bytes())
        changed[0x300] ^= 0x01
        cases = [
            # the remover put into the package, what verify and sign say after " (entry N)"
            ("unsigned", (built / "uninstall.exe").read_bytes(),
             " is not signed, though the installer is", " is not signed, and sign cannot reach it"),
            ("changed after signing", bytes(changed),
             ": the signature: its sha256 digest does not match the file, which was changed after signing",
             ": the signature: its sha256 digest does not match the file"),
        ]
        for what, remover, said, refused in cases:
            with self.subTest(what):
                stubs = self.dir / what
                stubs.mkdir()
                shutil.copyfile(built / "stub.exe", stubs / "stub.exe")
                (stubs / "uninstall.exe").write_bytes(remover)
                unsigned = stubs / "setup.exe"
                proc = run("build", manifest, "-o", unsigned, "-q", "--stub", stubs / "stub.exe")
                self.assertEqual(proc.returncode, 0, proc)
                entry = json.loads(run("inspect", unsigned, "--json").stdout)["builtin_remover"]["entry"]
                where = f"the builtin remover uninstall.exe (entry {entry})"
                # Signed around it by another tool: the installer's own signature is sound.
                installer = stubs / "signed-setup.exe"
                subprocess.run(["osslsigncode", "sign", "-certs", self.dir / "signer.pem", "-key",
                                self.dir / "signer.key", "-h", "sha256", "-in", unsigned, "-out", installer],
                               check=True, capture_output=True)
                for gate in ([], ["--require-signature"]):
                    self.assertFailed(run("verify", installer, *gate), 1, f"{installer}: {where}{said}")
                verdict = json.loads(run("verify", installer, "--json").stdout)
                self.assertEqual(verdict["intact"], False)
                self.assertEqual([p for p in verdict["problems"] if "remover" in p], [f"{where}{said}" +
                                 ("" if what != "unsigned" else " (its elevation prompt would name no publisher); "
                                  "build with --sign or --sign-command, which sign both")])
                # sign cannot mend it and says so, writing nothing.
                proc = run("sign", unsigned, "-o", stubs / "out.exe", "--pkcs12", self.p12, "--password-file",
                           self.password)
                self.assertFailed(proc, 1, f"{unsigned}: ", f"{entry}){refused}" if what == "unsigned"
                                  else f"{where}{refused}", "othing was signed")
                self.assertFalse((stubs / "out.exe").exists())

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


    def stamped_pair(self):
        """Two signed, timestamped installers of different files, signed alike."""
        tsa = TimestampAuthority(self.dir)
        self.addCleanup(tsa.close)
        key = ["--sign", "--pkcs12", self.p12, "--password-file", self.password, "--timestamp", tsa.url]
        first, second = self.dir / "a" / "setup.exe", self.dir / "b" / "setup.exe"
        epoch = {"SOURCE_DATE_EPOCH": "1600000000"}
        self.assertEqual(self.signed_build(first, *key, env=epoch).returncode, 0)
        self.write("payload/Hello.exe", b"MZ another hello")
        self.assertEqual(self.signed_build(second, *key, env=epoch).returncode, 0)
        return first, second

    def test_require_signature_checks_the_signature_itself(self):
        first, second = self.stamped_pair()
        a, a_table = certificate_table(first)
        b, b_table = certificate_table(second)
        digest = bytes.fromhex(json.loads(run("inspect", first, "--json").stdout)["signature"]["signatures"][0]["digest"])
        b_digest = bytes.fromhex(json.loads(run("inspect", second, "--json").stdout)["signature"]["signatures"][0]["digest"])
        elements = list(der_elements(a, a_table + 8))
        encrypted = next(at + h for at, h, tag, n in elements if tag == 0x04 and n == 256)
        token = a.index(RFC3161_TOKEN_OID, a_table) + len(RFC3161_TOKEN_OID)
        b_token = b.index(RFC3161_TOKEN_OID, b_table) + len(RFC3161_TOKEN_OID)
        token_end = next(at + h + n for at, h, tag, n in der_elements(a, token, token + 6) if at == token)
        # Another certificate with the signer's name, serial number and issuer, and another key.
        serial = subprocess.run(["openssl", "x509", "-in", self.dir / "signer.pem", "-noout", "-serial"],
                                capture_output=True, text=True, check=True).stdout.strip().split("=")[1]
        openssl("req", "-newkey", "rsa:2048", "-nodes", "-keyout", "twin.key", "-out", "twin.csr", "-subj",
                "/CN=Example Service Publisher", cwd=self.dir)
        openssl("x509", "-req", "-in", "twin.csr", "-CA", "inter.pem", "-CAkey", "inter.key", "-set_serial",
                "0x" + serial, "-days", "30", "-extfile", "signer.ext", "-outform", "DER", "-out", "twin.der",
                cwd=self.dir)
        openssl("x509", "-in", "signer.pem", "-outform", "DER", "-out", "signer.der", cwd=self.dir)
        signer_der, twin_der = (self.dir / "signer.der").read_bytes(), (self.dir / "twin.der").read_bytes()
        self.assertEqual(len(signer_der), len(twin_der))

        def graft():  # the first one's signature on the second, its digest made the second's
            out = bytearray(b[:b_table]) + a[a_table:]
            at = out.index(digest, b_table)
            out[at:at + len(digest)] = b_digest
            return with_table(out[:b_table], out[b_table + 8:])

        def flip():
            out = bytearray(a)
            out[encrypted + 100] ^= 0x01
            return out

        def swap_certificate():
            out = bytearray(a)
            at = out.index(signer_der, a_table)
            out[at:at + len(twin_der)] = twin_der
            return out

        def other_timestamp():  # the second one's token, which stamps the second's signature
            b_token_end = next(at + h + n for at, h, tag, n in der_elements(b, b_token, b_token + 6) if at == b_token)
            _, header, _, length = next(der_elements(a, a_table + 8))
            pkcs7 = der_replace(bytes(a[a_table + 8:a_table + 8 + header + length]), token - a_table - 8,
                                token_end - a_table - 8, bytes(b[b_token:b_token_end]))
            return with_table(a[:a_table], pkcs7)

        cases = [
            (graft, "the message digest in the signer's signed attributes does not match the Authenticode digest "
                    "it carries"),
            (flip, "the signer's signature over its signed attributes does not verify with the public key of its "
                   "certificate (CN=Example Service Publisher)"),
            (swap_certificate, "the signer's signature over its signed attributes does not verify with the public "
                               "key of its certificate (CN=Example Service Publisher)"),
            (other_timestamp, "the timestamp's message imprint does not match the signature it stamps"),
        ]
        self.assertEqual(run("verify", first, "--require-signature").returncode, 0)
        for make, message in cases:
            with self.subTest(make.__name__):
                path = self.write(f"{make.__name__}.exe", bytes(make()))
                plain = run("verify", path)
                self.assertEqual(plain.returncode, 0, plain)
                self.assertIn(f"marrowby: warning: {path}: the signature: {message}", plain.stderr)
                self.assertFailed(run("verify", path, "--require-signature"), 1, f"the signature: {message}")
                if make is not other_timestamp:  # osslsigncode reports a bad timestamp, and passes the file
                    self.assertNotEqual(osslsigncode_verify(path, self.dir / "root.pem").returncode, 0)
                # The builder's own check after a signing command refuses it too (the graft
                # changes the installer's bytes, which that check refuses before).
                (self.scripts / "graft.sh").write_text(f"#!/bin/sh\ncp '{path}' \"$1\"\n")
                (self.scripts / "graft.sh").chmod(0o755)
                if make is not graft:
                    proc = run("sign", first, "-o", self.dir / "out.exe", "--sign-command",
                               f'"{self.scripts / "graft.sh"}" {{}}')
                    self.assertFailed(proc, 1, message)

    def test_real_signatures_of_each_key_and_digest_pass(self):
        self.assertEqual(self.build("-q").returncode, 0)
        unsigned = self.dir / "setup.exe"
        for curve in ("prime256v1", "secp384r1"):
            openssl("req", "-newkey", "ec", "-pkeyopt", f"ec_paramgen_curve:{curve}", "-nodes", "-keyout",
                    f"{curve}.key", "-out", f"{curve}.csr", "-subj", f"/CN=Example {curve}", cwd=self.dir)
            openssl("x509", "-req", "-in", f"{curve}.csr", "-CA", "inter.pem", "-CAkey", "inter.key",
                    "-CAcreateserial", "-days", "30", "-extfile", "signer.ext", "-out", f"{curve}.pem", cwd=self.dir)
        rsa = ["-certs", self.dir / "signer.pem", "-key", self.dir / "signer.key"]
        cases = [
            ("RSA, sha384", [*rsa, "-h", "sha384"]),
            ("ECDSA P-256, sha256", ["-certs", self.dir / "prime256v1.pem", "-key", self.dir / "prime256v1.key"]),
            ("ECDSA P-384, sha384", ["-certs", self.dir / "secp384r1.pem", "-key", self.dir / "secp384r1.key",
                                     "-h", "sha384"]),
        ]
        previous = self.dir / "rsa.exe"  # each nests its signature in the one before
        subprocess.run(["osslsigncode", "sign", *map(str, rsa), "-in", unsigned, "-out", previous], check=True,
                       capture_output=True)
        for n, (what, args) in enumerate(cases):
            with self.subTest(what):
                out = self.dir / f"signed{n}.exe"
                nested = self.dir / f"nested{n}.exe"
                subprocess.run(["osslsigncode", "sign", *map(str, args), "-ac", self.dir / "inter.pem", "-in",
                                unsigned, "-out", out], check=True, capture_output=True)
                subprocess.run(["osslsigncode", "sign", *map(str, args), "-nest", "-in", previous, "-out", nested],
                               check=True, capture_output=True)
                for path in (out, nested):
                    proc = run("verify", path, "--require-signature")
                    self.assertEqual((proc.returncode, proc.stderr), (0, ""), proc)
                    self.assertIn("verified  signature, certificate's purpose and timestamp", proc.stdout)
                previous = out

    def test_a_certificate_for_another_purpose_fails(self):
        self.assertEqual(self.build("-q").returncode, 0)
        unsigned = self.dir / "setup.exe"
        self.write("inter-tls.ext", "basicConstraints=critical,CA:TRUE\nextendedKeyUsage=serverAuth\n")
        openssl("x509", "-req", "-in", "inter.csr", "-CA", "root.pem", "-CAkey", "root.key", "-CAcreateserial",
                "-days", "30", "-extfile", "inter-tls.ext", "-out", "inter-tls.pem", cwd=self.dir)
        # A stand-in osslsigncode in front of the real one leaves a mark when it runs.
        spy = self.dir / "spy"
        spy.mkdir()
        (spy / "osslsigncode").write_text(f"#!/bin/sh\ntouch '{self.dir / 'signer-ran'}'\n"
                                          f"exec '{shutil.which('osslsigncode')}' \"$@\"\n")
        (spy / "osslsigncode").chmod(0o755)
        tls = "the signer's certificate (CN=Purpose) is not for code signing: its extended key usage allows only " \
              "TLS server authentication"
        cases = [
            # the signer's extensions, its authority, what verify --require-signature says (None: passes)
            ("extendedKeyUsage=serverAuth", "inter.pem", tls),
            ("extendedKeyUsage=serverAuth,clientAuth", "inter.pem",
             tls + ", TLS client authentication"),
            ("extendedKeyUsage=codeSigning\nkeyUsage=critical,keyEncipherment", "inter.pem",
             "the signer's certificate (CN=Purpose) has a key usage without digital signature"),
            ("extendedKeyUsage=codeSigning", "inter-tls.pem",
             "the authority O=Marrowby Test, CN=Marrowby Test Intermediate above the signer's certificate restricts "
             "its purposes to TLS server authentication, which leaves out code signing"),
            ("basicConstraints=CA:FALSE", "inter.pem", None),  # no extended key usage: every purpose
        ]
        for n, (extensions, authority, message) in enumerate(cases):
            with self.subTest(extensions):
                self.write("purpose.ext", extensions + "\n")
                openssl("req", "-newkey", "rsa:2048", "-nodes", "-keyout", "purpose.key", "-out", "purpose.csr",
                        "-subj", "/CN=Purpose", cwd=self.dir)
                openssl("x509", "-req", "-in", "purpose.csr", "-CA", authority, "-CAkey", "inter.key",
                        "-CAcreateserial", "-days", "30", "-extfile", "purpose.ext", "-out", "purpose.pem", cwd=self.dir)
                out = self.dir / f"purpose{n}.exe"
                subprocess.run(["osslsigncode", "sign", "-certs", self.dir / "purpose.pem", "-key",
                                self.dir / "purpose.key", "-ac", self.dir / authority, "-h", "sha256", "-in",
                                unsigned, "-out", out], check=True, capture_output=True)
                gate = run("verify", out, "--require-signature")
                sign = run("sign", unsigned, "-o", self.dir / "signed.exe", "--cert", self.dir / "purpose.pem",
                           "--key", self.dir / "purpose.key", "--chain", self.dir / authority,
                           env={"PATH": f"{spy}:{os.environ['PATH']}"})
                if message is None:
                    self.assertEqual(gate.returncode, 0, gate)
                    self.assertEqual(sign.returncode, 0, sign)
                    self.assertTrue((self.dir / "signer-ran").exists())
                    continue
                self.assertFailed(gate, 1, f"the signature: {message}")
                self.assertIn(f"warning: {out}: the signature: {message}", run("verify", out).stderr)
                # Refused before the signer runs: the stand-in signer would leave its mark.
                self.assertFailed(sign, 1, f"--cert {self.dir / 'purpose.pem'}: {message}")
                self.assertFalse((self.dir / "signer-ran").exists())

    def test_validity_is_judged_at_the_timestamp_or_now(self):
        # A certificate that expired in 2021, so not valid now; signed without a timestamp at
        # a signing time (SOURCE_DATE_EPOCH) inside its validity, which Windows does not go by.
        from cryptography import x509
        from cryptography.hazmat.primitives import hashes, serialization
        from cryptography.hazmat.primitives.asymmetric import rsa
        import datetime
        authority = x509.load_pem_x509_certificate((self.dir / "inter.pem").read_bytes())
        authority_key = serialization.load_pem_private_key((self.dir / "inter.key").read_bytes(), None)
        key = rsa.generate_private_key(public_exponent=65537, key_size=2048)
        certificate = (x509.CertificateBuilder().subject_name(x509.Name.from_rfc4514_string("CN=Expired"))
                       .issuer_name(authority.subject).public_key(key.public_key()).serial_number(77)
                       .not_valid_before(datetime.datetime(2020, 1, 1)).not_valid_after(datetime.datetime(2021, 1, 1))
                       .add_extension(x509.ExtendedKeyUsage([x509.ExtendedKeyUsageOID.CODE_SIGNING]), False)
                       .sign(authority_key, hashes.SHA256()))
        self.write("expired.pem", certificate.public_bytes(serialization.Encoding.PEM))
        self.write("expired.key", key.private_bytes(serialization.Encoding.PEM, serialization.PrivateFormat.PKCS8,
                                                    serialization.NoEncryption()))
        out = self.dir / "expired" / "setup.exe"
        proc = self.signed_build(out, "--sign", "--cert", self.dir / "expired.pem", "--key", self.dir / "expired.key",
                                 env={"SOURCE_DATE_EPOCH": "1600000000"})
        self.assertEqual(proc.returncode, 0, proc)
        gate = run("verify", out, "--require-signature")
        self.assertEqual(gate.returncode, 0, gate)
        self.assertIn("the signature: the signer's certificate (CN=Expired) is valid from 2020-01-01T00:00:00Z to "
                      "2021-01-01T00:00:00Z, not at this time, the signature having no timestamp", gate.stderr)
        # A certificate valid now gives no such warning.
        fresh = self.dir / "fresh" / "setup.exe"
        self.assertEqual(self.signed_build(fresh, "--sign", "--pkcs12", self.p12, "--password-file",
                                           self.password).returncode, 0)
        self.assertEqual(run("verify", fresh, "--require-signature").stderr, "")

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
