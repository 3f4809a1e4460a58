"""Running copies of the product: asked to close by window (five silent requests 600 ms apart,
then the question after every one), the second request of products named with a capital I,
and the wait while the product's mutex exists."""
import threading

import harness as h
import install_helpers as i

PROMPT_HOLD_MS = 2500  # how long the tests leave each question open


class Running:
    """Running copies on a host; the subclasses below pick the host."""
    work_name = "install-running"

    def setUp(self):
        super().setUp()
        self.copies = []

    def tearDown(self):
        for copy in self.copies:
            copy.stop()

    def product(self, name, **settings):
        """A product of the test's own, and its installer."""
        product = i.fresh_product(self.p, name, self.addCleanup)
        return product, self.make_installer(f"{name.lower()}.exe", h.basic_manifest(name, **settings))

    def running_copy(self, image, **mode):
        copy = i.RunningCopy(self.p, self.work, image, **mode)
        copy.start()
        self.copies.append(copy)
        return copy

    def test_copy_that_closes_on_the_first_request(self):
        product, setup = self.product("MarrowbyRunCloses", window_class="MarrowbyRunClosesWnd")
        copy = self.running_copy("run_closes.exe", **{"class": "MarrowbyRunClosesWnd", "title": "Closes",
                                                      "mutex": ""})
        r = self.p.run_driver(setup, i.fresh_install(product.dest, desktop=False) + ["log"] + i.finish())
        self.assertIsNone(r.error, r)
        self.assertNotIn("msgbox.text", r)
        self.assertEqual([e["lparam"] for e in copy.events("close")], ["0x400"])
        self.assertEqual(copy.events("setup-close"), [])
        self.assertTrue(h.wait_until(lambda: copy.events("exit")))
        self.assertTrue(r["log"].endswith("End"))

    def test_title_alone_finds_a_window_of_any_class(self):
        product, setup = self.product("MarrowbyRunTitle", window_title="Marrowby Run Title Only")
        copy = self.running_copy("run_title.exe", **{"class": "SomeOtherClass", "title": "Marrowby Run Title Only",
                                                     "mutex": ""})
        r = self.p.run_driver(setup, i.fresh_install(product.dest, desktop=False) + i.finish())
        self.assertIsNone(r.error, r)
        self.assertEqual(len(copy.events("close")), 1)

    def test_copy_that_never_closes_five_silent_requests_then_the_question_cancel_ends(self):
        product, setup = self.product("MarrowbyRunStubborn", window_class="MarrowbyRunStubbornWnd")
        copy = self.running_copy("run_stubborn.exe", **{"class": "MarrowbyRunStubbornWnd", "refuse_close": 1,
                                                        "mutex": ""})
        steps = i.to_destination(product.dest) + [
            f"click:{i.IDOK}", "wait-msgbox", f"sleep:{PROMPT_HOLD_MS}", f"answer:{i.IDOK}",
            "wait-msgbox", f"sleep:{PROMPT_HOLD_MS}", f"answer:{i.IDCANCEL}", "wait-exit"]
        done = threading.Event()
        watcher = threading.Thread(target=copy.watch, args=(done,))
        watcher.start()
        try:
            r = self.p.run_driver(setup, steps, timeout_ms=30000)
        finally:
            done.set()
            watcher.join()
        self.assertIsNone(r.error, r)
        text = i.ui_text(setup, "app_running").replace("%s", product.name)
        self.assertEqual(r.all("msgbox.text"), [text, text])
        self.assertEqual(r.all("msgbox.buttons"), ["1,2", "1,2"])
        self.assertEqual(r.all("msgbox.owner"), ["dialog", "dialog"])
        closes = [t for t, event in copy.seen if event == "close"]
        # Six requests before the first question, one more after OK, none after Cancel.
        self.assertEqual(len(closes), 7, copy.seen)
        gaps = [b - a for a, b in zip(closes, closes[1:])]
        self.assertTrue(all(0.55 <= g < PROMPT_HOLD_MS / 1000 for g in gaps[:5]), gaps)
        self.assertGreaterEqual(gaps[5], PROMPT_HOLD_MS / 1000, gaps)
        # Cancel ends the installer at once, with exit code 0 and nothing extracted.
        self.assertEqual(r.exit, "0")
        self.assertEqual(list(product.dest_dir.iterdir()), [])
        self.assertIsNone(product.uninstall_values())

    def test_second_request_only_for_a_name_with_a_capital_i(self):
        for name, second in (("IMarrowbyRunCapital", True), ("iMarrowbyRunLower", False)):
            with self.subTest(name=name):
                window = f"{name}Wnd"
                product, setup = self.product(name, window_class=window)
                copy = self.running_copy(f"{name.lower()}.exe", **{"class": window, "refuse_close": 1, "mutex": ""})
                r = self.p.run_driver(setup, i.to_destination(product.dest) + [
                    f"click:{i.IDOK}", "wait-msgbox", f"answer:{i.IDCANCEL}", "wait-exit"], timeout_ms=30000)
                self.assertIsNone(r.error, r)
                events = [(e["event"], e.get("lparam"), e.get("wparam")) for e in h.read_record(copy.record)
                          if e["event"] in ("close", "setup-close")]
                pair = [("close", "0x400", None)] + ([("setup-close", "0x0", "0x0")] if second else [])
                self.assertEqual(events, pair * 6)

    def test_mutex_asks_at_once_and_again_while_it_exists(self):
        product, setup = self.product("MarrowbyRunMutex", mutex_name="MarrowbyRunMutexName")
        copy = self.running_copy("run_mutex.exe", no_window=1, mutex="MarrowbyRunMutexName", run_ms=6000)
        r = self.p.run_driver(setup, i.to_destination(product.dest) + [
            f"click:{i.IDC_DESKTOP_SHORTCUT}", f"click:{i.IDOK}", "wait-msgbox", f"answer:{i.IDOK}", "wait-msgbox",
            "mark:again", "sleep:7000", f"answer:{i.IDOK}", f"wait-hidden:{i.IDOK}", f"wait-visible:{i.IDC_LAUNCH}",
            "log"] + i.finish(), timeout_ms=30000)
        self.assertIsNone(r.error, r)
        text = i.ui_text(setup, "app_running").replace("%s", product.name)
        self.assertEqual(r.all("msgbox.text"), [text, text])
        self.assertTrue(copy.events("exit"))
        self.assertEqual(copy.events("close"), [])
        self.assertTrue(r["log"].endswith("Create start menu shortcut\r\nEnd"), r)


class RunningX64(Running, i.E2ECase):
    host = "x64"


class RunningX86(Running, i.E2ECase):
    host = "x86"


if __name__ == "__main__":
    h.run_tests()
