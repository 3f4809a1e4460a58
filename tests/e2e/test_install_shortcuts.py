"""Shortcuts of a fresh install, read back through the Shell Link object: the desktop box,
the default and explicit launch commands (split at the last space), and none on an update."""

import harness as h
import install_helpers as i


class Shortcuts:
    """Shortcuts on a host; the subclasses below pick the host."""
    work_name = "install-shortcuts"
    product_name = "MarrowbyLinks"

    def install(self, desktop=True, version="1.0.0", update=False, mutate=None, **product):
        setup = self.make_installer(f"links_{version}.exe", self.manifest(version=version, **product))
        if mutate:
            h.Installer(setup).reencode(mutate).save(setup)
        steps = (i.update_install() if update else i.fresh_install(self.dest, desktop)) + ["log"] + i.finish()
        r = self.p.run_driver(setup, steps)
        self.assertIsNone(r.error, r)
        return r

    def links(self):
        return {where: i.read_link(self.p, path) if self.p.unix_path(path).exists() else None
                for where, path in (("desktop", self.product.desktop_link), ("start", self.product.start_menu_link))}

    def test_default_launch_command_desktop_ticked(self):
        r = self.install(desktop=True)
        self.assertEqual(r["log"], i.copy_line(self.dest + self.main) +
                         "Create desktop shortcut\r\nCreate start menu shortcut\r\nEnd")
        expected = {"target": self.dest + self.main, "arguments": "", "workdir": self.dest, "icon": "",
                    "iconindex": "0"}
        self.assertEqual(self.links(), {"desktop": expected, "start": expected})

    def test_desktop_cleared_makes_only_the_start_menu_shortcut(self):
        r = self.install(desktop=False)
        self.assertEqual(r["log"], i.copy_line(self.dest + self.main) + "Create start menu shortcut\r\nEnd")
        links = self.links()
        self.assertIsNone(links["desktop"])
        self.assertEqual(links["start"]["target"], self.dest + self.main)

    def test_explicit_launch_commands_split_at_the_last_space(self):
        program = self.dest + self.main
        cases = [
            (program + " /start", program, "/start"),
            (program, program, ""),
            (program + " ", program, ""),
            # Purely textual: a program path with a space is cut at the last one.
            (r"C:\Program Files\Other Tool\tool.exe", r"C:\Program Files\Other", r"Tool\tool.exe"),
        ]
        for command, target, arguments in cases:
            with self.subTest(command=command):
                self.product.clean()
                self.install(desktop=True, launch_command=command)
                expected = {"target": target, "arguments": arguments, "workdir": self.dest,
                            "icon": self.dest + self.main, "iconindex": "0"}
                self.assertEqual(self.links(), {"desktop": expected, "start": expected})

    def test_launch_command_longer_than_its_buffer_makes_no_shortcut(self):
        # 388 units hold the target text with its terminator; a longer command would be cut
        # into another program.
        program = self.dest + self.main
        for length, made in ((387, True), (388, False)):
            with self.subTest(length=length):
                self.product.clean()
                command = program + " /" + "x" * (length - len(program) - 2)
                if made:
                    r = self.install(desktop=False, launch_command=command)
                else:
                    # The builder refuses a command this long; a package made otherwise may
                    # hold one. Built one unit short with the mutex name "y" behind it, the
                    # block takes that unit into the command, the same size.
                    def grow(block, short=command[:-1]):
                        before = (short + "\0y\0").encode("utf-16-le")
                        at = block.index(before)
                        block[at:at + len(before)] = (command + "\0\0").encode("utf-16-le")
                    r = self.install(desktop=False, launch_command=command[:-1], mutex_name="y", mutate=grow)
                links = self.links()
                if made:
                    self.assertEqual(links["start"]["arguments"], command[len(program) + 1:])
                else:
                    self.assertEqual(r["log"], i.copy_line(program) + "End")
                    self.assertEqual(links, {"desktop": None, "start": None})

    def test_existing_shortcut_is_replaced(self):
        self.p.unix_path(self.product.start_menu_link).write_bytes(b"not a link")
        self.install(desktop=False)
        self.assertEqual(self.links()["start"]["target"], self.dest + self.main)

    def test_update_creates_no_shortcut(self):
        self.install(desktop=True)
        for link in (self.product.desktop_link, self.product.start_menu_link):
            self.p.unix_path(link).unlink()
        r = self.install(version="2.0.0", update=True)
        self.assertEqual(r["log"], i.copy_line(self.dest + self.main) + "End")
        self.assertEqual(self.links(), {"desktop": None, "start": None})


class ShortcutsX64(Shortcuts, i.E2ECase):
    host = "x64"


class ShortcutsX86(Shortcuts, i.E2ECase):
    host = "x86"


if __name__ == "__main__":
    h.run_tests()
