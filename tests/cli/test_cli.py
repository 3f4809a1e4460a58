"""The marrowby command as a user meets it: what goes to stdout and stderr, the exit
codes, progress on a terminal and in a log, the refusals that keep files safe, and the
JSON of inspect. Runs the built binary, which finds its stub and translations beside
itself (build/stub.exe, build/languages/)."""
import json
import os
import pty
import re
import resource
import shutil
import signal
import stat
import struct
import subprocess
import sys
import tempfile
import threading
import time
import unittest
from http.server import BaseHTTPRequestHandler, HTTPServer
from pathlib import Path

sys.path.insert(0, str(Path(os.environ["MARROWBY_SOURCE"]) / "cmake"))
import pe_image  # noqa: E402

MARROWBY = Path(os.environ["MARROWBY_BIN"])
ENV = {k: v for k, v in os.environ.items() if k not in ("MARROWBY_STUB", "MARROWBY_LANGUAGES", "SOURCE_DATE_EPOCH")}

MANIFEST = """\
[product]
name = "Hello"
version = "1.0.0"
publisher = "Example Ltd"

[package]
languages = ["en", "de", "ja"]

[files]
source = "payload"
exclude = ["*.pdb", "tests/"]
"""


def run(*args, env=None, cwd=None, memory_mib=None, timeout=120):
    """marrowby with args; memory_mib: its address space limited to that many MiB."""
    def limit():
        resource.setrlimit(resource.RLIMIT_AS, (memory_mib << 20, memory_mib << 20))

    return subprocess.run([str(MARROWBY), *map(str, args)], capture_output=True, text=True, timeout=timeout,
                          env={**ENV, **(env or {})}, cwd=cwd, preexec_fn=limit if memory_mib else None)


class Cli(unittest.TestCase):
    def setUp(self):
        self.dir = Path(tempfile.mkdtemp(prefix="marrowby-cli-"))
        self.addCleanup(shutil.rmtree, self.dir, ignore_errors=True)
        self.manifest = self.write("marrowby.toml", MANIFEST)
        self.write("payload/Hello.exe", b"MZ hello")
        self.write("payload/Hello.pdb", b"symbols")
        self.write("payload/tests/t.exe", b"a test")

    def write(self, relative, content):
        path = self.dir / relative
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_bytes(content.encode() if isinstance(content, str) else content)
        return path

    def build(self, *extra, env=None):
        return run("build", self.manifest, "-o", self.dir / "setup.exe", *extra, env=env)

    def assertFailed(self, proc, code, *pieces):
        self.assertEqual(proc.returncode, code, proc)
        self.assertEqual(proc.stdout, "", "a failure prints nothing on stdout")
        for piece in pieces:
            self.assertIn(piece, proc.stderr)


class Conventions(Cli):
    def test_version_help_and_usage_name(self):
        proc = run("--version")
        self.assertEqual((proc.returncode, proc.stdout.strip()), (0, "marrowby 0.1.0"))
        proc = run("--help")
        self.assertEqual(proc.returncode, 0)
        self.assertIn("Usage: marrowby ", proc.stdout)
        self.assertNotIn(str(MARROWBY), proc.stdout)  # the name, not the binary's path
        self.assertRegex(proc.stdout, r"Exit status: 0 .*; 1 .*\n.*2 when the command line is wrong")
        self.assertIn("x64 Windows 10", run("extract", "--help").stdout)

    def test_unknown_command_suggests_the_nearest(self):
        cases = [("biuld", 'did you mean "build"?'), ("inpsect", 'did you mean "inspect"?'),
                 ("langauges", 'did you mean "languages"?'), ("frobnicate", "the commands: build, sign, inspect")]
        for command, piece in cases:
            with self.subTest(command=command):
                proc = run(command, "x")
                self.assertFailed(proc, 2, f'unknown command "{command}"', piece)
        self.assertNotIn("did you mean", run("frobnicate").stderr)

    def test_usage_errors_exit_with_2(self):
        self.assertFailed(run("build", self.manifest), 2, "--output is required")
        self.assertFailed(run("extract", "x.exe", "-o", "d", "--arch", "mips"), 2, "--arch")

    def test_languages_lists_the_built_in_ones(self):
        proc = run("languages")
        self.assertEqual(proc.returncode, 0, proc)
        tags = [line.split()[0] for line in proc.stdout.splitlines()[1:] if line.split()[1:2] and
                line.split()[1].startswith("0x")]
        self.assertEqual(tags, ["en", "ar", "bg", "ca", "cs", "da", "de", "el", "es", "fi", "fr", "he", "hu", "id", "it",
                                "ja", "ko", "nb", "nl", "pl", "pt-BR", "pt-PT", "ro", "ru", "sk", "sv", "th", "tr", "uk",
                                "vi", "zh-CN", "zh-TW"])
        self.assertIn("0x0411   Japanese", proc.stdout)
        # The columns line up whatever the names' UTF-8 lengths.
        self.assertIn("\nnb      0x0414   Norwegian (Bokmål)     Norsk bokmål\n", proc.stdout)
        self.assertIn("\npt-PT   0x0816   Portuguese (Portugal)  Português (Portugal)\n", proc.stdout)


class Build(Cli):
    def test_a_build_prints_one_summary_line(self):
        proc = self.build()
        self.assertEqual(proc.returncode, 0, proc)
        self.assertRegex(proc.stdout, r"^wrote .*setup\.exe \([0-9.]+ KiB\): 1 entry, 3 languages; "
                                      r"[0-9.]+ KiB compressed to [0-9.]+% in [0-9.]+ s\n$")
        # Not a terminal: the progress is plain lines, the last at 100%.
        self.assertRegex(proc.stderr, r"^(compressing: .* \(\d+%\)\n)+$")
        self.assertTrue(proc.stderr.endswith("(100%)\n"), proc.stderr)
        self.assertEqual(run("verify", self.dir / "setup.exe").returncode, 0)

        quiet = self.build("--quiet")
        self.assertEqual((quiet.returncode, quiet.stdout, quiet.stderr), (0, "", ""))

    def test_a_terminal_gets_a_progress_line_redrawn_in_place(self):
        self.write("payload/big.bin", os.urandom(3 << 20))
        master, slave = pty.openpty()
        proc = subprocess.Popen([str(MARROWBY), "build", self.manifest, "-o", self.dir / "setup.exe"],
                                stdout=subprocess.PIPE, stderr=slave, env=ENV)
        os.close(slave)
        seen = b""
        while True:
            try:
                chunk = os.read(master, 4096)
            except OSError:  # the other end closed
                break
            if not chunk:
                break
            seen += chunk
        out, _ = proc.communicate(timeout=120)
        os.close(master)
        self.assertEqual(proc.returncode, 0)
        text = seen.decode()
        self.assertTrue(text.startswith("\rcompressing: "), text)
        self.assertRegex(text, r"\rcompressing: 3\.0 MiB of 3\.0 MiB in, [0-9.]+ MiB out[^\r]*\r?\n$")
        self.assertNotIn("%)", text)  # the log's lines are not for a terminal
        self.assertTrue(out.startswith(b"wrote "))

    def test_warnings_go_to_stderr_and_the_build_goes_on(self):
        self.write("marrowby.toml", MANIFEST.replace('"tests/"]', '"tests/", "*.obj"]'))
        proc = self.build("-q")
        self.assertEqual(proc.returncode, 0, proc)
        self.assertEqual(proc.stdout, "")
        self.assertEqual(proc.stderr,
                         f"marrowby: warning: {self.manifest}:11:31: files.exclude[2]: matches no file below "
                         f"{self.dir / 'payload'}\n")

    def test_what_cannot_be_packaged_is_named_in_a_warning(self):
        import socket
        payload = self.dir / "payload"
        (payload / "dangling.dll").symlink_to(payload / "missing.dll")
        (payload / "loop.dll").symlink_to(payload / "loop.dll")
        os.mkfifo(payload / "pipe")
        sock = socket.socket(socket.AF_UNIX)
        sock.bind(str(payload / "control.sock"))
        self.addCleanup(sock.close)
        (payload / "tests" / "excluded.fifo").parent.mkdir(exist_ok=True)
        os.mkfifo(payload / "tests" / "excluded.fifo")  # excluded: no word about it
        kinds = {"dangling.dll": f"a symbolic link to nothing (to {payload / 'missing.dll'})",
                 "loop.dll": f"a symbolic link in a loop (to {payload / 'loop.dll'})",
                 "pipe": "a FIFO", "control.sock": "a socket"}
        if os.geteuid() == 0:
            os.mknod(payload / "null", 0o666 | stat.S_IFCHR, os.makedev(1, 3))
            kinds["null"] = "a device"
        proc = self.build("-q")
        self.assertEqual(proc.returncode, 0, proc)
        lines = proc.stderr.splitlines()
        self.assertEqual(len(lines), len(kinds), proc.stderr)
        for name, kind in kinds.items():
            with self.subTest(name=name):
                self.assertIn(f"files.source: {payload / name} is left out: it is {kind}", proc.stderr)
        listing = run("inspect", self.dir / "setup.exe").stdout
        self.assertIn("Hello.exe", listing)
        self.assertNotIn("pipe", listing)

    def test_links_to_folders_are_followed_and_loops_refused(self):
        # A linked folder was once left out with exit 0 and no word.
        shared = self.dir / "shared"
        (shared / "deep").mkdir(parents=True)
        (shared / "deep" / "data.bin").write_bytes(b"shared data")
        payload = self.dir / "payload"
        (payload / "lib").symlink_to(shared)
        (payload / "Hello.ini").symlink_to(shared / "deep" / "data.bin")
        proc = self.build("-q")
        self.assertEqual((proc.returncode, proc.stderr), (0, ""), proc)
        listing = run("inspect", self.dir / "setup.exe").stdout
        for name in (r'"lib\\deep\\data.bin"', '"Hello.ini"'):
            self.assertIn(name, listing)
        # A link to a folder that holds it, directly or through another link.
        for link, found_as in ((payload / "self", payload / "self"), (shared / "back", payload / "lib" / "back")):
            with self.subTest(link=link.name):
                link.symlink_to(payload)
                proc = self.build("-q")
                link.unlink()
                self.assertFailed(proc, 1, "files.source: ", f"{found_as} is a link to ", "a folder that holds the link")

    def test_an_arch_limited_file_over_a_tree_entry_is_warned_about(self):
        # An x86-only [[file]] of a tree entry's name once left x64 hosts without the file, silently.
        self.write("x86/Hello.exe", b"MZ x86")
        x86_only = MANIFEST + "\n[[file]]\nname = 'Hello.exe'\nsource = 'x86/Hello.exe'\narch = ['x86']\n"
        cases = [
            # extra manifest text, warned architectures or None
            ("", '"x64", "arm64"'),
            ("\n[[file]]\nname = 'Hello.exe'\nsource = 'payload/Hello.exe'\narch = ['x64']\n", '"arm64"'),
            ("\n[[file]]\nname = 'Hello.exe'\nsource = 'payload/Hello.exe'\narch = ['x64', 'arm64']\n", None),
        ]
        for extra, lost in cases:
            with self.subTest(lost=lost):
                self.write("marrowby.toml", x86_only + extra)
                proc = self.build("-q")
                self.assertEqual(proc.returncode, 0, proc)
                if lost:
                    self.assertIn(f"marrowby.toml:14:8: file[0].name: \"Hello.exe\" replaces the files tree's entry",
                                  proc.stderr)
                    self.assertIn(f"so {lost} hosts get no \"Hello.exe\"", proc.stderr)
                    self.assertIn(f"add a second [[file]] of that name with arch = [{lost}]", proc.stderr)
                else:
                    self.assertEqual(proc.stderr, "")

    def test_manifest_faults_name_line_column_and_key(self):
        self.write("marrowby.toml", MANIFEST.replace('name = "Hello"', 'name = 42'))
        self.assertFailed(self.build(), 1, f"marrowby: {self.manifest}:2:8: product.name: must be a string\n")
        self.write("marrowby.toml", MANIFEST.replace('"ja"]', '"xx"]'))
        self.assertFailed(self.build(), 1, f"{self.manifest}:7:26: package.languages[2]: \"xx\" is not a built-in")
        self.assertFalse((self.dir / "setup.exe").exists())

    def test_every_fault_of_a_manifest_that_parses_is_reported_at_once(self):
        # An unknown key once hid a wrong type and a missing main program.
        text = MANIFEST.replace('publisher = "Example Ltd"',
                                'publisher = "Example Ltd"\nmain_exe = "Missing.exe"\nicon_file = "a.ico"')
        text = text.replace("[package]\n", "[package]\nregistry_64bit = \"yes\"\n")
        self.write("marrowby.toml", text)
        proc = self.build()
        self.assertFailed(proc, 1)
        self.assertEqual(proc.stderr.splitlines(), [
            f"marrowby: {self.manifest}:6:13: product.icon_file: unknown key",
            f"marrowby: {self.manifest}:9:18: package.registry_64bit: must be true or false",
            f"marrowby: {self.manifest}:5:12: product.main_exe: \"Missing.exe\" is installed by no entry; package it, "
            "or set product.launch_command",
        ])
        # A fault that follows from another is not said twice: no name, so no default main program.
        self.write("marrowby.toml", MANIFEST.replace('name = "Hello"', 'name = 42'))
        self.assertEqual(self.build().stderr.splitlines(),
                         [f"marrowby: {self.manifest}:2:8: product.name: must be a string"])
        # A syntax error, where the parser stops, stays one message.
        self.write("marrowby.toml", MANIFEST.replace('version = "1.0.0"', 'version = "1.0.0\nbad = ]'))
        self.assertEqual(len(self.build().stderr.splitlines()), 1)
        # Beyond fifty, the rest is counted.
        self.write("marrowby.toml", MANIFEST + "".join(f"\n[[file]]\nname = {i}\n" for i in range(60)))
        lines = self.build().stderr.splitlines()
        self.assertEqual(len(lines), 51, lines[:3])
        self.assertIn("file[49].name: must be a string", lines[49])
        self.assertEqual(lines[50], f"marrowby: {self.manifest}: and 10 more faults; mend these first")

    def test_nothing_is_overwritten_by_surprise(self):
        self.fifo = self.dir / "fifo.exe"
        os.mkfifo(self.fifo)
        self.link = self.dir / "link.exe"
        self.link.symlink_to(self.dir / "payload/Hello.pdb")
        self.device = None
        if os.geteuid() == 0:  # a copy of /dev/null's node, never /dev/null itself
            self.device = self.dir / "null.exe"
            os.mknod(self.device, 0o666 | stat.S_IFCHR, os.makedev(1, 3))
        kinds = {p: p.lstat().st_mode for p in (self.fifo, self.link, self.device) if p}
        cases = [
            (self.manifest, 1, "is the manifest"),
            (self.dir / "payload/Hello.exe", 1, "which goes into the package"),
            (self.dir / "payload/setup.exe", 1, "the next build would package it"),
            (self.dir / "payload", 1, "is a folder"),
            ("-", 2, "an installer cannot go to standard output"),
            # Renaming the new installer over these would replace them.
            (self.fifo, 1, "is a FIFO, not a regular file"),
            (self.link, 1, "is a symbolic link, not a regular file"),
        ]
        if self.device:
            cases.append((self.device, 1, "is a device, not a regular file"))
        self.assertEqual(self.build("-q").returncode, 0)
        before = {p: p.read_bytes() for p in self.dir.rglob("*") if p.is_file()}
        for output, code, piece in cases:
            with self.subTest(output=str(output)):
                self.assertFailed(run("build", self.manifest, "-o", output), code, piece)
            # The same rules for the depfile, which is also never the installer itself.
            if output != "-":
                with self.subTest(depfile=str(output)):
                    self.assertFailed(run("build", self.manifest, "-o", self.dir / "other.exe", "--depfile", output),
                                      code, piece.replace("the installer", "it"))
        with self.subTest(depfile="the output"):
            self.assertFailed(run("build", self.manifest, "-o", self.dir / "setup.exe", "--depfile",
                                  self.dir / "setup.exe"), 1, "is the output")
        # sign -o replaces no device, FIFO or link either.
        for output in (self.fifo, self.link, self.device):
            if output:
                with self.subTest(sign=str(output)):
                    self.assertFailed(run("sign", self.dir / "setup.exe", "-o", output, "--sign-command", "true {}"),
                                      1, "not a regular file")
        after = {p: p.read_bytes() for p in self.dir.rglob("*") if p.is_file()}
        self.assertEqual(after, before)
        self.assertEqual({p: p.lstat().st_mode for p in kinds}, kinds)
        self.assertFalse([p for p in self.dir.iterdir() if p.name.startswith(".")], "a temporary file stayed")

    def test_a_failed_build_leaves_no_file_behind(self):
        self.assertFailed(run("build", self.manifest, "-o", self.dir / "nowhere/setup.exe"), 1,
                          f"cannot write {self.dir / 'nowhere/setup.exe'}: No such file or directory")
        self.assertFailed(run("build", self.manifest, "-o", self.dir / "x.exe", "--stub", self.manifest), 1,
                          "is not an executable")
        self.assertEqual(sorted(p.name for p in self.dir.iterdir()), ["marrowby.toml", "payload"])

    def test_an_interrupted_build_leaves_no_file_behind(self):
        self.write("payload/big.bin", os.urandom(24 << 20))
        proc = subprocess.Popen([str(MARROWBY), "build", self.manifest, "-o", self.dir / "setup.exe"],
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=ENV)
        deadline = time.monotonic() + 60
        while not any(p.name.startswith(".setup.exe.") for p in self.dir.iterdir()):
            self.assertLess(time.monotonic(), deadline, "no temporary file appeared")
            time.sleep(0.01)
        proc.send_signal(signal.SIGINT)
        proc.communicate(timeout=60)
        self.assertEqual(proc.returncode, -signal.SIGINT)
        self.assertEqual(sorted(p.name for p in self.dir.iterdir()), ["marrowby.toml", "payload"])

    def test_running_out_of_memory_is_a_sentence_and_exit_code_1(self):
        big = self.dir / "payload" / "big.dat"
        with open(big, "wb") as f:
            # Sparse: costs no disk. The block is streamed, never held, so what runs out is
            # the encoder's 256 MiB dictionary, which needs about 11 times as much.
            f.truncate(768 << 20)

        proc = run("build", self.manifest, "-o", self.dir / "setup.exe", "--quiet", memory_mib=512)
        self.assertFailed(proc, 1, "marrowby: cannot start the LZMA encoder", "out of memory",
                          "[compression] dictionary_mib lowers it")
        self.assertEqual(len(proc.stderr.strip().splitlines()), 1, proc.stderr)
        self.assertFalse((self.dir / "setup.exe").exists())

    def test_source_date_epoch_makes_builds_of_one_commit_identical(self):
        epoch = 1600000000
        outputs = []
        for n, age in enumerate((1000, 2000000)):
            for f in (self.dir / "payload").rglob("*"):
                os.utime(f, (epoch + age + n, epoch + age + n))
            # One file name in two folders: the version block carries the name.
            out = self.dir / f"out{n}" / "setup.exe"
            out.parent.mkdir()
            proc = run("build", self.manifest, "-o", out, "-q", env={"SOURCE_DATE_EPOCH": str(epoch)})
            self.assertEqual(proc.returncode, 0, proc)
            outputs.append(out.read_bytes())
        self.assertEqual(outputs[0], outputs[1])
        entry = json.loads(run("inspect", self.dir / "out0" / "setup.exe", "--json").stdout)["entries"][0]
        self.assertEqual(entry["last_write_time_utc"], "2020-09-13T12:26:40Z")  # the epoch itself
        self.assertFailed(self.build(env={"SOURCE_DATE_EPOCH": "last tuesday"}), 1,
                          'SOURCE_DATE_EPOCH: "last tuesday" is not a number of seconds')


class Stamping(Cli):
    """The product's icon and version block, read back by tools of their own: icoutils'
    wrestool and icotool, and the PE headers parsed here."""

    def stamped(self):
        subprocess.run(["convert", "-size", "48x48", "xc:blue", "-define", "icon:auto-resize=48,32,16",
                        str(self.dir / "app.ico")], check=True, capture_output=True, timeout=60)
        self.write("marrowby.toml", MANIFEST.replace('version = "1.0.0"', 'version = "2.1.0-beta3"\nicon = "app.ico"') +
                   '[version]\ncopyright = "(c) 2026 Example"\n')
        proc = self.build("-q")
        self.assertEqual(proc.returncode, 0, proc)
        return self.dir / "setup.exe"

    @unittest.skipUnless(shutil.which("wrestool") and shutil.which("icotool") and shutil.which("convert"),
                         "needs icoutils and ImageMagick")
    def test_icoutils_read_the_icon_and_version_back(self):
        setup = self.stamped()
        listing = subprocess.run(["wrestool", "-l", str(setup)], capture_output=True, text=True, check=True).stdout
        self.assertEqual(listing.count("[type=icon "), 3, listing)
        self.assertIn("[type=dialog ", listing)  # the rest of the stub's resources stay
        self.assertIn("--type=24 --name=1", listing)
        group = subprocess.run(["wrestool", "-x", "--type=group_icon", str(setup)], capture_output=True,
                               check=True).stdout
        sizes = subprocess.run(["icotool", "-l", "-"], input=group, capture_output=True, check=True).stdout.decode()
        self.assertEqual(re.findall(r"--width=(\d+)", sizes), ["48", "32", "16"], sizes)
        version = subprocess.run(["wrestool", "-x", "--raw", "--type=version", str(setup)], capture_output=True,
                                 check=True).stdout
        text = version.decode("utf-16-le", errors="replace")
        for piece in ("VS_VERSION_INFO", "Example Ltd", "2.1.0-beta3", "(c) 2026 Example", "setup.exe", "Hello Setup"):
            self.assertIn(piece, text)
        fixed = version.index(b"\xbd\x04\xef\xfe")
        self.assertEqual(struct.unpack_from("<4H", version, fixed + 8), (1, 2, 0, 0))  # 2.1, then 0.0: MS, LS words

        image = pe_image.PeImage(setup.read_bytes())
        rsrc = image.sections[-1]
        self.assertEqual(rsrc.name, ".rsrc")
        self.assertEqual((rsrc.virtual_address, rsrc.virtual_size), image.directory(pe_image.DIRECTORY_RESOURCE))
        self.assertEqual(image.file_alignment, 512)
        self.assertEqual(rsrc.raw_size % 512, 0)
        self.assertEqual(image.size_of_image, -(-(rsrc.virtual_address + rsrc.virtual_size) // image.section_alignment) *
                         image.section_alignment)
        self.assertEqual(json.loads(run("inspect", setup, "--json").stdout)["trailer"]["region_offset"],
                         rsrc.raw_pointer + rsrc.raw_size)  # the package follows the new section directly
        inspect = run("inspect", setup).stdout
        self.assertIn("icon: 48x48 32-bit, 32x32 32-bit, 16x16 32-bit\n", inspect)
        self.assertIn("version: file 2.1.0.0, product 2.1.0.0\n", inspect)
        self.assertEqual(run("verify", setup).returncode, 0)

    def test_a_bad_icon_is_refused_naming_the_key(self):
        self.write("app.ico", b"GIF89a")
        self.write("marrowby.toml", MANIFEST.replace('version = "1.0.0"', 'version = "1.0.0"\nicon = "app.ico"'))
        self.assertFailed(self.build(), 1, "marrowby.toml:4:8: product.icon: ", "is not an icon file")
        self.assertFalse((self.dir / "setup.exe").exists())


@unittest.skipUnless(shutil.which("osslsigncode") and shutil.which("openssl"), "needs osslsigncode and openssl")
class Signing(Cli):
    """build --sign with a certificate made here: the password reaches osslsigncode through
    a file only, the result verifies, and inspect and verify report the signature."""

    def setUp(self):
        super().setUp()
        self.cert, self.key = self.dir / "cert.pem", self.dir / "key.pem"
        subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-keyout", self.key, "-out", self.cert,
                        "-days", "30", "-subj", "/CN=Marrowby Test Publisher", "-passout", "pass:s3cret"],
                       check=True, capture_output=True, timeout=120)
        self.p12 = self.dir / "cert.p12"
        subprocess.run(["openssl", "pkcs12", "-export", "-in", self.cert, "-inkey", self.key, "-passin",
                        "pass:s3cret", "-out", self.p12, "-passout", "pass:s3cret"], check=True, capture_output=True,
                       timeout=120)
        self.password = self.write("password.txt", "s3cret")

    def test_signed_builds_verify_and_are_reproducible(self):
        outputs = []
        for n, how in enumerate((["--pkcs12", self.p12, "--password-env", "SIGN_PASSWORD"],
                                 ["--cert", self.cert, "--key", self.key, "--password-file", self.password])):
            out = self.dir / f"out{n}" / "setup.exe"
            out.parent.mkdir()
            proc = run("build", self.manifest, "-o", out, "-q", "--sign", *how,
                       env={"SIGN_PASSWORD": "s3cret", "SOURCE_DATE_EPOCH": "1600000000"})
            self.assertEqual(proc.returncode, 0, proc)
            self.assertIn("certificate chain is not trusted", proc.stderr)  # self-signed
            self.assertNotIn("s3cret", proc.stdout + proc.stderr)
            self.assertEqual(sorted(p.name for p in out.parent.iterdir()), ["setup.exe"])  # no temporary left
            outputs.append(out.read_bytes())
        # One key, one signing time: the same bytes, whichever way the key came.
        self.assertEqual(outputs[0], outputs[1])
        setup = self.dir / "out0" / "setup.exe"
        check = subprocess.run(["osslsigncode", "verify", "-in", setup, "-CAfile", self.cert], capture_output=True,
                               text=True, timeout=120)
        self.assertEqual(check.returncode, 0, check.stdout + check.stderr)
        self.assertIn("Marrowby Test Publisher", check.stdout)
        report = json.loads(run("inspect", setup, "--json").stdout)
        self.assertTrue(report["signed"])
        self.assertGreater(report["certificate_offset"], report["trailer"]["offset"])
        self.assertIn("signed: yes, certificate table at", run("inspect", setup).stdout)
        self.assertEqual(run("verify", setup).returncode, 0)

    def test_a_timestamp_server_countersigns_the_signature(self):
        tsa = TimestampAuthority(self.dir)
        self.addCleanup(tsa.close)
        out = self.dir / "stamped" / "setup.exe"
        out.parent.mkdir()
        proc = run("build", self.manifest, "-o", out, "-q", "--sign", "--pkcs12", self.p12, "--password-file",
                   self.password, "--timestamp", tsa.url)
        self.assertEqual(proc.returncode, 0, proc)
        self.assertEqual(tsa.answered, 1)
        check = subprocess.run(["osslsigncode", "verify", "-in", out, "-CAfile", self.cert, "-TSA-CAfile", tsa.cert],
                               capture_output=True, text=True, timeout=120)
        self.assertEqual(check.returncode, 0, check.stdout + check.stderr)
        self.assertIn("Timestamp Server Signature verification: ok", check.stdout)
        # A server that does not answer fails the build; nothing is left behind.
        tsa.close()
        proc = run("build", self.manifest, "-o", "setup.exe", "--sign", "--pkcs12", self.p12, "--password-file",
                   self.password, "--timestamp", tsa.url, cwd=self.dir)
        self.assertFailed(proc, 1, "signing failed")
        self.assertEqual([p.name for p in self.dir.iterdir() if "setup" in p.name], [])

    def test_signing_failures_leave_no_installer(self):
        cases = [
            # arguments, environment, what stderr says
            (["--sign"], {}, "--sign needs --pkcs12 FILE, or --cert FILE and --key FILE"),
            (["--sign", "--cert", "cert.pem"], {}, "--cert and --key go together"),
            (["--sign", "--pkcs12", "cert.p12", "--password-env", "NO_SUCH_VARIABLE"], {},
             "--password-env NO_SUCH_VARIABLE: the environment variable is not set"),
            (["--sign", "--pkcs12", "cert.p12", "--password-env", "P"], {"P": "wrong"}, "signing failed"),
        ]
        for args, env, message in cases:
            proc = run("build", self.manifest, "-o", "setup.exe", *args, env=env, cwd=self.dir)
            self.assertFailed(proc, 1, message)
            self.assertNotIn("wrong", proc.stderr)
            self.assertEqual([p.name for p in self.dir.iterdir() if "setup" in p.name], [], args)


TSA_CONFIG = """[ tsa ]
default_tsa = tsa_config
[ tsa_config ]
serial = ./serial
signer_digest = sha256
default_policy = 1.2.3.4.1
digests = sha256
accuracy = secs:1
"""


class TimestampAuthority:
    """An RFC 3161 timestamp server on 127.0.0.1 whose replies `openssl ts` signs with a
    certificate made here; it counts the requests it answered."""

    def __init__(self, folder):
        self.folder, self.answered = folder, 0
        self.cert, key = folder / "tsa.pem", folder / "tsa.key"
        subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", key, "-out", self.cert,
                        "-days", "30", "-subj", "/CN=Marrowby Test TSA", "-addext",
                        "extendedKeyUsage=critical,timeStamping"], check=True, capture_output=True, timeout=120)
        (folder / "tsa.cnf").write_text(TSA_CONFIG)
        (folder / "serial").write_text("01\n")
        authority = self

        class Handler(BaseHTTPRequestHandler):
            def do_POST(self):
                query = folder / "query.tsq"
                query.write_bytes(self.rfile.read(int(self.headers["Content-Length"])))
                subprocess.run(["openssl", "ts", "-reply", "-config", "tsa.cnf", "-queryfile", query, "-signer",
                                authority.cert, "-inkey", key, "-out", "reply.tsr"], cwd=folder, check=True,
                               capture_output=True, timeout=60)
                reply = (folder / "reply.tsr").read_bytes()
                self.send_response(200)
                self.send_header("Content-Type", "application/timestamp-reply")
                self.send_header("Content-Length", str(len(reply)))
                self.end_headers()
                self.wfile.write(reply)
                authority.answered += 1

            def log_message(self, *args):
                pass

        self.server = HTTPServer(("127.0.0.1", 0), Handler)
        self.url = f"http://127.0.0.1:{self.server.server_address[1]}/"
        threading.Thread(target=self.server.serve_forever, daemon=True).start()

    def close(self):
        self.server.shutdown()
        self.server.server_close()


@unittest.skipUnless(shutil.which("make") and shutil.which("ninja"), "needs make and ninja")
class Depfile(Cli):
    """The depfile read back by make and by Ninja, from projects in folders whose names need
    escaping, and refused (naming the path) where no escaping serves both."""

    def project(self, name):
        folder = self.dir / name
        folder.mkdir()
        shutil.copy(self.manifest, folder / "marrowby.toml")
        shutil.copytree(self.dir / "payload", folder / "payload")
        return folder

    def test_names_that_need_escaping_read_back_with_make_and_ninja(self):
        names = ["a b", "a#b", "a$b", "a:b", "dos\\path", "trailing\\ space", "two\\\\ spaces", "Files (x86)",
                 "100%", "comma,plus+at@tilde~!", "caf\u00e9 \u4f8b"]
        for n, name in enumerate(names):
            with self.subTest(name=name):
                folder = self.project(name)
                manifest, hello = folder / "marrowby.toml", folder / "payload" / "Hello.exe"
                work = self.dir / f"ninja{n}"
                work.mkdir()
                (work / "build.ninja").write_text(
                    "rule marrowby\n  command = \"$$MARROWBY_BIN\" build \"$$MANIFEST\" -q -o $out --depfile $out.d\n"
                    "  depfile = $out.d\n  deps = gcc\nbuild setup.exe: marrowby\n")
                env = {**ENV, "MARROWBY_BIN": str(MARROWBY), "MANIFEST": str(manifest)}
                proc = subprocess.run(["ninja"], cwd=work, capture_output=True, text=True, env=env)
                self.assertEqual(proc.returncode, 0, proc)
                deps = subprocess.run(["ninja", "-t", "deps", "setup.exe"], cwd=work, capture_output=True, text=True,
                                      env=env).stdout
                read = [line[4:] for line in deps.splitlines() if line.startswith("    ")]
                self.assertIn(str(manifest), read)
                self.assertIn(str(hello), read)
                self.assertEqual([p for p in read if not os.path.exists(p)], [], "a name split or changed")

                # make, with the depfile included (Ninja took its own in): every name is a file it
                # finds, and a change to the manifest or to a packaged file makes the installer
                # out of date.
                target = work / "setup.exe"
                self.assertEqual(run("build", manifest, "-q", "-o", target, "--depfile", work / "setup.mk").returncode, 0)
                (work / "Makefile").write_text(f"all: {target}\ninclude setup.mk\n{target}:\n\t@echo rebuilt\n")
                built = time.time() + 3600  # newer than every input
                for changed in (manifest, hello):
                    for path in (manifest, hello):
                        os.utime(path, (built - 60, built - 60))
                    os.utime(target, (built, built))
                    make = subprocess.run(["make", "-s"], cwd=work, capture_output=True, text=True)
                    self.assertEqual((make.returncode, make.stdout), (0, ""), make.stderr)  # (it warns of the clock)
                    os.utime(changed, (built + 60, built + 60))
                    make = subprocess.run(["make", "-s"], cwd=work, capture_output=True, text=True)
                    self.assertEqual((make.returncode, make.stdout), (0, "rebuilt\n"), make.stderr)

    def test_names_neither_escaping_serves_are_refused_with_the_name(self):
        cases = [
            # the project's folder, what stderr says about it
            ("semi;colon", "';' in it"),
            ("line\nbreak", "a line break in it"),  # shown as \n
            ("tab\tbed", "a tab in it"),
            ("R&D", "'&' in it"),
            ("it's", "''' in it"),
            ("star*", "'*' in it"),
            ("key=value", "'=' in it"),
            ("bracket[1]", "'[' in it"),
            ("pipe|d", "'|' in it"),
            ("back\\#slash", "a backslash before '#'"),
            ("back\\:slash", "a backslash before ':'"),
        ]
        out = self.dir / "out"
        out.mkdir()
        for name, reason in cases:
            with self.subTest(name=name):
                manifest = self.project(name) / "marrowby.toml"
                proc = run("build", manifest, "-o", out / "setup.exe", "--depfile", out / "setup.d")
                shown = str(manifest).replace("\n", "\\n").replace("\t", "\\t")
                self.assertFailed(proc, 1, f"make and Ninja cannot both read the name {shown} ({reason})")
                self.assertEqual(os.listdir(out), [])
        # A folder's name ending in "(...)": make reads it as a member of an archive.
        member = self.project("member")
        (member / "payload" / "lib(x64)").mkdir()
        proc = run("build", member / "marrowby.toml", "-o", out / "setup.exe", "--depfile", out / "setup.d")
        self.assertFailed(proc, 1, f"the name {member / 'payload' / 'lib(x64)'} (it ends with ')' after a '('")
        # The rule's target: a '%' makes a pattern of it for make.
        proc = run("build", self.manifest, "-o", out / "setup%1.exe", "--depfile", out / "setup.d")
        self.assertFailed(proc, 1, f"the name {out / 'setup%1.exe'} ('%' in the installer's name")
        self.assertEqual(os.listdir(out), [])


class ReadingBack(Cli):
    def setUp(self):
        super().setUp()
        self.assertEqual(self.build("-q").returncode, 0)
        self.setup = self.dir / "setup.exe"

    def test_inspect_json(self):
        proc = run("inspect", self.setup, "--json")
        self.assertEqual((proc.returncode, proc.stderr), (0, ""))
        doc = json.loads(proc.stdout)
        self.assertEqual(doc["format_version"], 2)
        self.assertIsNone(doc["error"])
        self.assertIsNone(doc["header"]["license_index"])  # no license
        self.assertIsNone(doc["certificate_offset"])
        self.assertEqual(doc["header"]["os"], ["every"])
        self.assertEqual(doc["entries"][0]["arch"], ["every"])
        self.assertEqual(doc["settings"]["name"], "Hello")  # the manifest's [product] keys
        self.assertEqual(doc["settings"]["main_exe"], "")
        self.assertEqual([l["langid"] for l in doc["languages"]], [0x0409, 0x0407, 0x0411])
        self.assertEqual(doc["languages"][2]["strings"]["cancel"], "キャンセル")
        self.assertEqual((doc["trailer"]["reserved"], doc["trailer"]["unattended"]), (0, False))

        def keys(node, path=""):
            if isinstance(node, dict):
                for k, v in node.items():
                    yield path + "." + k, k
                    yield from keys(v, path + "." + k)
            elif isinstance(node, list):
                for item in node:
                    yield from keys(item, path + "[]")
        for path, key in keys(doc):
            self.assertRegex(key, r"^[a-z][a-z0-9_]*$", path)

    def test_inspect_and_verify_know_the_unattended_bit(self):
        self.write("marrowby.toml", MANIFEST + "[install]\nunattended = true\n")
        self.assertEqual(self.build("-q").returncode, 0)
        doc = json.loads(run("inspect", self.setup, "--json").stdout)
        self.assertEqual((doc["trailer"]["reserved"], doc["trailer"]["unattended"]), (1, True))
        self.assertIn("\n  reserved 0x00000001 (unattended: ", run("inspect", self.setup).stdout)
        self.assertEqual(run("verify", self.setup).stdout, f"{self.setup}: intact\n")

    def test_copies_of_a_language_under_further_langids_are_counted_and_shown_as_copies(self):
        # Simplified beside Traditional: Hong Kong's and Macao's users get Traditional only
        # through copies under their LANGIDs. The Traditional default's own users cannot:
        # the build warns.
        for default, warned in (("en", False), ("zh-TW", True)):
            with self.subTest(default=default):
                others = [tag for tag in ("en", "zh-TW", "zh-CN") if tag != default]
                self.write("marrowby.toml", MANIFEST.replace('["en", "de", "ja"]', str([default, *others])
                                                             .replace("'", '"')))
                proc = self.build()
                self.assertEqual(proc.returncode, 0, proc)
                self.assertIn("1 entry, 3 languages (and 2 copies under other LANGIDs); ", proc.stdout)
                self.assertEqual("package.languages[0]: 0x0404 is the default language" in proc.stderr, warned,
                                 proc.stderr)
                shown = run("inspect", self.setup).stdout
                self.assertRegex(shown, r'\nlanguage 3: 0x0C04 "繁體中文", the texts of language [02]\n'
                                        r'language 4: 0x1404 "繁體中文", the texts of language [02]\nentries:')
                doc = json.loads(run("inspect", self.setup, "--json").stdout)
                self.assertEqual([l["langid"] for l in doc["languages"]][3:], [0x0C04, 0x1404])
                self.assertEqual(run("verify", self.setup).returncode, 0)

    def test_not_an_installer_or_a_truncated_one(self):
        cut = self.write("cut.exe", self.setup.read_bytes()[:-100])
        cases = [(self.manifest, "not an installer: the file is no Windows program"),
                 (cut, "truncated installer: "),
                 (self.dir / "missing.exe", f"cannot open {self.dir / 'missing.exe'}: No such file or directory"),
                 (self.dir / "payload", f"cannot read {self.dir / 'payload'}: it is a folder")]
        for path, piece in cases:
            with self.subTest(path=path.name):
                proc = run("inspect", path)
                self.assertEqual(proc.returncode, 1)
                self.assertIn(piece, proc.stderr)
                self.assertNotIn("error", proc.stdout)
                self.assertIn(piece, run("verify", path).stderr)
        doc = json.loads(run("inspect", cut, "--json").stdout)
        self.assertIn("truncated installer", doc["error"])

    def test_verify_names_damage_and_a_foreign_stub(self):
        proc = run("verify", self.setup)
        self.assertEqual((proc.returncode, proc.stdout, proc.stderr), (0, f"{self.setup}: intact\n", ""))
        data = bytearray(self.setup.read_bytes())
        # The package starts behind the stamped resources, which may take more blocks than the stub's.
        region = json.loads(run("inspect", self.setup, "--json").stdout)["trailer"]["region_offset"]
        data[region + 20] ^= 0xFF  # in the compressed data
        damaged = self.write("damaged.exe", bytes(data))
        self.assertFailed(run("verify", damaged), 1, f"marrowby: {damaged}: the ")
        self.assertRegex(run("verify", damaged).stderr, r"the compressed data is damaged|the package is damaged")
        other = bytearray(Path(os.environ["MARROWBY_STUB_BUILT"]).read_bytes())
        other[0x100] ^= 1  # a stub from another build
        other_stub = self.write("other.exe", bytes(other))
        self.assertFailed(run("verify", self.setup, "--stub", other_stub), 1,
                          f"differs from this builder's stub {other_stub}")

    def test_extract_writes_an_x64_windows_10_host_into_an_empty_folder(self):
        out = self.dir / "out"
        proc = run("extract", self.setup, "-o", out)
        self.assertEqual(proc.returncode, 0, proc)
        self.assertTrue(proc.stdout.endswith("1 file written to " + str(out) + " (host: x64, Windows 10)\n"))
        self.assertEqual((out / "Hello.exe").read_bytes(), b"MZ hello")
        self.assertFailed(run("extract", self.setup, "-o", out), 1, "is not empty", "--force")
        self.assertEqual(run("extract", self.setup, "-o", out, "--force", "-q").stdout, "")
        self.assertFailed(run("extract", self.setup, "-o", self.manifest / "sub"), 1,
                          f"cannot create the folder {self.manifest / 'sub'}: Not a directory")


if __name__ == "__main__":
    unittest.main(verbosity=2)
