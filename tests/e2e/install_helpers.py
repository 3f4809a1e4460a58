"""What the tests that run installers share: their base class (E2ECase: prefix, work folder,
product), the wizard's control ids, the driver steps of an install, the places an install
writes to (folder, shortcuts, uninstall key) and their clean-up, running copies of the test
program, a run killed outright, FILETIME conversion."""
import os
import shutil
import signal
import time
import unittest
from pathlib import Path

import harness as h

TESTS_ROOT = r"C:\MarrowbyTests"  # the install tests' products go into folders under it
UNINSTALL_ROOT = r"HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall"
START_MENU = r"C:\ProgramData\Microsoft\Windows\Start Menu\Programs"
PENDING_KEY = r"HKLM\System\CurrentControlSet\Control\Session Manager"

# Windows' own button ids, of the wizard's buttons and of message box answers.
IDOK, IDCANCEL, IDYES, IDNO = 1, 2, 6, 7
# The wizard's controls, from their one definition (src/ui/ids.h).
(IDC_BACK, IDC_TITLE, IDC_SUBTITLE, IDC_BROWSE, IDC_ACCEPT, IDC_DESKTOP_SHORTCUT, IDC_LAUNCH, IDC_PATH,
 IDC_PROGRESS, IDC_TEXT_FRAME, IDC_TEXT_VIEW) = map(h.control_id, (
    "IDC_BACK", "IDC_TITLE", "IDC_SUBTITLE", "IDC_BROWSE", "IDC_ACCEPT", "IDC_DESKTOP_SHORTCUT", "IDC_LAUNCH",
    "IDC_PATH", "IDC_PROGRESS", "IDC_TEXT_FRAME", "IDC_TEXT_VIEW"))
# The installer's exit code after the failed page (ERROR_INSTALL_FAILURE); 0 after a
# success or a Cancel before installing.
EXIT_INSTALL_FAILED = 1603
PBM_GETBARCOLOR = 0x40F
EM_GETLIMITTEXT = 0xD5
# Wine's progress bar keeps its normal state whatever PBM_SETSTATE asks; the failed page's
# bar colour shows the error there.
ERROR_BAR_COLOR = 0x0000F0  # RGB(240, 0, 0)


def to_destination(dest=None):
    """From the start to the destination page (fresh install), with `dest` in the path field
    or, without one, the proposed folder."""
    return ["wait-dialog", f"click:{IDC_ACCEPT}", f"wait-visible:{IDC_PATH}"] + (
        [] if dest is None else [f"settext:{IDC_PATH}:{dest}"])


def run_install(desktop=True):
    """Presses Install on the destination page and waits for the done page: IDOK is hidden
    for good once the run starts, and the launch box is the last control the done page shows
    (Finish is enabled before it). A run expected to fail waits for Finish instead: see
    wait_failed()."""
    return ([] if desktop else [f"click:{IDC_DESKTOP_SHORTCUT}"]) + [
        f"click:{IDOK}", f"wait-hidden:{IDOK}", f"wait-visible:{IDC_LAUNCH}"]


def wait_failed(finish="Finish"):
    """After Install: the failed page, on which enabling Finish is the last change. Cancel is
    still enabled for a moment after Install is hidden, until the installing page disables
    it, so the caption turned to Finish comes first. finish: the package's caption for it (by
    default the built-in English one)."""
    return [f"wait-hidden:{IDOK}", f"wait-text:{IDCANCEL}:{finish}", f"wait-enabled:{IDCANCEL}"]


def fresh_install(dest, desktop=True):
    return to_destination(dest) + run_install(desktop)


def update_install():
    """An update opens on the license page with the license accepted and Install enabled."""
    return ["wait-dialog", f"wait-enabled:{IDOK}", f"click:{IDOK}", f"wait-hidden:{IDOK}",
            f"wait-visible:{IDC_LAUNCH}"]


def finish(launch=False):
    """Finish on the done page, with the launch box left ticked or cleared first."""
    return ([] if launch else [f"click:{IDC_LAUNCH}"]) + [f"click:{IDCANCEL}", "wait-exit"]


def close_failed():
    """Finish on the failed page, which offers no launch."""
    return [f"click:{IDCANCEL}", "wait-exit"]


def copy_line(path):
    return f"Copy {path}\r\n"


def install_log(dest, names, desktop=True):
    """The whole log of a fresh install that wrote the entries `names` (in catalog order)
    into dest: their Copy lines, the shortcut lines, End."""
    return ("".join(copy_line(dest + name) for name in names) +
            ("Create desktop shortcut\r\n" if desktop else "") + "Create start menu shortcut\r\nEnd")


def failure_line(path, code):
    return f"Failed to write file: {path}, code: {code}\r\n"


def rollback_line(undone, total=None):
    """The line before the failure's own, once the run has put back what it changed (by default
    all of it): the failure stays the log's last line, the failed page's reason."""
    return f"Rolled back {undone} of {undone if total is None else total} changes\r\n"


def filetime_to_ns(filetime):
    """A FILETIME as Unix nanoseconds, the unit of st_mtime_ns."""
    return (filetime - 116444736000000000) * 100


def ns_to_filetime(ns):
    return ns // 100 + 116444736000000000


def desktop_dir(p):
    """The Windows path of the prefix user's desktop folder (CSIDL_DESKTOPDIRECTORY)."""
    user = next(d.name for d in (p.drive_c / "users").iterdir() if d.name != "Public")
    return rf"C:\users\{user}\Desktop"


def uninstall_key(product):
    return rf"{UNINSTALL_ROOT}\{product}"


def view_of(package_64bit):
    """The registry view an install writes to on the x64 prefix (the x86 prefix has one)."""
    return 64 if package_64bit else 32


def ui_text(setup, slot):
    """An English UI string of the installer's package, e.g. ui_text(setup, 'folder_exists')."""
    return h.inspect(setup)["languages"][0]["strings"][slot]


def pending_renames(p):
    """PendingFileRenameOperations as a list of strings (pairs of source and target)."""
    data = p.reg_query(PENDING_KEY, "PendingFileRenameOperations")
    if not data:
        return []
    return data.split("\\0")


def kill_outright(image):
    """Ends the Wine process of the program image at once (SIGKILL), as a power cut or a
    killed process ends a run: nothing of it runs on. Wine shows a process's Windows
    command line as its own, so its first word names the program."""
    for entry in Path("/proc").iterdir():
        try:
            first = (entry / "cmdline").read_bytes().split(b"\0")[0].decode(errors="replace")
        except OSError:
            continue
        if entry.name.isdigit() and first.strip('"').lower().endswith("\\" + image.lower()):
            os.kill(int(entry.name), signal.SIGKILL)


def read_link(p, link_path):
    """Reads a shortcut back through the Shell Link object: target, arguments, workdir, icon,
    iconindex."""
    lnkread = h.driver_exe().parent.parent / "lnkread" / "lnkread.exe"
    proc = p.wine(lnkread, link_path, timeout=60)
    if proc.returncode != 0:
        return None
    values = {}
    for line in proc.stdout.decode("utf-8", "replace").splitlines():
        key, sep, value = line.partition("=")
        if sep:
            values[key] = value
    return values


class InstalledProduct:
    """Everything one test's product may leave in a prefix, removed again by clean()."""

    def __init__(self, p, name, dest, package_64bit=False):
        self.p, self.name, self.dest, self.package_64bit = p, name, dest, package_64bit

    @property
    def dest_dir(self):
        """The destination folder's Linux path."""
        return self.p.unix_path(self.dest)

    def file(self, relative):
        return self.p.unix_path(self.dest.rstrip("\\") + "\\" + relative)

    @property
    def desktop_link(self):
        return desktop_dir(self.p) + "\\" + self.name + ".lnk"

    @property
    def start_menu_link(self):
        return START_MENU + "\\" + self.name + ".lnk"

    def uninstall_values(self, view=None):
        return self.p.reg_query(uninstall_key(self.name), view=view or view_of(self.package_64bit))

    def clean(self, folder=True):
        """Removes the product's shortcuts and uninstall key, and its folder unless folder is False."""
        if folder:
            shutil.rmtree(self.dest_dir, ignore_errors=True)
        for link in (self.desktop_link, self.start_menu_link):
            self.p.unix_path(link).unlink(missing_ok=True)
        for view in (32, 64) if self.p.name == "win64" else (None,):
            self.p.reg_delete(uninstall_key(self.name), view=view)


def fresh_product(p, name, add_cleanup, package_64bit=False):
    """One test's product in TESTS_ROOT\\name\\, with nothing of it left in the prefix, and
    removed again at the end through add_cleanup (a case's addCleanup or addClassCleanup)."""
    product = InstalledProduct(p, name, rf"{TESTS_ROOT}\{name}" + "\\", package_64bit)
    product.clean()
    p.unix_path(TESTS_ROOT).mkdir(exist_ok=True)
    add_cleanup(product.clean)
    return product


class E2ECase(unittest.TestCase):
    """The set-up the installer tests share. Every test gets self.p, the prefix of its host;
    with work_name a fresh folder self.work; with product_name a product of its own, fresh in
    the prefix and removed again at the end: self.name, self.main (its main program),
    self.product (an InstalledProduct), self.dest. Tests that run on both hosts live in a
    mixin class and are run by one subclass per host, e.g. `class FilesX86(Files, E2ECase)`
    with `host = "x86"`."""

    host = "x64"          # the host architecture of the prefix
    work_name = None      # self.work is build/e2e/work/<work_name>-<host>-<test method>
    product_name = None   # self.name is <product_name><host><the test method's first words>
    name_room = 22        # letters of the test method's name (after "test_") that the name takes
    once = False          # True: one work folder and product for the whole class, named without
                          # the test method, for tests that only read what one install left

    @classmethod
    def prefix(cls):
        """The prefix the tests run in; a class may bring a prefix of its own."""
        return h.host(cls.host)

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        if cls.once:
            _prepare(cls, "", cls.addClassCleanup)

    def setUp(self):
        super().setUp()
        if not self.once:
            _prepare(self, self._testMethodName, self.addCleanup)

    def manifest(self, **product):
        """The product's basic manifest: its name, self.main as main program, `product` on top."""
        return h.basic_manifest(self.name, **{"main_exe": self.main, **product})

    def make_installer(self, exe, manifest=None, payload=None, files=None, stub=None, args=(), env=None):
        """Builds self.work/exe from a manifest (by default the product's basic one); payload,
        files, stub, args and env as h.build_installer takes them: without a payload the package
        holds the test program as the main program."""
        return h.build_installer(self.manifest() if manifest is None else manifest, self.work / exe,
                                 payload=payload, files=files, stub=stub, args=args, env=env)


def _prepare(case, test, add_cleanup):
    """Sets the prefix, the work folder and the product on a test case or, for `once`, on its
    class (test is then empty)."""
    case.p = case.prefix()
    if case.work_name:
        case.work = h.workdir("-".join(filter(None, (case.work_name, case.host, test))))
    if case.product_name:
        words = test[len("test_"):][:case.name_room].title().replace("_", "")
        case.name = f"{case.product_name}{case.host}{words}"
        case.main = f"{case.name}.exe"
        case.product = fresh_product(case.p, case.name, add_cleanup)
        case.dest = case.product.dest


class RunningCopy:
    """A copy of the test program under its own image name, run from a folder of its own with
    its own mode file (window, mutex, held file, ...)."""

    def __init__(self, p, work, image, **mode):
        self.p, self.image = p, image
        folder = work / f"{image}.dir"
        folder.mkdir()
        self.exe = folder / image
        shutil.copyfile(h.testapp(), self.exe)
        h.write_mode(folder, **mode)
        self.record = folder / f"{image}.log"
        self.seen = []  # (time first seen, event) while watching

    def start(self, event="start"):
        """Starts the copy and waits until its record shows that event; returns its first one."""
        self.proc = self.p.start(self.exe)
        seen = h.wait_until(lambda: self.events(event))
        if not seen:
            raise RuntimeError(f"the running copy recorded no {event}: {h.read_record(self.record)}")
        return seen[0]

    def stop(self):
        self.p.kill(self.image)
        self.proc.wait(timeout=60)

    def events(self, kind):
        return [e for e in h.read_record(self.record) if e["event"] == kind]

    def watch(self, until):
        """Notes the time at which each record line first shows, until `until` is set."""
        known = 0
        while not until.is_set():
            events = h.read_record(self.record)
            now = time.monotonic()
            self.seen += [(now, e["event"]) for e in events[known:]]
            known = len(events)
            time.sleep(0.02)
