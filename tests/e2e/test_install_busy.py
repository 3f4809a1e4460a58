"""A long install run under input: the wizard keeps answering the system while it writes
files, turns away every key, click and command that arrives meanwhile, and on the done and
failed pages Enter and Space do nothing while Esc and Alt+F4 act as Finish."""
# ctest: TIMEOUT 1800
import time

import harness as h
import install_helpers as i

BM_CLICK = 0xF5
WM_SYSCOMMAND, SC_CLOSE = 0x112, 0xF060
EXTRACT_SHARE = 5000  # extraction fills the bar's first half; the timer and the end the rest
SETTLE_S = 3  # how long to wait for a second start that must not come


def kinds_of_visible_windows(r):
    """The kind (dialog, msgbox, other) of each visible top-level window the windows step saw."""
    count = int(r["windows.count"])
    return [r[f"windows.{n}.kind"] for n in range(count) if r[f"windows.{n}.visible"] == "1"]


class Busy:
    """The tests; the subclasses below pick the host."""
    work_name = "install-busy"
    product_name = "MarrowbyBusy"

    def setUp(self):
        super().setUp()
        self.record = self.product.file(self.main + ".log")

    def tearDown(self):
        self.p.kill(self.main)

    def make(self, files, tag=""):
        # The main program started at Finish has a window and no mutex, and is ended by its
        # image name.
        mode = f"class={self.name}Wnd\ntitle={self.name}\nmutex=\n"
        return self.make_installer(f"{self.name}{tag}Setup.exe",
                                   payload={self.main: h.testapp(), "testapp.mode": mode, **files})

    def starts(self):
        return [e for e in h.read_record(self.record) if e["event"] == "start"]

    def assertStartedOnce(self):
        """Finish started the product, and only once."""
        self.assertTrue(h.wait_until(self.starts, timeout=20), "Finish did not start the product")
        time.sleep(SETTLE_S)
        self.assertEqual(len(self.starts()), 1, self.starts())

    def assertAnsweredAllThrough(self, r):
        """Probed on the installing page (Install hidden, the bar shown, Cancel disabled) until
        the done page replaced it, every judged probe was answered in time, and the bar moved
        while the files were written."""
        self.assertEqual((r[f"enabled.{i.IDCANCEL}"], r[f"visible.{i.IDC_PROGRESS}"]), ("0", "1"))
        self.assertEqual(r["probe.end"], "page", r)
        limit = int(r["probe.limit_ms"])
        if int(r["probe.judged_span_ms"]) < 2 * limit:
            self.fail(f"the control window answered within {r['probe.control_limit_ms']} ms for only "
                      f"{r['probe.judged']} of {r['probe.count']} probes (its slowest {r['probe.control_worst_ms']} "
                      f"ms): the machine was too busy to judge the wizard; {r}")
        self.assertEqual(r["probe.unanswered"], "0", r)
        self.assertLess(int(r["probe.worst_ms"]), limit, r)
        positions = [int(p) for p in r["probe.positions"].split(",")]
        self.assertEqual(positions, sorted(positions))
        # The judged probes spanned twice their limit: a run that read no messages would have
        # left one unanswered.
        self.assertGreaterEqual(len({p for p in positions if 0 < p < EXTRACT_SHARE}), 5, positions)
        self.assertEqual(r.exit, "0")

    # Guards against a run that reads no messages while it writes: the system then judges the
    # window hung ("Not Responding") and the user may end it half-way. The wizard is judged
    # only on the probes whose control (an idle window probed at the same moment) answered
    # in time, so that a busy machine is not taken for a hung wizard. The probes run until the
    # done page: through the shortcuts and the registration too, and in the update through
    # the deletion of every file it moved aside.
    def test_answers_the_system_all_through_the_extraction(self):
        # 192 MiB in 6,000 files is a few seconds of writing under Wine; a machine that writes
        # it faster than the probes need gets three times as many files, as a fresh install again.
        # The probes end at the done page; their 600 s are a hang guard, for a machine so
        # busy that the 6,000 files take two minutes and more.
        probed = [f"wait-hidden:{i.IDOK}", f"enabled:{i.IDCANCEL}", f"visible:{i.IDC_PROGRESS}", "probe:600000",
                  f"wait-visible:{i.IDC_LAUNCH}"] + i.finish()
        for tag, count in (("", 6000), ("Big", 18000)):
            setup = self.make(h.many_files(count, 32768), tag)
            r = self.p.run_driver(setup, i.to_destination(self.dest) + [f"click:{i.IDOK}"] + probed,
                                  timeout_ms=120000)
            self.assertIsNone(r.error, r)
            if int(r["probe.span_ms"]) >= 2 * int(r["probe.limit_ms"]):
                break
            self.p.kill(self.main)
            self.product.clean()
        self.assertAnsweredAllThrough(r)
        # The same files again, as an update: each is moved aside and written new, and all
        # that were moved aside are deleted once the last is written.
        self.p.kill(self.main)
        r = self.p.run_driver(setup, ["wait-dialog", f"wait-enabled:{i.IDOK}", f"click:{i.IDOK}"] + probed,
                              timeout_ms=120000)
        self.assertIsNone(r.error, r)
        self.assertAnsweredAllThrough(r)
        self.assertEqual(sorted(p.name for p in self.product.dest_dir.rglob("*.tmp?")), [])

    # Guards against input that arrives during the run acting on it or after it: a second
    # run started by Enter ("folder already exists"), Esc or Alt+F4 ending the wizard before
    # Finish, a click opening the folder browser inside the run.
    def test_input_during_the_run_and_on_the_done_page_changes_nothing(self):
        setup = self.make(h.many_files(3000, 64))
        names = [e["name"] for e in h.inspect(setup)["entries"]]
        buttons = (i.IDOK, i.IDCANCEL, i.IDC_BACK, i.IDC_BROWSE)
        during = (["key:Enter", "key:Space", "key:Escape", "syskey:F4", "key:Enter:0", "key:Escape:0", "syskey:F4:0",
                   f"post:0:{WM_SYSCOMMAND}:{SC_CLOSE}"] +
                  [f"post:{b}:{BM_CLICK}" for b in buttons] + [f"command:{i.IDOK}", f"command:{i.IDCANCEL}"] +
                  # Sent: the run's look at its queue delivers these at once.
                  [f"send:{b}:{BM_CLICK}" for b in buttons] +
                  ["progress", f"enabled:{i.IDCANCEL}"])
        r = self.p.run_driver(setup, i.to_destination(self.dest) + [
            f"click:{i.IDOK}", f"wait-disabled:{i.IDCANCEL}", "mark:during"] + during + [
            f"wait-visible:{i.IDC_LAUNCH}", "mark:done", "key:Enter", "key:Space", "key:Enter:0", "key:Space:0",
            "watch-msgbox:1500", "windows", "log", f"checked:{i.IDC_LAUNCH}", "key:Escape", "wait-exit"],
            timeout_ms=60000)
        self.assertIsNone(r.error, r)
        # All of it reached the wizard while the files were being written: the bar read after
        # it had not got to the end of the extraction, and Cancel was still disabled.
        self.assertLess(int(r.section("during")["progress"]), EXTRACT_SHARE, r)
        self.assertEqual(r.section("during")[f"enabled.{i.IDCANCEL}"], "0")
        done = r.section("done")
        self.assertEqual(done["msgbox"], "none", r)
        self.assertEqual(kinds_of_visible_windows(done), ["dialog"], r)
        self.assertEqual(done["log"], i.install_log(self.dest, names))
        self.assertEqual(done[f"checked.{i.IDC_LAUNCH}"], "1")
        self.assertEqual(self.product.uninstall_values()["DisplayName"], f"{self.name} 1.0.0")
        # Esc at the end was Finish: the product started once, the installer ended with 0.
        self.assertStartedOnce()
        self.assertEqual(r.exit, "0")

    # Guards against Esc and Alt+F4 being dropped on the final pages, where Finish is
    # enabled, and against Enter or Space running the hidden Install button there.
    def test_esc_and_alt_f4_act_as_finish_on_the_final_pages(self):
        long_name = "a" * 120 + "\\" + "b" * 130 + ".txt"  # the full path does not fit: the run fails
        setups = {"done": self.make({"readme.txt": b"readme"}, "Done"),
                  "failed": self.make({"readme.txt": b"readme", long_name: b"never"}, "Failed")}
        reach = {"done": i.to_destination(self.dest) + i.run_install(),
                 "failed": i.to_destination(self.dest) + [f"click:{i.IDOK}"] + i.wait_failed()}
        for page in ("done", "failed"):
            for label, key in (("Esc", "key:Escape"), ("Alt+F4", "syskey:F4")):
                with self.subTest(page=page, key=label):
                    self.p.kill(self.main)
                    self.product.clean()
                    r = self.p.run_driver(setups[page], reach[page] + [
                        "key:Enter", "key:Space", "watch-msgbox:1000", "windows", key, "wait-exit"])
                    self.assertIsNone(r.error, r)
                    self.assertEqual(r["msgbox"], "none", r)
                    self.assertEqual(kinds_of_visible_windows(r), ["dialog"], r)
                    self.assertEqual(r.exit, "0" if page == "done" else str(i.EXIT_INSTALL_FAILED))
                    if page == "done":
                        self.assertStartedOnce()
                    else:
                        self.assertEqual(self.starts(), [])


class BusyX64(Busy, i.E2ECase):
    host = "x64"


class BusyX86(Busy, i.E2ECase):
    host = "x86"


if __name__ == "__main__":
    h.run_tests()
