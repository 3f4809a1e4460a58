"""An installer given the product's own icon and version block: Windows reads them back
from the file, the wizard shows the icon, and the installer installs; so does a signed one."""
import subprocess

import harness as h
import install_helpers as i

MAGENTA = (255, 0, 255)


def magenta_icon(path):
    """A three-image .ico of one colour the stub's own icon lacks, so the wizard's picture
    shows whose icon it draws."""
    subprocess.run(["convert", "-size", "48x48", "xc:magenta", "-define", "icon:auto-resize=48,32,16", str(path)],
                   check=True, capture_output=True, timeout=60)
    return path


def pixels(image):
    """The image's pixels as RGB triples, through ImageMagick."""
    raw = subprocess.run(["convert", str(image), "rgb:-"], check=True, capture_output=True, timeout=60).stdout
    return [tuple(raw[n:n + 3]) for n in range(0, len(raw), 3)]


class Stamped(i.E2ECase):
    work_name = "install-stamped"
    product_name = "MarrowbyStamped"

    def test_icon_and_version_are_read_back_and_the_installer_installs(self):
        icon = magenta_icon(self.work / "app.ico")
        manifest = self.manifest(icon="app.ico", version="2.1.0-beta3", publisher="Acme Stamping Ltd")
        manifest["version"] = {"copyright": "(c) 2026 Acme", "description": "Installs the stamped product"}
        setup = self.make_installer("stamped_setup.exe", manifest=manifest, files={"app.ico": icon.read_bytes()})

        res = self.p.dump_resources(setup)
        self.assertEqual(res["icongroup.count"], "3")
        self.assertEqual([res[f"icon.{n}.width"] for n in range(3)], ["48", "32", "16"])
        self.assertEqual(res["version.fileversion"], "2.1.0.0")
        strings = "version.StringFileInfo.040904B0."
        self.assertEqual(res[strings + "CompanyName"], "Acme Stamping Ltd")
        self.assertEqual(res[strings + "FileVersion"], "2.1.0-beta3")
        self.assertEqual(res[strings + "ProductName"], self.name)
        self.assertEqual(res[strings + "LegalCopyright"], "(c) 2026 Acme")
        self.assertEqual(res[strings + "FileDescription"], "Installs the stamped product")
        self.assertEqual(res[strings + "OriginalFilename"], "stamped_setup.exe")

        # In a corner of the screen, where no other test's window opens, above every other
        # window and given time to paint. The screen is shared with the tests running beside
        # this one, so three pictures are taken a while apart; one must show the icon whole.
        shots = [self.work / f"wizard{n}.bmp" for n in range(3)]
        steps = ["corner", "topmost", "activate"]
        for shot in shots:
            steps += ["sleep:500", f"capture:{h.win_path(shot)}"]
        r = self.p.run_driver(setup, i.to_destination(self.dest) + steps + i.run_install(desktop=False) + i.finish())
        self.assertEqual(r.exit, "0", r.stdout)
        self.assertTrue(self.product.file(self.main).exists())
        # The product's icon, every pixel of it, in two places: the caption's 16 by 16 image
        # and the header's 32 by 32 one.
        counts = [pixels(shot).count(MAGENTA) for shot in shots]
        best = shots[counts.index(max(counts))]
        self.assertGreaterEqual(max(counts), 16 * 16 + 32 * 32, counts)
        subprocess.run(["convert", str(best), str(self.work / "wizard-custom-icon.png")], check=True, timeout=60)

    def test_a_signed_installer_installs(self):
        cert, key = self.work / "cert.pem", self.work / "key.pem"
        subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-keyout", str(key), "-out", str(cert),
                        "-days", "30", "-subj", "/CN=Marrowby E2E", "-passout", "pass:e2e-pass"], check=True,
                       capture_output=True, timeout=120)
        setup = h.build_installer(self.manifest(), self.work / "signed_setup.exe", env={"E2E_PASSWORD": "e2e-pass"},
                                  args=["--sign", "--cert", cert, "--key", key, "--password-env", "E2E_PASSWORD"])
        self.assertTrue(h.inspect(setup)["signed"])
        r = self.p.run_driver(setup, i.fresh_install(self.dest, desktop=False) + i.finish())
        self.assertEqual(r.exit, "0", r.stdout)
        self.assertEqual(self.product.file(self.main).read_bytes(), h.testapp().read_bytes())


if __name__ == "__main__":
    h.run_tests()
