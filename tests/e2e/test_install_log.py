"""The text view's room and the install log: the view takes far more than the rich edit's
default 32,767 characters, and a log longer than that arrives whole and in order, however
the run batches its lines."""

import harness as h
import install_helpers as i

DEFAULT_LIMIT = 32767  # the rich edit's own limit
ROOM = 1 << 24  # room for 65,536 full lines of 255 units, far beyond the default


def varied_entries(count):
    """count entries, every other one a folder (quick to make, so that lines come faster than
    the batches' clock), with names of every length up to 150 units, so that the lines end at
    every offset of a batch and batches fill up: (the payload's files, the folders' entries)."""
    names = [f"d{n % 7}\\{'x' * (n * 7 % 151)}{n:05d}" for n in range(count)]
    return ({name + ".txt": b"%d" % n for n, name in enumerate(names) if n % 2},
            [{"name": name + "\\", "directory_only": True} for n, name in enumerate(names) if not n % 2])


class Log:
    """The tests; the subclasses below pick the host."""
    work_name = "install-log"
    product_name = "MarrowbyLog"

    def limit(self, r):
        return int(r[f"send.{i.IDC_TEXT_VIEW}.{i.EM_GETLIMITTEXT}"])

    # Guards against the text view keeping the default limit, which on Windows cuts a long
    # license or log. Wine grows the limit to fit any text it is given, so only the limit as
    # set shows it: read here before the view holds more than a short license.
    def test_text_view_room_on_the_license_page(self):
        manifest = self.manifest()
        manifest["license"] = {"file": "LICENSE.txt"}
        setup = self.make_installer(f"{self.name}Setup.exe", manifest, files={"LICENSE.txt": b"Short terms."})
        r = self.p.run_driver(setup, ["wait-dialog", "log", f"send:{i.IDC_TEXT_VIEW}:{i.EM_GETLIMITTEXT}",
                                      f"click:{i.IDCANCEL}", "wait-exit"])
        self.assertIsNone(r.error, r)
        self.assertEqual(r["log"], "Short terms.")
        self.assertGreaterEqual(self.limit(r), ROOM)
        self.assertEqual(r.exit, "0")

    # Guards against batching that loses, doubles or reorders lines: a batch cut at its edge,
    # the last batch before End, batches past the default limit.
    def test_long_log_is_whole_and_in_catalog_order(self):
        files, folders = varied_entries(3000)
        manifest = self.manifest()
        manifest["file"] = folders
        setup = self.make_installer(f"{self.name}Setup.exe", manifest, payload={self.main: h.testapp(), **files})
        names = [e["name"] for e in h.inspect(setup)["entries"]]
        r = self.p.run_driver(setup, i.fresh_install(self.dest) + [
            "log", f"send:{i.IDC_TEXT_VIEW}:{i.EM_GETLIMITTEXT}"] + i.finish(), timeout_ms=60000)
        self.assertIsNone(r.error, r)
        self.assertGreater(len(r["log"]), DEFAULT_LIMIT)
        self.assertEqual(r["log"], i.install_log(self.dest, names))
        self.assertGreaterEqual(self.limit(r), ROOM)
        self.assertEqual(r.exit, "0")

    # Guards against the last batch staying behind: a small update writes its few lines and
    # End within one tick of the batches' clock, so only the flush at the page change shows them.
    def test_quick_update_shows_its_whole_log(self):
        setup = self.make_installer(f"{self.name}Setup.exe", payload={self.main: h.testapp(), "readme.txt": b"r"})
        names = [e["name"] for e in h.inspect(setup)["entries"]]
        first = self.p.run_driver(setup, i.fresh_install(self.dest) + i.finish())
        self.assertIsNone(first.error, first)
        r = self.p.run_driver(setup, i.update_install() + ["log"] + i.finish())
        self.assertIsNone(r.error, r)
        self.assertEqual(r["log"], "".join(i.copy_line(self.dest + name) for name in names) + "End")
        self.assertEqual(r.exit, "0")


class LogX64(Log, i.E2ECase):
    host = "x64"


class LogX86(Log, i.E2ECase):
    host = "x86"


if __name__ == "__main__":
    h.run_tests()
