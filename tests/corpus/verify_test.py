#!/usr/bin/env python3
"""`marrowby verify` over the package corpus: every good-* installer is intact (exit 0);
every bad-* and unsafe-* one is refused (exit 1) with a report that names its fault, as
the corpus table says.

CTest sets MARROWBY_BIN (the builder) and MARROWBY_CORPUS (build/corpus)."""
import os
import re
import resource
import subprocess
import unittest
from concurrent.futures import ThreadPoolExecutor
from pathlib import Path

CORPUS = Path(os.environ["MARROWBY_CORPUS"])
MARROWBY = os.environ["MARROWBY_BIN"]
# Verify's memory must follow what a stream holds, not what a trailer claims: with this
# much address space, a 4 GiB unpackedSize taken at its word ends in an abort, not exit 1.
ADDRESS_SPACE = 256 << 20


def limit_memory():
    resource.setrlimit(resource.RLIMIT_AS, (ADDRESS_SPACE, ADDRESS_SPACE))


def corpus_lines():
    """(name, verify pattern, description) for each line of the corpus table."""
    with open(CORPUS / "index.tsv", encoding="utf-8") as f:
        return [tuple(line.rstrip("\n").split("\t")) for line in f]


def verify(name):
    path = CORPUS / f"{name}.exe"
    proc = subprocess.run([MARROWBY, "verify", str(path)], capture_output=True, text=True, timeout=120,
                          preexec_fn=limit_memory)
    # Each problem is "marrowby: PATH: text"; the file's own name must not match a pattern.
    problems = [line.removeprefix(f"marrowby: {path}: ") for line in proc.stderr.splitlines()]
    return proc, path, problems


class VerifyCorpus(unittest.TestCase):
    def test_every_file_is_judged_as_its_line_says(self):
        lines = corpus_lines()
        names = [name for name, _, _ in lines]
        self.assertEqual(sorted(p.stem for p in CORPUS.glob("*.exe")), sorted(names), "files without a line")
        for prefix in ("good-", "bad-", "unsafe-"):
            self.assertTrue(any(n.startswith(prefix) for n in names), f"no {prefix}* line")
        with ThreadPoolExecutor(max_workers=8) as pool:
            results = dict(zip(names, pool.map(verify, names)))
        for name, pattern, what in lines:
            with self.subTest(name, what=what):
                proc, path, problems = results[name]
                if name.startswith("good-"):
                    self.assertEqual(proc.returncode, 0, proc.stderr)
                    signed = name == "good-certificate-table"
                    self.assertEqual(proc.stdout.splitlines()[0], f"{path}: intact" + (", signed" if signed else ""))
                    # The stand-in certificate table holds no signature: a warning, as Windows
                    # would find no valid one; the stub runs all the same.
                    self.assertEqual(proc.stderr.splitlines(),
                                     [f"marrowby: warning: {path}: certificate table: the signature is no DER-encoded "
                                      "PKCS#7 structure: a length too long"] if signed else [])
                else:
                    self.assertEqual(proc.returncode, 1, proc.stdout + proc.stderr)
                    self.assertEqual(proc.stdout, "")
                    self.assertTrue(any(re.search(pattern, p) for p in problems),
                                    f"no problem matches {pattern!r}:\n" + "\n".join(problems))


if __name__ == "__main__":
    unittest.main(verbosity=2)
