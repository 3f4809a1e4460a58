#!/usr/bin/env python3
"""Runs one libFuzzer target for a while, starting from its seeds.

    run_fuzz.py FUZZER SEED_SCRIPT WORK_DIR SECONDS

SEED_SCRIPT (skipped when missing) is called with a directory to write seeds into. The
corpus the fuzzer grows stays in WORK_DIR/corpus, so that every run starts where the
last one ended; a crashing input lands in WORK_DIR as crash-*. Any crash, leak, sanitizer
report or timeout exits non-zero."""
import os
import shutil
import subprocess
import sys


def main(fuzzer, seed_script, work, seconds):
    seeds = os.path.join(work, "seeds")
    corpus = os.path.join(work, "corpus")
    shutil.rmtree(seeds, ignore_errors=True)
    os.makedirs(seeds)
    os.makedirs(corpus, exist_ok=True)
    if os.path.exists(seed_script):
        subprocess.run([sys.executable, seed_script, seeds], check=True)
    env = dict(os.environ)
    # Undefined behaviour is a finding, not a warning to read past.
    env["UBSAN_OPTIONS"] = "halt_on_error=1:print_stacktrace=1"
    args = [fuzzer, f"-max_total_time={seconds}", "-timeout=10", "-print_final_stats=1",
            f"-artifact_prefix={work}/", corpus, seeds]
    print(" ".join(args), flush=True)
    return subprocess.run(args, env=env).returncode


if __name__ == "__main__":
    sys.exit(main(sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4])))
