#!/usr/bin/env python3
"""Writes the Windows release archive: windows_zip.py OUT.zip ROOT DEST=SOURCE...

Each SOURCE (a file, or a folder taken whole) goes to ROOT/DEST in the archive. The
entries are sorted and dated SOURCE_DATE_EPOCH (else 1980-01-01), so that the same files
give the same archive."""
import os
import sys
import time
import zipfile
from pathlib import Path


def entries(dest, source):
    source = Path(source)
    if source.is_dir():
        for path in sorted(source.rglob("*")):
            if path.is_file():
                yield f"{dest}/{path.relative_to(source).as_posix()}", path
    else:
        yield dest, source


def main(argv):
    out, root, items = Path(argv[1]), argv[2], argv[3:]
    epoch = int(os.environ.get("SOURCE_DATE_EPOCH") or 315532800)
    date = time.gmtime(max(epoch, 315532800))[:6]
    files = sorted((f"{root}/{name}", path) for item in items for name, path in entries(*item.split("=", 1)))
    partial = out.with_name(out.name + ".partial")
    with zipfile.ZipFile(partial, "w", zipfile.ZIP_DEFLATED, compresslevel=9) as archive:
        for name, path in files:
            info = zipfile.ZipInfo(name, date)
            info.compress_type = zipfile.ZIP_DEFLATED
            info.external_attr = (0o755 if name.endswith(".exe") else 0o644) << 16
            archive.writestr(info, path.read_bytes())
    partial.replace(out)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
