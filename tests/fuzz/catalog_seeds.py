#!/usr/bin/env python3
"""Writes the seeds of catalog_fuzz: every decoded block of the package corpus
(CORPUS_DIR/*.block: the good, unsafe and bad ones of tests/corpus), each behind the host
byte the fuzzer reads first, 0x16 = x64, Windows 10. Blocks above 64 KiB (the one with 255
languages) are left out: libFuzzer grows its inputs up to the largest seed, and runs of
that size run at under a third of the speed while reaching no code the small blocks miss.

    catalog_seeds.py SEED_DIR    (the corpus folder comes from $MARROWBY_CORPUS)"""
import os
import shutil
import sys
from pathlib import Path

HOST_X64_WIN10 = b"\x16"
SEED_LIMIT = 64 << 10


def main():
    if len(sys.argv) != 2 or "MARROWBY_CORPUS" not in os.environ:
        sys.exit(__doc__)
    corpus, seeds = Path(os.environ["MARROWBY_CORPUS"]), Path(sys.argv[1])
    blocks = sorted(b for b in corpus.glob("*.block") if b.stat().st_size <= SEED_LIMIT)
    if not blocks:
        sys.exit(f"no blocks in {corpus}")
    shutil.rmtree(seeds, ignore_errors=True)
    seeds.mkdir(parents=True)
    for block in blocks:
        (seeds / block.stem).write_bytes(HOST_X64_WIN10 + block.read_bytes())


if __name__ == "__main__":
    main()
