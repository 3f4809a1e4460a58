"""DLLs planted beside the installer and in its working folder under the names of system
libraries that the installer, the shell, COM, the common controls and rich edit load by
name: none of them loads, neither while the installer's imports are bound nor later, and the
wizard still installs. Run with Wine's load order set like Windows' (a DLL found in the
program's folder wins over the built-in one), on the shipped stub and on a build that finds
no SetDefaultDllDirectories, as on XP, Vista and 7 without its update."""
import shutil

import harness as h
import install_helpers as i

# Names that Windows loads by plain name on the installer's way through the wizard and the
# install (uxtheme and dwmapi for themed windows, cryptbase, cryptsp and sspicli under
# advapi32, propsys, profapi and userenv under the shell, apphelp when a program starts,
# linkinfo when a shortcut is saved, ...), the rich edit libraries, and the installer's
# former imports, which Wine, having no KnownDLLs, would take from beside it.
PLANTED = ("uxtheme", "dwmapi", "version", "cryptbase", "cryptsp", "sspicli", "propsys", "profapi", "userenv",
           "ntmarta", "apphelp", "windowscodecs", "linkinfo", "srvcli", "cscapi", "ntshrui", "mpr", "oleacc",
           "wtsapi32", "riched20", "msimg32", "msftedit", "comctl32", "user32", "gdi32", "advapi32", "shlwapi",
           "shell32", "ole32", "oleaut32")


def planted_dir():
    return h.driver_exe().parents[1] / "planted_dll"


def native_first():
    """WINEDLLOVERRIDES that make Wine prefer a planted copy of each name, as Windows does."""
    return {"WINEDLLOVERRIDES": h.WINE_ENV["WINEDLLOVERRIDES"] + ";" + ",".join(PLANTED) + "=n,b"}


def plant(folder):
    for name in PLANTED:
        shutil.copyfile(planted_dir() / f"{name}.dll", folder / f"{name}.dll")


def markers(folder):
    return sorted(str(p.relative_to(folder)) for p in folder.rglob("*.loaded"))


class PlantedDlls:
    work_name = "dll-search"
    product_name = "DllSearch"
    stub = None  # the shipped one

    def tearDown(self):
        self.p.kill(self.main)

    def test_planted_dlls_never_load_and_the_wizard_installs(self):
        manifest = self.manifest()
        manifest["license"] = {"file": "LICENSE.txt"}
        # The program started at Finish (through the desktop shell, over COM) ends by itself.
        payload = {self.main: h.testapp(), "testapp.mode": "mutex=\nrun_ms=1000\n"}
        stub = self.stub and getattr(h, self.stub)()
        setup = self.make_installer("dllsearch_setup.exe", manifest, payload=payload,
                                    files={"LICENSE.txt": b"Terms."}, stub=stub)
        cwd = self.work / "cwd"
        cwd.mkdir()
        plant(self.work)
        plant(cwd)
        steps = ["wait-dialog", "log"] + i.fresh_install(self.dest) + i.finish(launch=True)
        r = self.p.run_driver(setup, steps, cwd=cwd, env=native_first())
        self.assertEqual(markers(self.work), [], r)
        self.assertIsNone(r.error, r)
        self.assertEqual(r["log"], "Terms.")  # the system's rich edit shows the license
        self.assertEqual(r.exit, "0")
        record = self.product.file(self.main + ".log")
        self.assertTrue(h.wait_until(lambda: [e for e in h.read_record(record) if e["event"] == "start"]))
        self.assertEqual(markers(self.work), [])


class ShippedX64(PlantedDlls, i.E2ECase):
    host = "x64"


class ShippedX86(PlantedDlls, i.E2ECase):
    host = "x86"


class WithoutDefaultDirsX64(PlantedDlls, i.E2ECase):
    host = "x64"
    stub = "stub_without_default_dirs"


class WithoutDefaultDirsX86(PlantedDlls, i.E2ECase):
    host = "x86"
    stub = "stub_without_default_dirs"


class PlantedFixture(i.E2ECase):
    work_name = "dll-search-fixture"

    def test_every_planted_dll_loads_by_plain_name(self):
        # Without this, a name Wine never took from the program's folder would pass above
        # for nothing.
        plant(self.work)
        shutil.copyfile(planted_dir() / "planted_loader.exe", self.work / "loader.exe")
        proc = self.p.wine(self.work / "loader.exe", *PLANTED, timeout=60, env=native_first())
        self.assertEqual(proc.returncode, 0, proc.stderr)
        self.assertEqual(markers(self.work), sorted(f"{name}.dll.loaded" for name in PLANTED))


if __name__ == "__main__":
    h.run_tests()
