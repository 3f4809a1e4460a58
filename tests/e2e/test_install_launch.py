"""Finish starts the installed product through the desktop shell, in the destination folder,
when the launch box is ticked; nothing starts when it is cleared or when no desktop shell
can be reached, and the installer still ends with exit code 0. The unsupported-OS target
goes the same way: without a desktop shell it is not opened, and the exit code stays 1.
Before Vista, where the installer runs unelevated as the signed-in user and the desktop
shell cannot be asked, both are opened with the ordinary shell call instead."""
# ctest: TIMEOUT 900
import shutil
import time

import harness as h
import install_helpers as i

SETTLE_S = 3  # how long to wait for a start that must not come


class NoShellPrefix(h.Prefix):
    """An x86 prefix of its own whose RPC service is disabled: the desktop shell still draws
    the desktop, but its shell-windows object cannot be reached from other processes, as when
    no desktop shell runs. Created on first use, kept for later runs like the others."""

    def __init__(self):
        super().__init__("noshell", winearch="win32")

    def create(self):
        super().create()
        self.reg_add(r"HKLM\System\CurrentControlSet\Services\RpcSs", "Start", 4, kind="REG_DWORD")
        # Its server came up with the RPC service; the next one starts without it.
        self.stop()
        h.share_wine_files([h.host("x86"), self])  # the first's files are the ones kept


class Launch:
    """The launch at Finish on a host's prefix, or on the prefix without a reachable shell."""
    work_name = "install-launch"
    product_name = "MarrowbyLaunch"

    def setUp(self):
        super().setUp()
        self.record = self.product.file(self.main + ".log")

    def tearDown(self):
        self.p.kill(self.main)

    def make(self, **product):
        # The started program has a window of its own and no mutex, and is ended by its image name.
        mode = f"class={self.name}Wnd\ntitle={self.name}\nmutex=\n"
        return self.make_installer(f"{self.name}.exe", self.manifest(**product),
                                   payload={self.main: h.testapp(), "testapp.mode": mode})

    def starts(self):
        return [e for e in h.read_record(self.record) if e["event"] == "start"]

    def finish_and_watch(self, setup, launch, expect_start):
        r = self.p.run_driver(setup, i.fresh_install(self.dest, desktop=False) + [f"checked:{i.IDC_LAUNCH}"] +
                              i.finish(launch))
        self.assertIsNone(r.error, r)
        self.assertEqual(r[f"checked.{i.IDC_LAUNCH}"], "1")
        self.assertEqual(r.exit, "0")
        if expect_start:
            h.wait_until(self.starts, timeout=20)
        else:
            time.sleep(SETTLE_S)
        return r


class LaunchOnHost(Launch):
    """On a host's own prefix; the subclasses below pick the host."""

    def test_ticked_starts_the_product_in_the_destination_folder(self):
        setup = self.make()
        self.finish_and_watch(setup, launch=True, expect_start=True)
        starts = self.starts()
        self.assertEqual([(e["exe"], e["args"]) for e in starts], [(self.dest + self.main, "")])
        self.assertEqual(starts[0]["cwd"].rstrip("\\"), self.dest.rstrip("\\"))

    def test_cleared_starts_nothing(self):
        setup = self.make()
        self.finish_and_watch(setup, launch=False, expect_start=False)
        self.assertEqual(self.starts(), [])

    def test_environment_references_are_expanded_before_the_shell_gets_the_command(self):
        setup = self.make(launch_command=rf"%SystemDrive%\MarrowbyTests\{self.name}\{self.main}")
        self.finish_and_watch(setup, launch=True, expect_start=True)
        self.assertEqual([e["exe"] for e in self.starts()], [self.dest + self.main])


class LaunchOnHostX64(LaunchOnHost, i.E2ECase):
    host = "x64"


class LaunchOnHostX86(LaunchOnHost, i.E2ECase):
    host = "x86"


class OnNoShellPrefix:
    """Runs a class's tests on the prefix without a reachable shell, whose server lives as long
    as the class."""
    host = "x86"  # the prefix without a shell is an x86 one

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.no_shell = NoShellPrefix()
        cls.no_shell.ensure()

    @classmethod
    def tearDownClass(cls):
        cls.no_shell.stop()
        super().tearDownClass()

    @classmethod
    def prefix(cls):
        return cls.no_shell


class LaunchWithoutShell(OnNoShellPrefix, Launch, i.E2ECase):
    def test_no_reachable_desktop_shell_starts_nothing_and_exits_with_zero(self):
        setup = self.make()
        # Finish tries the shell with the box ticked, finds none, and ends normally.
        self.finish_and_watch(setup, launch=True, expect_start=False)
        self.assertEqual(self.starts(), [])
        self.assertTrue(self.product.file(self.main).is_file())

    def test_on_xp_the_product_starts_in_the_destination_folder_all_the_same(self):
        setup = self.make()
        with self.p.windows_version(setup.name, "xp"):
            self.finish_and_watch(setup, launch=True, expect_start=True)
        starts = self.starts()
        self.assertEqual([(e["exe"], e["args"]) for e in starts], [(self.dest + self.main, "")])
        self.assertEqual(starts[0]["cwd"].rstrip("\\"), self.dest.rstrip("\\"))


class UnsupportedOsTargetWithoutShell(OnNoShellPrefix, i.E2ECase):
    work_name = "launch-os-target"

    # Guards against opening the target some other way when the desktop shell is out of
    # reach: with this process's elevation, a web address would open in an administrator's
    # browser.
    def make(self, allowed):
        target_dir = self.work / "target"
        target_dir.mkdir()
        target = shutil.copyfile(h.testapp(), target_dir / "launch_os_target.exe")
        marker = target_dir / "opened.txt"
        h.write_mode(target_dir, marker=marker.name, no_window=1, run_ms=0, mutex="")
        manifest = h.basic_manifest("LaunchOsTarget", unsupported_os_target=h.win_path(target))
        manifest["package"]["os"] = [allowed]
        setup = h.build_installer(manifest, self.work / f"launch_os_target_{allowed}_setup.exe")

        # The prefix opens the target through the ordinary shell call; only the desktop
        # shell cannot be reached.
        self.p.wine("start", "/wait", "/unix", target, timeout=60)
        self.assertTrue(h.wait_until(marker.exists), "the prefix cannot open the target at all")
        marker.unlink()
        return setup, marker

    def refuse(self, setup, version):
        with self.p.windows_version(setup.name, version):
            r = self.p.run_driver(setup, ["wait-msgbox", f"answer:{i.IDOK}", "wait-exit"])
        self.assertIsNone(r.error, r)
        self.assertEqual(r["msgbox.text"], "This operating system is not supported!")
        self.assertEqual(r.exit, "1")

    def test_target_not_opened_and_exit_code_stays_one(self):
        setup, marker = self.make("xp")
        self.refuse(setup, "10")
        time.sleep(SETTLE_S)
        self.assertFalse(marker.exists(), "the target was opened")

    def test_on_xp_the_target_is_opened_and_exit_code_stays_one(self):
        # No elevation there: the installer's own account is the signed-in user's.
        setup, marker = self.make("10")
        self.refuse(setup, "xp")
        self.assertTrue(h.wait_until(marker.exists), "the target was not opened")


if __name__ == "__main__":
    h.run_tests()
