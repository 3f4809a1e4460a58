"""Finish starts the installed product through the desktop shell, in the destination folder,
when the launch box is ticked; nothing starts when it is cleared or when no desktop shell
can be reached, and the installer still ends with exit code 0."""
# ctest: TIMEOUT 900
import time
import unittest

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


class LaunchWithoutShell(Launch, i.E2ECase):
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

    def test_no_reachable_desktop_shell_starts_nothing_and_exits_with_zero(self):
        setup = self.make()
        # Finish tries the shell with the box ticked, finds none, and ends normally.
        self.finish_and_watch(setup, launch=True, expect_start=False)
        self.assertEqual(self.starts(), [])
        self.assertTrue(self.product.file(self.main).is_file())


if __name__ == "__main__":
    unittest.main(verbosity=2)
