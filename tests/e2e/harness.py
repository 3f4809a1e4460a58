#!/usr/bin/env python3
"""End-to-end harness: Xvfb, Wine prefixes, installers built with the builder, the Win32
driver, registry and path helpers, damaged packages, screenshots.

As a command it runs the CTest fixtures:
    harness.py start-display | stop-display | create-prefixes | stop-prefixes
    harness.py run PROGRAM [ARGS...]   (a 64-bit Windows program in the x64 prefix)
As a module the tests import it; see tests/e2e/README.md.

Paths come from the environment that CTest sets for every e2e test:
    MARROWBY_E2E_DIR   state directory (display, prefixes, work folders), build/e2e
    MARROWBY_BIN       the builder          MARROWBY_STUB     the bare stub
    MARROWBY_STUB_NODEFAULTDIRS  a test build of the stub that finds no SetDefaultDllDirectories
    MARROWBY_STUB_NODOSFINAL     a test build of the stub that gets no final path in the DOS form
    MARROWBY_DRIVER    preview-driver.exe   MARROWBY_TESTAPP  the packaged test program
    MARROWBY_SOURCE    the source tree (for src/package/format.h and src/ui/ids.h)
    MARROWBY_CORPUS    the package corpus the build writes (build/corpus)
"""
import contextlib
import fcntl
import hashlib
import json
import lzma
import os
import re
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import threading
import time
import unittest
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[2] / "cmake"))
import pe_image  # noqa: E402

WINE_ENV = {"WINEDEBUG": "-all", "WINEDLLOVERRIDES": "mscoree,mshtml="}
PREFIXES = {"win64": "win64", "win32": "win32"}  # name -> WINEARCH
HOSTS = {"x64": "win64", "x86": "win32"}         # host architecture -> prefix

# Prefix settings made once after wineboot. Wine draws and activates unmanaged windows
# itself, as Windows does (with no window manager on Xvfb, managed windows get no frame
# and lose the focus when a message box closes); crashes must not open a dialog that
# waits forever; shortcuts must not reach the host's menus. The wizard's title and text
# view ask for a fixed-pitch font, for which Wine tries these three names first, each
# taken only by a font with the locale's script: Latin, Greek, Cyrillic and Arabic keep
# DejaVu Sans Mono, Hebrew gets DejaVu Sans and Thai Loma, both with Latin letters (else
# Noto's Hebrew and Thai fonts, which have none: boxes). As in marrowby preview's prefix,
# so that the builder's width tables are measured as the pictures are drawn.
PREFIX_REG = r"""REGEDIT4

[HKEY_CURRENT_USER\Software\Wine\X11 Driver]
"Managed"="N"

[HKEY_CURRENT_USER\Software\Wine\WineDbg]
"ShowCrashDialog"=dword:00000000

[HKEY_CURRENT_USER\Software\Wine\DllOverrides]
"winemenubuilder.exe"=""

[HKEY_CURRENT_USER\Software\Wine\Fonts\Replacements]
"Courier New"="DejaVu Sans Mono"
"Liberation Mono"="DejaVu Sans"
"Bitstream Vera Sans Mono"="Loma"
"""

NT_VERSION_KEY = r"HKLM\Software\Microsoft\Windows NT\CurrentVersion"

# Windows versions by the names the tests use -> Wine 8.0's per-program version names.
# Wine 8.0 has no Windows 11: it reports 10.0 like Windows 10 and differs only in the build
# number, which the prefix-wide registry values give (see Prefix.windows_version).
WINE_VERSIONS = {
    "2000": "win2k", "xp": "winxp", "xp64": "winxp64", "2003": "win2003", "vista": "vista",
    "2008": "win2008", "7": "win7", "2008r2": "win2008r2", "8": "win8", "8.1": "win81", "10": "win10",
}
WIN10_BUILD = "18362"  # what `winecfg -v win10` writes, the prefixes' default version
WIN11_BUILD = "22000"


# ---- Paths and environment ---------------------------------------------------------

def _env_path(name, default=None):
    value = os.environ.get(name)
    if not value:
        if default is None:
            raise RuntimeError(f"{name} is not set (run the e2e tests through ctest)")
        return Path(default)
    return Path(value)


def e2e_dir():
    return _env_path("MARROWBY_E2E_DIR")


def marrowby():
    return _env_path("MARROWBY_BIN")


def stub():
    return _env_path("MARROWBY_STUB")


def stub_without_default_dirs():
    """The stub built as if kernel32 lacked SetDefaultDllDirectories (XP, Vista, 7 without
    its update), for the fallback that locks the DLL search without it. Never shipped."""
    return _env_path("MARROWBY_STUB_NODEFAULTDIRS")


def stub_without_dos_final_paths():
    """The stub built as if every volume had no final path in the DOS form (a RAM disk, some
    virtual disks), for the install run's fallback to the NT forms. Never shipped."""
    return _env_path("MARROWBY_STUB_NODOSFINAL")


def driver_exe():
    return _env_path("MARROWBY_DRIVER")


def testapp():
    return _env_path("MARROWBY_TESTAPP")


def source_dir():
    return _env_path("MARROWBY_SOURCE", Path(__file__).resolve().parents[2])


def corpus(prefix):
    """The installers of the package corpus whose names start with prefix ('good-', 'bad-'),
    each with the line of the corpus table that says what it holds: [(path, text)]."""
    folder = _env_path("MARROWBY_CORPUS")
    with open(folder / "index.tsv", encoding="utf-8") as index:
        lines = [line.rstrip("\n").split("\t") for line in index]
    return [(folder / f"{name}.exe", what) for name, _, what in lines if name.startswith(prefix)]


def display():
    """The X display of this run's Xvfb, e.g. ':93'."""
    return (e2e_dir() / "display").read_text().strip()


_work_folders = []


def workdir(name):
    """A fresh folder for one test's files under build/e2e/work/; run_tests removes it when
    the whole file passes."""
    path = e2e_dir() / "work" / name
    shutil.rmtree(path, ignore_errors=True)
    path.mkdir(parents=True)
    _work_folders.append(path)
    return path


def run_tests():
    """unittest.main for a test file. A file whose tests all pass leaves no work folders
    behind (installers, payloads: a whole run's would fill a small CI disk); a failed one
    keeps them to look at, and so does every file with MARROWBY_KEEP_WORK=1."""
    result = unittest.main(verbosity=2, exit=False).result
    passed = result.wasSuccessful()
    if passed and os.environ.get("MARROWBY_KEEP_WORK") != "1":
        for path in _work_folders:
            shutil.rmtree(path, ignore_errors=True)
    sys.exit(0 if passed else 1)


def win_path(path):
    """The Windows path of a Linux path, through Wine's Z: drive."""
    return "Z:" + str(Path(path).resolve()).replace("/", "\\")


def wait_until(predicate, timeout=20.0, interval=0.1):
    """Polls predicate until it returns something true; returns that, or None."""
    deadline = time.monotonic() + timeout
    while True:
        value = predicate()
        if value or time.monotonic() >= deadline:
            return value or None
        time.sleep(interval)


# ---- Xvfb ----------------------------------------------------------------------------

def start_display():
    """Starts Xvfb on the first free display from :90 on (low numbers are left to people)."""
    state = e2e_dir()
    state.mkdir(parents=True, exist_ok=True)
    stop_display(quiet=True)
    log_path = state / "xvfb.log"
    for number in range(90, 190):
        if Path(f"/tmp/.X{number}-lock").exists() or Path(f"/tmp/.X11-unix/X{number}").exists():
            continue
        read_fd, write_fd = os.pipe()
        with open(log_path, "wb") as log:
            proc = subprocess.Popen(
                ["Xvfb", f":{number}", "-displayfd", str(write_fd), "-screen", "0", "1920x1200x24",
                 "-nolisten", "tcp", "-noreset"],
                pass_fds=(write_fd,), stdin=subprocess.DEVNULL, stdout=log, stderr=log, start_new_session=True)
        os.close(write_fd)
        with os.fdopen(read_fd, "rb") as r:  # Xvfb writes the number once it accepts clients
            ready = r.readline().strip()
        if ready == str(number).encode():
            (state / "xvfb.pid").write_text(str(proc.pid))
            (state / "display").write_text(f":{number}")
            print(f"Xvfb on display :{number}, pid {proc.pid}")
            return
        proc.wait(timeout=10)  # taken meanwhile: try the next one
    raise RuntimeError("no free X display; see " + str(log_path))


def stop_display(quiet=False):
    pid_file = e2e_dir() / "xvfb.pid"
    if not pid_file.exists():
        return
    with contextlib.suppress(ProcessLookupError, ValueError):
        os.kill(int(pid_file.read_text()), signal.SIGTERM)
        if not quiet:
            print("stopped Xvfb")
    pid_file.unlink()


# ---- Wine prefixes -------------------------------------------------------------------

class Prefix:
    """One Wine prefix under build/e2e/: 'win64' is an x64 host, 'win32' an x86 host."""

    def __init__(self, name, winearch=None):
        self.name = name
        self.path = e2e_dir() / name
        self.winearch = winearch or PREFIXES[name]
        self.arch = "x64" if self.winearch == "win64" else "x86"

    def env(self):
        env = dict(os.environ)
        env.update(WINE_ENV)
        env["WINEPREFIX"] = str(self.path)
        env["WINEARCH"] = self.winearch
        with contextlib.suppress(OSError):
            env["DISPLAY"] = display()
        return env

    @property
    def drive_c(self):
        return self.path / "drive_c"

    def unix_path(self, windows_path):
        """The Linux path of a Windows path in this prefix (C: and Z: drives)."""
        drive, rest = windows_path[:2].lower(), windows_path[2:].replace("\\", "/").lstrip("/")
        roots = {"c:": self.drive_c, "z:": Path("/")}
        if drive not in roots:
            raise ValueError("no mapping for " + windows_path)
        return roots[drive] / rest

    # Programs ------------------------------------------------------------------------

    def wine(self, *args, timeout=120, check=False, cwd=None, env=None):
        """Runs a Windows program (or builtin like reg, taskkill) with wine; returns a
        CompletedProcess with stdout and stderr as bytes. env: variables to add for this run."""
        return _run(["wine", *map(str, args)], {**self.env(), **(env or {})}, cwd, timeout, check)

    def start(self, *args, cwd=None):
        """Starts a Windows program without waiting; returns the Popen."""
        return subprocess.Popen(["wine", *map(str, args)], env=self.env(), cwd=cwd, stdin=subprocess.DEVNULL,
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    def run_driver(self, setup, steps, timeout_ms=20000, cwd=None, env=None, program_args=None, tree=False):
        """Runs driver.exe against an installer; returns a DriverResult. env: variables
        to add for this run (e.g. LC_ALL, which sets the user's default language).
        setup: a Linux path, or a Windows one (with a drive letter) taken as it is;
        program_args: the text after the program's quoted path on its command line; tree:
        wait for every process the program started too (tree=ended)."""
        args = [str(driver_exe()), "--timeout", str(timeout_ms)]
        if cwd:
            args += ["--cwd", win_path(cwd)]
        if program_args:
            args += ["--args", program_args]
        if tree:
            args.append("--tree")
        program = str(setup) if str(setup)[1:3] == ":\\" else win_path(setup)
        args += [program, *steps]
        waits = 2 + sum(1 for s in steps if s.startswith(("wait", "answer", "watch", "sample", "probe", "sleep")))
        limit = waits * timeout_ms / 1000.0 + sum(_sleep_ms(s) for s in steps) / 1000.0 + 60
        return DriverResult.of(_run(["wine", *args], {**self.env(), **(env or {})}, cwd, limit, False))

    def driver(self, *args, timeout=120):
        """Runs one of driver.exe's own commands (--dump-resources, --window, ...); returns a DriverResult."""
        return DriverResult.of(self.wine(driver_exe(), *args, timeout=timeout))

    def dump_resources(self, exe):
        return self.driver("--dump-resources", win_path(exe))

    def kill(self, image):
        """Ends every process of that executable name in the prefix (taskkill /f /im)."""
        self.wine("taskkill", "/f", "/im", image, timeout=60)

    # Registry ------------------------------------------------------------------------

    def _view(self, view):
        return [f"/reg:{view}"] if view and self.name == "win64" else []

    def reg_query(self, key, value=None, view=None):
        """The data of one value (str, or int for REG_DWORD/REG_QWORD), or None when missing.
        Without a value name: a dict of every value of the key, or None when the key is missing."""
        args = ["reg", "query", key] + (["/v", value] if value is not None else []) + self._view(view)
        proc = self.wine(*args, timeout=60)
        if proc.returncode != 0:
            return None
        values = {}
        for line in proc.stdout.decode("utf-8", "replace").splitlines():
            if not line.startswith("    "):
                continue
            parts = line[4:].split("    ", 2)
            if len(parts) < 2:
                continue
            name, kind, data = parts[0], parts[1], parts[2] if len(parts) > 2 else ""
            if kind in ("REG_DWORD", "REG_QWORD"):
                data = int(data, 16)
            values["" if name == "(Default)" else name] = data
        if value is not None:
            return values.get(value)
        return values

    def reg_add(self, key, value, data, kind="REG_SZ", view=None):
        self.wine("reg", "add", key, "/v", value, "/t", kind, "/d", str(data), "/f", *self._view(view),
                  timeout=60, check=True)

    def reg_delete(self, key, value=None, view=None):
        """Deletes a value, or the whole key; missing ones are no error."""
        args = ["reg", "delete", key] + (["/v", value] if value is not None else []) + ["/f"] + self._view(view)
        self.wine(*args, timeout=60)

    def reg_key_exists(self, key, view=None):
        return self.wine("reg", "query", key, *self._view(view), timeout=60).returncode == 0

    # Windows version per program -------------------------------------------------------

    def set_version(self, exe_name, version):
        """Makes Wine report a Windows version to one program (AppDefaults\\<exe>\\Version).
        version: '2000', 'xp', 'vista', '7', '8', '8.1', '10' (see WINE_VERSIONS), or a Wine name."""
        name = WINE_VERSIONS.get(version, version)
        self.reg_add(rf"HKCU\Software\Wine\AppDefaults\{exe_name}", "Version", name)

    def clear_version(self, exe_name):
        self.reg_delete(rf"HKCU\Software\Wine\AppDefaults\{exe_name}")

    @contextlib.contextmanager
    def windows_version(self, exe_name, version):
        """Context in which exe_name sees that Windows version; '11' included.
        Windows 11 reports 10.0 with a build of 22000 or more. Wine 8.0 has no name for it, so
        the program gets no AppDefaults version and the prefix-wide build number (used for
        every program without one) becomes 22000 for the time being. That only changes the
        build number of such programs (the prefixes default to Windows 10); a lock file keeps
        two users of it from overlapping."""
        if version != "11":
            self.set_version(exe_name, version)
            try:
                yield
            finally:
                self.clear_version(exe_name)
            return
        with open(e2e_dir() / f"{self.name}.win11.lock", "w") as lock:
            fcntl.flock(lock, fcntl.LOCK_EX)
            self.clear_version(exe_name)
            for value in ("CurrentBuild", "CurrentBuildNumber"):
                self.reg_add(NT_VERSION_KEY, value, WIN11_BUILD)
            try:
                yield
            finally:
                for value in ("CurrentBuild", "CurrentBuildNumber"):
                    self.reg_add(NT_VERSION_KEY, value, WIN10_BUILD)

    # Creation ------------------------------------------------------------------------

    def ensure(self):
        """Creates the prefix, or starts the server of one an earlier run left ready
        with today's settings."""
        ready = self.path / "ready"
        if ready.exists() and ready.read_text().splitlines()[1:] == [_settings_mark()]:
            _start_server(self)
        else:
            self.create()

    def create(self):
        self.stop()  # a server left from an earlier run would outlive its deleted prefix
        shutil.rmtree(self.path, ignore_errors=True)
        env = self.env()
        started = time.monotonic()
        subprocess.run(["wineboot", "-i"], env=env, check=True, capture_output=True, timeout=600)
        subprocess.run(["wineserver", "-w"], env=env, check=True, timeout=600)
        reg_file = self.path / "e2e.reg"
        reg_file.write_text(PREFIX_REG)
        subprocess.run(["wine", "regedit", "/S", win_path(reg_file)], env=env, check=True, capture_output=True,
                       timeout=120)
        subprocess.run(["wine", "winecfg", "-v", "win10"], env=env, check=True, capture_output=True, timeout=120)
        self._unlink_host_folders()
        subprocess.run(["wineserver", "-w"], env=env, check=True, timeout=600)
        _start_server(self)
        (self.path / "ready").write_text(f"{time.monotonic() - started:.1f}\n{_settings_mark()}\n")
        return time.monotonic() - started

    def _unlink_host_folders(self):
        # Wine links Desktop, Documents and the like to the host's home; installs must not
        # write shortcuts there, so the prefix gets folders of its own.
        for user in (self.drive_c / "users").iterdir():
            for entry in user.iterdir():
                if entry.is_symlink():
                    entry.unlink()
                    entry.mkdir()

    def stop(self):
        if self.path.exists():
            subprocess.run(["wineserver", "-k"], env=self.env(), capture_output=True, timeout=60)


def _settings_mark():
    """What a ready prefix was made with: one made with other settings is made again."""
    return hashlib.sha256(PREFIX_REG.encode()).hexdigest()[:16]


def _run(args, env, cwd, timeout, check):
    # Output goes through files, not pipes: the first Wine program of a server starts Wine's
    # own background processes, which inherit the pipes and would hold them open for good.
    with tempfile.TemporaryFile() as out, tempfile.TemporaryFile() as err:
        proc = subprocess.run(args, env=env, cwd=cwd, stdin=subprocess.DEVNULL, stdout=out, stderr=err,
                              timeout=timeout)
        out.seek(0)
        err.seek(0)
        result = subprocess.CompletedProcess(args, proc.returncode, out.read(), err.read())
    if check:
        result.check_returncode()
    return result


def _start_server(p):
    # One server for the whole run, so that every test does not pay for its start; one
    # program right away brings up Wine's background processes with no output of ours.
    env = p.env()
    subprocess.Popen(["wineserver", "-p"], env=env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                     stderr=subprocess.DEVNULL, start_new_session=True).wait(timeout=60)
    _run(["wine", "cmd", "/c", "exit"], env, None, 120, False)


def prefix(name="win64"):
    return Prefix(name)


def host(arch):
    """The prefix of a host architecture: 'x64' or 'x86'."""
    return Prefix(HOSTS[arch])


def create_prefixes():
    e2e_dir().mkdir(parents=True, exist_ok=True)
    if os.environ.get("MARROWBY_E2E_REUSE_PREFIXES") == "1" and all(
            (Prefix(n).path / "ready").exists() for n in PREFIXES):
        for n in PREFIXES:
            Prefix(n).ensure()
        print("reusing the prefixes")
        return
    started = time.monotonic()
    times, errors = {}, []

    def make(n):
        try:
            times[n] = Prefix(n).create()
        except Exception as e:  # reported below, after both threads
            errors.append(f"{n}: {e}")

    threads = [threading.Thread(target=make, args=(n,)) for n in PREFIXES]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    if errors:
        raise RuntimeError("; ".join(errors))
    for n, t in sorted(times.items()):
        print(f"prefix {n}: {t:.1f} s")
    saved = share_wine_files([Prefix(n) for n in PREFIXES])
    print(f"{saved / 1e6:.0f} MB of identical Wine files shared between the prefixes")
    print(f"prefixes ready after {time.monotonic() - started:.1f} s")


def share_wine_files(prefixes):
    """Hard-links the identical copies of Wine's programs and libraries in these prefixes'
    system folders to one file: wineboot copies about 530 MB of them into every prefix of an
    architecture (an x64 one has the x86 set again in syswow64), and nothing writes them
    afterwards. Of identical files the earlier prefix's is kept, so that a prefix shared
    before stays so. Returns the bytes given back."""
    groups = {}
    for p in prefixes:
        for folder in ("system32", "syswow64"):
            for path in (p.drive_c / "windows" / folder).rglob("*"):
                if path.is_symlink() or not path.is_file():
                    continue
                size = path.stat().st_size
                if size >= 65536:
                    groups.setdefault(size, []).append(path)
    saved = 0
    for size, paths in groups.items():
        if len(paths) < 2:
            continue
        first = {}
        for path in paths:
            with open(path, "rb") as f:
                digest = hashlib.file_digest(f, "sha256").digest()
            kept = first.setdefault(digest, path)
            if kept != path and not os.path.samefile(kept, path):
                link = path.with_name(path.name + ".link")
                try:
                    os.link(kept, link)
                except OSError:  # a file system without hard links: the prefixes stay whole
                    return saved
                os.replace(link, path)
                saved += size
    return saved


def stop_prefixes():
    for n in PREFIXES:
        Prefix(n).stop()


# ---- Driver results ------------------------------------------------------------------

def _unescape(value):
    out, i = [], 0
    while i < len(value):
        c = value[i]
        if c == "\\" and i + 1 < len(value):
            out.append({"n": "\n", "r": "\r", "t": "\t", "\\": "\\"}.get(value[i + 1], value[i + 1]))
            i += 2
        else:
            out.append(c)
            i += 1
    return "".join(out)


def _sleep_ms(step):
    m = re.match(r"(sleep|sample-progress|probe|watch-msgbox):(\d+)", step)
    return int(m.group(2)) if m else 0


class DriverResult:
    """The driver's key=value lines. r[key] is the last value of a key, r.all(key) every
    value in order, r.pairs the lines in order; r.section(name) the lines after mark=name."""

    def __init__(self, stdout, stderr="", returncode=0, pairs=None):
        self.stdout, self.stderr, self.returncode = stdout, stderr, returncode
        if pairs is None:
            pairs = []
            for line in stdout.splitlines():
                key, sep, value = line.partition("=")
                if sep:
                    pairs.append((key, _unescape(value)))
        self.pairs = pairs

    @classmethod
    def of(cls, proc):
        """The result of a finished driver run (a CompletedProcess with bytes)."""
        return cls(proc.stdout.decode("utf-8", "replace"), proc.stderr.decode("utf-8", "replace"), proc.returncode)

    def __getitem__(self, key):
        for k, v in reversed(self.pairs):
            if k == key:
                return v
        raise KeyError(f"{key} not in driver output:\n{self.stdout}\n{self.stderr}")

    def __contains__(self, key):
        return any(k == key for k, _ in self.pairs)

    def get(self, key, default=None):
        return self[key] if key in self else default

    def all(self, key):
        return [v for k, v in self.pairs if k == key]

    @property
    def exit(self):
        return self.get("exit")

    @property
    def error(self):
        return self.get("error")

    def section(self, name):
        out, inside = [], False
        for k, v in self.pairs:
            if k == "mark":
                inside = v == name
            elif inside:
                out.append((k, v))
        return DriverResult(self.stdout, self.stderr, self.returncode, out)

    def controls(self):
        """The 'dump' lines as a list of dicts in window order."""
        rows = {}
        for k, v in self.pairs:
            m = re.match(r"dump\.(\d+)\.(\w+)$", k)
            if m:
                rows.setdefault(int(m.group(1)), {})[m.group(2)] = v
        return [rows[i] for i in sorted(rows)]

    def __str__(self):
        return self.stdout + ("\n[stderr]\n" + self.stderr if self.stderr.strip() else "")


# ---- Manifests and installers ----------------------------------------------------------

def _toml_value(v):
    if isinstance(v, bool):
        return "true" if v else "false"
    if isinstance(v, int):
        return str(v)
    if isinstance(v, str):
        return json.dumps(v, ensure_ascii=False)
    if isinstance(v, (list, tuple)):
        return "[" + ", ".join(_toml_value(x) for x in v) + "]"
    raise TypeError(f"no TOML form for {v!r}")


def _toml_table(name, table, out, array=False):
    scalars = {k: v for k, v in table.items() if not isinstance(v, dict) and not _is_table_list(v)}
    out.append(f"[[{name}]]" if array else f"[{name}]")
    out.extend(f"{k} = {_toml_value(v)}" for k, v in scalars.items())
    out.append("")
    for k, v in table.items():
        if isinstance(v, dict):
            _toml_table(f"{name}.{k}", v, out)
        elif _is_table_list(v):
            for item in v:
                _toml_table(f"{name}.{k}", item, out, array=True)


def _is_table_list(v):
    return isinstance(v, list) and v and all(isinstance(x, dict) for x in v)


def to_toml(manifest):
    """TOML text of a manifest dict: dicts become tables, lists of dicts arrays of tables."""
    out = []
    top = {k: v for k, v in manifest.items() if not isinstance(v, dict) and not _is_table_list(v)}
    out.extend(f"{k} = {_toml_value(v)}" for k, v in top.items())
    if top:
        out.append("")
    for k, v in manifest.items():
        if isinstance(v, dict):
            _toml_table(k, v, out)
        elif _is_table_list(v):
            for item in v:
                _toml_table(k, item, out, array=True)
    return "\n".join(out)


def basic_manifest(name, main_exe=None, **product):
    """A small valid manifest: the product (its main program the test program), English only."""
    main = main_exe or f"{name}.exe"
    return {
        "product": {"name": name, "version": "1.0.0", "publisher": "Marrowby Tests", "main_exe": main, **product},
        "package": {},
        "files": {"source": "payload"},
        "language": [{"langid": 0x0409, "name": "English"}],
    }


def many_files(count, size):
    """A payload of count files of size bytes, 500 to a folder."""
    return {f"d{n // 500:02d}\\file{n:05d}.bin": (b"%05d" % n) * (size // 5) for n in range(count)}


class Zeros:
    """A payload file of `size` zero bytes, written sparse: a large one costs no disk."""

    def __init__(self, size):
        self.size = size


def build_installer(manifest, out, payload=None, files=None, check=True, stub=None, args=(), env=None):
    """Writes the manifest (dict or TOML text) and its files beside `out`, runs
    `marrowby build` and returns the installer's path (or the CompletedProcess when check
    is False). payload: {relative name: bytes | Path | Zeros} under the manifest's [files]
    source folder ("payload"); by default the main program is the test program. files: other
    {relative name: bytes | Path} beside the manifest (license texts and the like). stub:
    another stub than MARROWBY_STUB (`marrowby build --stub`). args: more options of
    `marrowby build` (paths in them relative to the manifest's folder); env: variables to add.
    The folder the files were laid out in is removed after a build that succeeded."""
    out = Path(out)
    src = out.parent / (out.stem + ".src")
    shutil.rmtree(src, ignore_errors=True)
    src.mkdir(parents=True)
    if isinstance(manifest, dict):
        text = to_toml(manifest)
        folder = manifest.get("files", {}).get("source", "payload")
        if payload is None:
            payload = {manifest["product"].get("main_exe", manifest["product"]["name"] + ".exe"): testapp()}
    else:
        text, folder = manifest, "payload"
    (src / "marrowby.toml").write_text(text, encoding="utf-8")
    for base, entries in ((src / folder, payload or {}), (src, files or {})):
        base.mkdir(parents=True, exist_ok=True)
        for rel, content in entries.items():
            target = base / rel.replace("\\", "/")
            target.parent.mkdir(parents=True, exist_ok=True)
            if isinstance(content, Zeros):
                with open(target, "wb") as f:
                    f.truncate(content.size)
            elif isinstance(content, Path):
                shutil.copyfile(content, target)
            else:
                target.write_bytes(content.encode() if isinstance(content, str) else content)
    # No time limit of its own: a build near the size limit took over 120 s on a loaded
    # machine, and the test's CTest timeout already ends a build that hangs.
    proc = subprocess.run([str(marrowby()), "build", str(src / "marrowby.toml"), "-o", str(out),
                           *(["--stub", str(stub)] if stub else []), *map(str, args)], capture_output=True, text=True,
                          cwd=src, env={**os.environ, **(env or {})})
    if not check:
        return proc
    if proc.returncode != 0:
        raise RuntimeError(f"marrowby build failed ({proc.returncode}):\n{proc.stdout}{proc.stderr}\n{text}")
    # The installer holds it all (marrowby extract gives it back); the copies would only fill the disk.
    shutil.rmtree(src)
    return out


def inspect(installer):
    proc = subprocess.run([str(marrowby()), "inspect", str(installer), "--json"], capture_output=True, text=True,
                          timeout=60, check=True)
    return json.loads(proc.stdout)


def write_mode(folder, **mode):
    """Writes the test program's mode file (testapp.mode) into a folder."""
    lines = [f"{k}={int(v) if isinstance(v, bool) else v}" for k, v in mode.items()]
    Path(folder, "testapp.mode").write_text("\n".join(lines) + "\n", encoding="utf-8")


_RECORD_START = re.compile(r"start pid=(\d+) os=(\S+) exe=(.*) cwd=(.*) args=(.*)$")


def read_record(path):
    """The test program's record file as a list of dicts: {'event': 'start', 'pid', 'os', 'exe',
    'cwd', 'args'}, {'event': 'close', 'lparam'}, {'event': 'setup-close', ...}, {'event': 'exit'}."""
    path = Path(path)
    if not path.exists():
        return []
    events = []
    for line in path.read_text(encoding="utf-8", errors="replace").splitlines():
        m = _RECORD_START.match(line)
        if m:
            events.append(dict(zip(("event", "pid", "os", "exe", "cwd", "args"), ("start",) + m.groups())))
            continue
        event, _, rest = line.partition(" ")
        entry = {"event": event}
        for field in rest.split():
            k, _, v = field.partition("=")
            entry[k] = v
        events.append(entry)
    return events


# ---- The wizard's control ids, read from their one definition ---------------------------

def control_id(name):
    """A control id of src/ui/ids.h, e.g. control_id('IDC_PATH')."""
    text = (source_dir() / "src" / "ui" / "ids.h").read_text()
    m = re.search(rf"^#define {name}\s+(\d+)\s*$", text, re.M)
    if not m:
        raise KeyError(name)
    return int(m.group(1))


# ---- The package format, read from its one definition ----------------------------------

_FIELD_WIDTH = {"uint8_t": 1, "uint16_t": 2, "uint32_t": 4, "uint64_t": 8}
_FIELD_CODE = {1: "B", 2: "H", 4: "I", 8: "Q"}


def _format_header():
    return (source_dir() / "src" / "package" / "format.h").read_text()


def format_constant(name):
    """A constant of src/package/format.h, e.g. format_constant('TRAILER_MAGIC')."""
    m = re.search(rf"\b{name}\s*=\s*(0x[0-9A-Fa-f]+|\d+)", _format_header())
    if not m:
        raise KeyError(name)
    return int(m.group(1), 0)


def format_struct(name):
    """Field offsets of a packed struct of format.h: [(field, offset, width)]."""
    m = re.search(rf"struct {name} \{{(.*?)\}};", _format_header(), re.S)
    if not m:
        raise KeyError(name)
    fields, offset = [], 0
    for ftype, fname in re.findall(r"^\s*(uint\d+_t)\s+(\w+);", m.group(1), re.M):
        width = _FIELD_WIDTH[ftype]
        fields.append((fname, offset, width))
        offset += width
    return fields


class Struct:
    """Reads and writes the fields of one format.h struct inside a bytearray."""

    def __init__(self, name, data, offset=0):
        self._fields = {f: (o, w) for f, o, w in format_struct(name)}
        self._data, self._offset = data, offset
        self.size = sum(w for _, w in self._fields.values())

    def __getitem__(self, field):
        o, w = self._fields[field]
        return struct.unpack_from("<" + _FIELD_CODE[w], self._data, self._offset + o)[0]

    def __setitem__(self, field, value):
        o, w = self._fields[field]
        struct.pack_into("<" + _FIELD_CODE[w], self._data, self._offset + o, value)


# ---- Damaged packages ------------------------------------------------------------------

class Installer:
    """An installer's bytes split into image, compressed region, trailer and gap, found as the
    stub finds them, so that tests can damage one piece and write the result."""

    def __init__(self, path):
        self.data = bytearray(Path(path).read_bytes())
        self.end = self._security_offset() or len(self.data)
        tail_size, magic = format_constant("TAIL_SIZE"), format_constant("TRAILER_MAGIC")
        trailer_size = format_constant("TRAILER_SIZE")
        tail = self.data[self.end - tail_size:self.end]
        positions = [n for n in range(tail_size - 4, -1, -1) if struct.unpack_from("<I", tail, n)[0] == magic]
        if not positions:
            raise ValueError("no package trailer")
        self.trailer_at = self.end - tail_size + positions[0] + 4 - trailer_size
        self.trailer = Struct("PackageTrailer", self.data, self.trailer_at)
        self.region_at = self.trailer_at - self.trailer["packedSize"]

    def _security_offset(self):
        if self.data[:2] != b"MZ":
            return 0
        return pe_image.PeImage(self.data).directory(pe_image.DIRECTORY_SECURITY)[0]

    @property
    def image(self):
        return bytes(self.data[:self.region_at])

    @property
    def region(self):
        return bytes(self.data[self.region_at:self.trailer_at])

    @property
    def gap(self):
        return bytes(self.data[self.trailer_at + self.trailer.size:self.end])

    def filters(self):
        props = self.region[:5]
        d = props[0]
        return [{"id": lzma.FILTER_LZMA1, "lc": d % 9, "lp": (d // 9) % 5, "pb": d // 45,
                 "dict_size": max(struct.unpack_from("<I", props, 1)[0], 4096)}]

    def decode(self):
        """The decoded PackageBlock (bytearray)."""
        dec = lzma.LZMADecompressor(format=lzma.FORMAT_RAW, filters=self.filters())
        return bytearray(dec.decompress(self.region[5:], max_length=self.trailer["unpackedSize"]))

    def save(self, path):
        Path(path).write_bytes(self.data)
        return Path(path)

    def replace_package(self, region, unpacked_size, checksum):
        """Puts a new compressed region and trailer in place; the gap behind the trailer stays.
        Meant for unsigned installers: a certificate table's offset is not moved."""
        size = self.trailer.size
        trailer = bytearray(self.data[self.trailer_at:self.trailer_at + size])
        t = Struct("PackageTrailer", trailer)
        t["checksum"], t["unpackedSize"], t["packedSize"] = checksum, unpacked_size, len(region)
        shift = len(region) - (self.trailer_at - self.region_at)
        self.data = bytearray(self.image) + region + trailer + self.data[self.trailer_at + size:]
        self.trailer_at += shift
        self.end += shift
        self.trailer = Struct("PackageTrailer", self.data, self.trailer_at)

    def encode(self, block):
        """Compresses a block as the builder does (5 property bytes, raw LZMA1)."""
        f = self.filters()[0]
        props = bytes([f["lc"] + 9 * (f["lp"] + 5 * f["pb"])]) + struct.pack("<I", f["dict_size"])
        return props + lzma.compress(bytes(block), format=lzma.FORMAT_RAW, filters=[f])

    # The damages the tests use -----------------------------------------------------------

    def flip_checksum(self):
        self.trailer["checksum"] = (self.trailer["checksum"] + 1) & 0xFFFFFFFF
        return self

    def reencode(self, mutate):
        """Decodes the block, lets mutate(block) change it (in place, or by returning a new
        one), compresses it again and writes a trailer whose sizes and checksum match."""
        block = self.decode()
        result = mutate(block)
        if result is not None:
            block = bytearray(result)
        self.replace_package(self.encode(block), len(block), sum(block) & 0xFFFFFFFF)
        return self


# ---- Screenshots -------------------------------------------------------------------------

# The wizard's pages, as marrowby preview names its pictures of them: wizard-<page>.png.
WIZARD_PAGES = ("license", "destination", "installing", "done", "failed")
PNG_SIGNATURE = b"\x89PNG\r\n\x1a\n"


def png_size(data):
    """Width and height from a PNG's IHDR chunk, which must follow the signature."""
    if data[:8] != PNG_SIGNATURE or data[12:16] != b"IHDR":
        raise AssertionError(f"not a PNG: {data[:16]!r}")
    return struct.unpack(">II", data[16:24])


def screenshot(path):
    """Saves the whole Xvfb screen as a PNG (imagemagick's import)."""
    env = dict(os.environ, DISPLAY=display())
    subprocess.run(["import", "-window", "root", str(path)], env=env, check=True, capture_output=True, timeout=60)
    return Path(path)


def bmp_to_png(bmp, png=None):
    """Converts a driver capture (capture:PATH writes a BMP) to PNG."""
    png = Path(png) if png else Path(bmp).with_suffix(".png")
    subprocess.run(["convert", str(bmp), str(png)], check=True, capture_output=True, timeout=60)
    return png


# ---- Command line --------------------------------------------------------------------------

def run_windows_program(args):
    """Runs a 64-bit Windows program (a test binary of the Windows build) in the x64
    prefix, passes its output on and returns its exit status: ctest's emulator."""
    result = prefix("win64").wine(*args, timeout=None)
    sys.stdout.buffer.write(result.stdout)
    sys.stderr.buffer.write(result.stderr)
    return result.returncode


def main(argv):
    if len(argv) >= 3 and argv[1] == "run":
        return run_windows_program(argv[2:])
    commands = {"start-display": start_display, "stop-display": stop_display,
                "create-prefixes": create_prefixes, "stop-prefixes": stop_prefixes}
    if len(argv) != 2 or argv[1] not in commands:
        print("usage: harness.py " + " | ".join(commands) + " | run PROGRAM [ARGS...]", file=sys.stderr)
        return 2
    commands[argv[1]]()
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
