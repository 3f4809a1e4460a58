#!/usr/bin/env python3
"""Draws Hello's icon, a yellow disc on a blue square, so that the installed product's icon
differs from the installer's."""
import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[3] / "res"))
from make_icon import disc_icon  # noqa: E402  the stub's icon script draws and packs it

if __name__ == "__main__":
    with open(sys.argv[1], "wb") as f:
        f.write(disc_icon(disc=(250, 200, 40), square=(30, 80, 150), radius=0.38))
