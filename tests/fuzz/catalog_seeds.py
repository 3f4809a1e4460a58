#!/usr/bin/env python3
"""Writes a few sound decoded blocks into a directory, as seeds for catalog_fuzz.

Each seed starts with the host byte the fuzzer reads first: 0x16 = x64, Windows 10."""
import os
import struct
import sys


def wide(text):
    return text.encode("utf-16-le") + b"\0\0"


def block(entries, languages, settings, names, data, flags=0, license_index=0xFFFF):
    head = struct.pack("<IHHBBH", len(entries), 0, license_index, len(languages), flags, 0)
    body = b""
    for lang_id, name, strings in languages:
        body += struct.pack("<H", lang_id) + wide(name) + b"".join(wide(s) for s in strings)
    body += b"".join(wide(s) for s in settings)
    names_start = 12 + 28 * len(entries) + len(body)
    data_start = names_start + len(names)
    table = b""
    for entry_flags, size, name_offset, data_at in entries:
        table += struct.pack("<QIIIII", 0, entry_flags, 0, size, name_offset, data_start + data_at)
    return head + table + body + names + data


def main():
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    ui = ["%s Setup", "< Back", "Next >", "Install", "Cancel", "License", "Read %s's license", "I accept",
          "Folder", "Where %s goes", "Browse...", "Installing", "%s is being installed", "Done", "Failed",
          "%s: finished", "Finish", "Start %s", "Pick a folder", "Desktop shortcut", "%s exists. Use it?",
          "Administrators only", "%s is running"]
    settings = ["Hello", "1.0", "", "", "", "", "", "Marrowby Labs", "", "", "", ""]
    seeds = {
        "empty": block([], [(0x0409, "English", [""] * 23)], settings, b"", b""),
        "two_languages": block(
            [(0, 5, 0, 0), (2, 3, 10, 5)],
            [(0x0409, "English", ui), (0x0407, "Deutsch", [s.upper() for s in ui])],
            settings[:2] + ["bin\\hello.exe"] + settings[3:], b"hello.txt\0bin\\x.dll\0", b"HELLOabc",
            flags=1, license_index=0),
    }
    for name, content in seeds.items():
        with open(os.path.join(out, name), "wb") as f:
            f.write(b"\x16" + content)


if __name__ == "__main__":
    main()
